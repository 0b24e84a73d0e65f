import { useEffect, useReducer, useState } from "preact/hooks";
import { Panels, useFocusKeptInPanels } from "./Panels";
import { Shell } from "./shell";
import { TopBar } from "./TopBar";

export function ShellApp() {
  const [shell] = useState(() => new Shell());
  const [, rerender] = useReducer((count: number) => count + 1, 0);
  const { area, onClick } = useFocusKeptInPanels();

  // Runs after TopBar's effects, so the bar's handlers are in place before the first request.
  useEffect(() => {
    const unsubscribe = shell.subscribe(() => rerender(undefined));
    shell.start();
    return () => {
      unsubscribe();
      shell.stop();
    };
  }, [shell]);

  return (
    <div class="shell">
      <TopBar shell={shell} state={shell.state} />
      <div class="content" ref={area} tabIndex={-1} onClick={onClick}>
        <Panels shell={shell} state={shell.state} />
      </div>
    </div>
  );
}
