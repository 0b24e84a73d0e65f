import { render } from "preact";
import "./style.css";
import "./bar/corvane-bar";
import { ShellApp } from "./app/ShellApp";

render(<ShellApp />, document.getElementById("root") as HTMLElement);
