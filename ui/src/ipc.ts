// The one door to the native side. Everything else in the page (and the tests' fake)
// goes through these functions, so the global is looked up in a single place.

export type MenuItemKind = "plain" | "check" | "separator";

export interface NativeMenuItem {
  id?: string;
  label?: string;
  kind?: MenuItemKind;
  checked?: boolean;
  disabled?: boolean;
}

export interface CorvaneIpc {
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  menu: {
    popup(items: NativeMenuItem[], x: number, y: number): Promise<string | null>;
  };
}

declare global {
  interface Window {
    __CORVANE_IPC__?: CorvaneIpc;
  }
}

function bridge(): CorvaneIpc {
  const ipc = window.__CORVANE_IPC__;
  if (!ipc) throw new Error("The desktop bridge is not available.");
  return ipc;
}

// Async so that a missing bridge turns into a rejection like any other failure.
export async function invoke<T = unknown>(command: string, args?: object): Promise<T> {
  return (await bridge().invoke(command, args)) as T;
}

export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<() => void> {
  return bridge().listen(event, handler as (payload: unknown) => void);
}

export async function popupMenu(
  items: NativeMenuItem[],
  x: number,
  y: number,
): Promise<string | null> {
  return bridge().menu.popup(items, x, y);
}

export function openUrl(url: string): Promise<unknown> {
  return invoke("plugin:opener|open_url", { url });
}

// The bridge rejects with the error text itself or with an Error carrying it.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
