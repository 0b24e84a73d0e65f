import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import type { CorvaneBar, MenuEventDetail } from "../bar/corvane-bar";
import { show_bar_menu } from "./menus";
import { isSignedIn, type Shell, type ShellState } from "./shell";
import { LANGUAGES, MODULES } from "./tables";

function detailOf<T>(event: Event): T {
  return (event as CustomEvent<T>).detail;
}

// Feeds the corvane-bar element from the page state and turns its events into actions.
export function TopBar({ shell, state }: { shell: Shell; state: ShellState }) {
  const ref = useRef<CorvaneBar>(null);

  useEffect(() => {
    const bar = ref.current;
    if (!bar) return;
    const handlers: Record<string, (event: Event) => void> = {
      switch: (event) => void shell.chooseModule(detailOf<{ id: string }>(event).id),
      language: (event) => void shell.setLanguage(detailOf<{ code: string }>(event).code),
      theme: (event) => void shell.setTheme(detailOf<{ value: string | null }>(event).value),
      account: () => shell.openAccountPage(),
      settings: () => void shell.openSettings(),
      report: () => void shell.reportProblem(),
      "sign-out": () => void shell.signOut(),
      help: () => void shell.openHelp(),
      invite: () => void shell.invite(),
      "zoom-reset": () => shell.resetZoom(),
      notice: () => shell.installUpdate(),
      menu: (event) => void show_bar_menu(bar, detailOf<MenuEventDetail>(event)),
    };
    const entries = Object.entries(handlers).map(
      ([name, handler]) => [`corvane-bar:${name}`, handler] as const,
    );
    for (const [name, handler] of entries) bar.addEventListener(name, handler);
    return () => {
      for (const [name, handler] of entries) bar.removeEventListener(name, handler);
    };
  }, [shell]);

  // The bar redraws on every property set, so only changed values are set: a redraw
  // between a button's press and release (the status polls come every few seconds)
  // would swallow the click.
  const lastSet = useRef<Record<string, string>>({});

  useLayoutEffect(() => {
    const bar = ref.current;
    if (!bar) return;
    const { current, status, settings, update } = state;
    const signedIn = isSignedIn(status);
    const account = status?.account ?? null;
    const props: Partial<CorvaneBar> = {
      mode: "desktop",
      apps: MODULES.map(({ id, name }) => ({ id, name })),
      current,
      user: account ? { name: account.name, email: account.email } : null,
      unread: state.unread,
      language: settings.language || "en",
      languages: LANGUAGES.map(({ code, name }) => ({ code, name })),
      theme: (settings.theme ?? null) as "light" | "dark" | null,
      offline: signedIn && status?.offline === true,
      signedIn,
      hasSettings: current === "messaging" || current === "photos",
      hasHelp: current === "messaging",
      zoom: current === null ? null : (settings.zoom?.[current] ?? 1),
      notice: update
        ? { label: "Update", title: `Corvane ${update} is ready: update now (Corvane restarts)` }
        : null,
    };
    for (const [key, value] of Object.entries(props)) {
      const text = JSON.stringify(value ?? null);
      if (lastSet.current[key] === text) continue;
      lastSet.current[key] = text;
      (bar as unknown as Record<string, unknown>)[key] = value;
    }
  });

  return <corvane-bar ref={ref} />;
}
