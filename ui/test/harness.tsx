import { render } from "preact";
import { act } from "preact/test-utils";
import { ShellApp } from "../src/app/ShellApp";
import "../src/bar/corvane-bar";
import { FakeIpc } from "./fake-ipc";

// Lets the page's promise chains (invoke → state → render) run to their end.
export async function settle() {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

export interface Mounted {
  ipc: FakeIpc;
  container: HTMLElement;
  bar(): HTMLElement & { shadowRoot: ShadowRoot };
  inBar(selector: string): HTMLElement | null;
  text(): string;
  panelButton(label: string): HTMLButtonElement;
  unmount(): void;
}

export async function mountShell(setup: (ipc: FakeIpc) => void = () => {}): Promise<Mounted> {
  const ipc = new FakeIpc();
  setup(ipc);
  ipc.install();
  const container = document.createElement("div");
  document.body.append(container);
  await act(() => {
    render(<ShellApp />, container);
  });
  await settle();
  const bar = () =>
    container.querySelector("corvane-bar") as HTMLElement & { shadowRoot: ShadowRoot };
  return {
    ipc,
    container,
    bar,
    inBar: (selector) => bar().shadowRoot.querySelector<HTMLElement>(selector),
    text: () => container.querySelector(".content")?.textContent ?? "",
    panelButton(label) {
      const button = Array.from(
        container.querySelectorAll<HTMLButtonElement>(".content button"),
      ).find((candidate) => candidate.textContent?.trim() === label);
      if (!button) throw new Error(`no panel button "${label}"`);
      return button;
    },
    unmount() {
      render(null, container);
      container.remove();
    },
  };
}
