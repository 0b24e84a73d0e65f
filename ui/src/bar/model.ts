// The bar's pure side: labels, derived values and menu entries. No DOM here.

export interface BarApp {
  id: string;
  name: string;
}

export interface BarLanguage {
  code: string;
  name: string;
}

export interface BarUser {
  name?: string | null;
  email?: string | null;
  avatarUrl?: string | null;
}

export interface BarNotice {
  label: string;
  title?: string | null;
}

export type Theme = "light" | "dark" | null;

export type MenuName = "apps" | "language" | "theme" | "user" | "more";

// The buttons that leave the bar for the "more" menu when the bar is too narrow for
// them, in the order in which they leave.
export const MOVABLE = ["settings", "invite", "help", "zoom-reset", "notice"] as const;
export type Movable = (typeof MOVABLE)[number];

export interface MenuEntry {
  id: string;
  label: string;
  checked?: boolean;
  disabled?: boolean;
  separator?: boolean;
}

export const DEFAULT_LABELS = {
  switchApp: "Switch app",
  appSettings: "{app} settings",
  appHelp: "What you can do in {app}",
  invite: "Invite",
  language: "Language",
  appearance: "Appearance",
  themeSystem: "System default",
  themeLight: "Light",
  themeDark: "Dark",
  manageAccount: "Manage Corvane account",
  reportProblem: "Report a problem",
  signOut: "Sign out",
  offline: "Offline",
  unread: "{count} unread",
  zoomReset: "Page zoom: click for 100 %",
  more: "More",
};

export type Labels = typeof DEFAULT_LABELS;

export interface BarModel {
  mode: "browser" | "desktop";
  apps: BarApp[];
  current: string | null;
  user: BarUser | null;
  unread: number;
  language: string;
  languages: BarLanguage[];
  theme: Theme;
  offline: boolean;
  signedIn: boolean;
  hasSettings: boolean;
  hasHelp: boolean;
  hasInvite: boolean;
  zoom: number | null;
  notice: BarNotice | null;
  labels: Labels;
}

export function defaultModel(): BarModel {
  return {
    mode: "browser",
    apps: [],
    current: null,
    user: null,
    unread: 0,
    language: "en",
    languages: [],
    theme: null,
    offline: false,
    signedIn: true,
    hasSettings: false,
    hasHelp: false,
    hasInvite: true,
    zoom: null,
    notice: null,
    labels: { ...DEFAULT_LABELS },
  };
}

// Every {word} is replaced by its value, or removed when no value is given. Only the
// map's own keys count: "{constructor}" must not pick up what every object inherits.
export function fill(label: string, values: Record<string, string | number | null | undefined>) {
  return label.replace(/\{(\w+)\}/g, (_, word: string) => {
    const value = Object.hasOwn(values, word) ? values[word] : undefined;
    return value === undefined || value === null ? "" : String(value);
  });
}

export function currentName(model: BarModel): string {
  return model.apps.find((app) => app.id === model.current)?.name ?? "Corvane";
}

export function unreadText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

function firstChar(text: string): string {
  // By code point, so a name that starts with an astral character keeps it whole.
  for (const ch of text) return ch;
  return "";
}

export function initials(user: BarUser | null): string {
  const rawName = user?.name ?? "";
  const source = rawName.trim() || user?.email || "?";
  const pieces = source.split(/[\s@.]+/).filter((piece) => piece !== "");
  let text = pieces.length > 0 ? firstChar(pieces[0]) : "?";
  if (rawName !== "" && pieces.length > 1) text += firstChar(pieces[1]);
  return text.toUpperCase();
}

export function colourScheme(theme: Theme | string | null, systemDark: boolean): string {
  if (theme) return theme;
  return systemDark ? "dark" : "light";
}

export function showsZoom(model: BarModel): boolean {
  return model.signedIn && model.zoom !== null && Math.abs(model.zoom - 1) > 0.001;
}

export function zoomText(zoom: number): string {
  return `${Math.round(zoom * 100)} %`;
}

// `moved` lists the buttons that the bar has moved into its "more" menu.
export function menuEntries(
  model: BarModel,
  menu: MenuName,
  moved: readonly string[] = [],
): MenuEntry[] {
  const { labels } = model;
  switch (menu) {
    case "more": {
      const name = currentName(model);
      const label: Record<Movable, string> = {
        settings: fill(labels.appSettings, { app: name }),
        help: fill(labels.appHelp, { app: name }),
        notice: model.notice?.title || model.notice?.label || "",
        "zoom-reset":
          model.zoom === null ? labels.zoomReset : `${labels.zoomReset} (${zoomText(model.zoom)})`,
        invite: labels.invite,
      };
      // In the bar's own order, which is not the order in which they leave it.
      const order: Movable[] = ["settings", "help", "notice", "zoom-reset", "invite"];
      return order.filter((id) => moved.includes(id)).map((id) => ({ id, label: label[id] }));
    }
    case "apps":
      return model.apps.map((app) => ({
        id: app.id,
        label:
          app.id === "messaging" && model.unread > 0
            ? `${app.name}  (${fill(labels.unread, { count: unreadText(model.unread) })})`
            : app.name,
        checked: app.id === model.current,
      }));
    case "language":
      return model.languages.map((language) => ({
        id: language.code,
        label: language.name,
        checked: language.code === model.language,
      }));
    case "theme":
      return [
        { id: "system", label: labels.themeSystem, checked: model.theme === null },
        { id: "light", label: labels.themeLight, checked: model.theme === "light" },
        { id: "dark", label: labels.themeDark, checked: model.theme === "dark" },
      ];
    case "user": {
      const name = model.user?.name || "";
      const email = model.user?.email || "";
      const entries: MenuEntry[] = [];
      if (name || email) entries.push({ id: "who", label: name || email, disabled: true });
      if (name && email) entries.push({ id: "email", label: email, disabled: true });
      entries.push({ id: "s1", label: "", separator: true });
      entries.push({ id: "account", label: labels.manageAccount });
      if (model.hasSettings) {
        entries.push({
          id: "settings",
          label: fill(labels.appSettings, { app: currentName(model) }),
        });
      }
      entries.push({ id: "report", label: labels.reportProblem });
      entries.push({ id: "s2", label: "", separator: true });
      entries.push({ id: "sign-out", label: labels.signOut });
      return entries;
    }
  }
}

const HTML_ESCAPES: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&#39;",
};

export function escapeHtml(value: unknown): string {
  return String(value ?? "").replace(/[&<>"']/g, (ch) => HTML_ESCAPES[ch]);
}
