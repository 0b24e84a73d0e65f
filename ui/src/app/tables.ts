export const TOP_BAR_HEIGHT = 44;

export type ModuleId = "messaging" | "viewer" | "photos";

export const MODULES: ReadonlyArray<{ id: ModuleId; name: string }> = [
  { id: "messaging", name: "Messaging" },
  { id: "viewer", name: "Media Viewer" },
  { id: "photos", name: "Media Manager" },
];

export const LANGUAGES: ReadonlyArray<{ code: string; name: string }> = [
  { code: "en", name: "English" },
  { code: "fi", name: "Suomi" },
];

export const LAST_APP_KEY = "corvane.last-app";

// The account server's address is fixed when the page is built; the dev build passes the
// local stand-in's address through the environment.
export const ACCOUNT_BASE: string =
  import.meta.env.VITE_CORVANE_ACCOUNT_BASE || "https://account.corvane.example";

export const ACCOUNT_PAGE = `${ACCOUNT_BASE}/dashboard`;

export function isModuleId(value: unknown): value is ModuleId {
  return MODULES.some((module) => module.id === value);
}
