import { errorText, invoke, listen, openUrl } from "../ipc";
import { EnginePoller, isFastPolling } from "./media";
import { ACCOUNT_PAGE, isModuleId, LAST_APP_KEY, TOP_BAR_HEIGHT, type ModuleId } from "./tables";
import type { AuthStatus, EngineStatus, Settings } from "./types";

export interface ShellState {
  current: string | null;
  engine: EngineStatus | null;
  pending: boolean;
  error: string;
  unread: number;
  status: AuthStatus | null;
  settings: Settings;
  update: string | null;
}

export function isSignedIn(status: AuthStatus | null): boolean {
  return status?.signed_in === true;
}

export function isSignedOut(status: AuthStatus | null): boolean {
  return status !== null && !status.checking && !status.signing_out && !status.signed_in;
}

function wantsAutomaticSignIn(status: AuthStatus | null): boolean {
  return isSignedOut(status) && !status?.error;
}

export function mediaPanelsShow(state: ShellState): boolean {
  return state.current === "photos" && state.engine !== null && !state.engine.running;
}

function ignore() {}

// The native side follows the system for any stored theme but these two; so does the page.
function knownTheme(theme: unknown): "light" | "dark" | null {
  return theme === "light" || theme === "dark" ? theme : null;
}

function readLastModule(): string | null {
  try {
    return localStorage.getItem(LAST_APP_KEY);
  } catch {
    return null;
  }
}

function storeLastModule(id: string) {
  try {
    localStorage.setItem(LAST_APP_KEY, id);
  } catch {
    // Storage can be unavailable; the page then starts with messaging next time.
  }
}

// The page's state and everything it does with the native side. The components only
// render `state` and call these methods.
export class Shell {
  state: ShellState = {
    current: null,
    engine: null,
    pending: false,
    error: "",
    unread: 0,
    status: null,
    settings: { language: null, theme: null, zoom: {} },
    update: null,
  };

  #subscribers = new Set<() => void>();
  #unlisteners: Array<() => void> = [];
  #stopped = false;
  #signingIn = false;
  // Counts the user's Media Manager actions: a status asked before the latest one
  // describes the agent as it was before it and must not end that action's pending state.
  #engineAction = 0;
  #poller = new EnginePoller(
    () => void this.refreshEngine().catch(ignore),
    () => this.#poll(),
  );

  subscribe(subscriber: () => void): () => void {
    this.#subscribers.add(subscriber);
    return () => this.#subscribers.delete(subscriber);
  }

  start() {
    this.#refreshSettings();
    this.#listen("zoom-changed", () => this.#refreshSettings());
    this.#refreshAuth();
    this.#listen("auth-changed", () => this.#refreshAuth());
    this.#listen("modules-closed", () => this.#set({ current: null }));
    this.#listen("sign-out-requested", () => void this.signOut());
    invoke<string | null>("update_ready").then((version) => this.#setUpdate(version), ignore);
    this.#listen("update-ready", (version) => this.#setUpdate(version));
    this.#listen(
      "open-chat",
      (conversationId) => void this.messagingAction({ type: "open-chat", conversationId }),
    );
    this.#listen("messaging-unread", (count) => this.#set({ unread: Number(count) || 0 }));
    this.#poller.start(isFastPolling(this.state.pending, this.state.engine));
    this.#listen("media-manager-changed", (on) => this.#mediaManagerChanged(on === true));
  }

  stop() {
    this.#stopped = true;
    this.#poller.stop();
    for (const unlisten of this.#unlisteners.splice(0)) unlisten();
  }

  async chooseModule(id: string): Promise<void> {
    this.#set({ current: id, error: "" });
    storeLastModule(id);
    // Answers come back in any order: once the user has moved on, a late answer to this
    // choice must not show, hide or report over the module that is current now.
    const superseded = () => this.state.current !== id;
    try {
      if (id === "photos") {
        const engine = await this.refreshEngine();
        if (superseded()) return;
        if (!engine.running) {
          // Leave the content area free for the Media Manager panels.
          invoke("hide_modules").catch(ignore);
          return;
        }
      }
      await invoke("open_module", { module: id, top: TOP_BAR_HEIGHT });
    } catch (reason) {
      if (superseded()) return;
      invoke("hide_modules").catch(ignore);
      this.#set({ error: errorText(reason) });
    }
  }

  openStoredModule() {
    const stored = readLastModule();
    const id: ModuleId = isModuleId(stored) ? stored : "messaging";
    return this.chooseModule(id);
  }

  async messagingAction(command: Record<string, unknown>) {
    await this.chooseModule("messaging");
    invoke("module_command", { module: "messaging", command }).catch(ignore);
  }

  openSettings() {
    if (this.state.current === "messaging") return this.messagingAction({ type: "settings" });
    if (this.state.current === "photos") {
      invoke("module_go", { module: "photos", path: "/settings" }).catch(ignore);
    }
  }

  openHelp() {
    return this.messagingAction({ type: "navigate", path: "/help" });
  }

  invite() {
    return this.messagingAction({ type: "invite" });
  }

  reportProblem() {
    return this.messagingAction({ type: "report" });
  }

  setLanguage(code: string) {
    return this.#changeSettings({ language: code });
  }

  setTheme(theme: string | null) {
    return this.#changeSettings({ theme });
  }

  async signIn() {
    this.#set({ error: "" });
    await this.#sendSignIn();
  }

  async signOut() {
    this.#set({ current: null, error: "" });
    try {
      await invoke("sign_out", { top: TOP_BAR_HEIGHT });
    } catch (reason) {
      this.#set({ error: errorText(reason) });
    }
  }

  resetZoom() {
    const module = this.state.current;
    if (module !== null) invoke("module_zoom", { module, step: 0 }).catch(ignore);
  }

  openAccountPage() {
    openUrl(ACCOUNT_PAGE).catch(ignore);
  }

  installUpdate() {
    invoke("install_update").catch(ignore);
  }

  async refreshEngine(): Promise<EngineStatus> {
    return (await this.#queryEngine()).engine;
  }

  // `current` is false when an action began while the query was under way; such an
  // answer is handed to the caller but not kept.
  async #queryEngine(): Promise<{ engine: EngineStatus; current: boolean }> {
    const action = this.#engineAction;
    const engine = await invoke<EngineStatus>("engine_status");
    const current = action === this.#engineAction;
    if (current) this.#set({ engine });
    return { engine, current };
  }

  #beginEngineAction() {
    this.#engineAction++;
    this.#set({ error: "", pending: true });
  }

  async activateMediaManager() {
    this.#beginEngineAction();
    try {
      await invoke("activate_media_manager");
      await this.refreshEngine();
    } catch (reason) {
      this.#set({ pending: false, error: errorText(reason) });
    }
  }

  async startEngine() {
    this.#beginEngineAction();
    try {
      await invoke("start_engine");
    } catch (reason) {
      this.#set({ pending: false, error: errorText(reason) });
    }
  }

  #set(patch: Partial<ShellState>) {
    this.state = { ...this.state, ...patch };
    this.#poller.setFast(isFastPolling(this.state.pending, this.state.engine));
    for (const subscriber of this.#subscribers) subscriber();
  }

  #listen(event: string, handler: (payload: unknown) => void) {
    listen(event, handler).then((unlisten) => {
      if (this.#stopped) unlisten();
      else this.#unlisteners.push(unlisten);
    }, ignore);
  }

  #refreshSettings() {
    invoke<Settings>("get_settings").then(
      (settings) => this.#set({ settings: { ...settings, theme: knownTheme(settings.theme) } }),
      ignore,
    );
  }

  #refreshAuth() {
    invoke<AuthStatus>("auth_status").then((status) => this.#setStatus(status), ignore);
  }

  #setStatus(status: AuthStatus) {
    const before = this.state.status;
    const cameIn = isSignedIn(status) && !isSignedIn(before);
    const signInNow = wantsAutomaticSignIn(status) && !wantsAutomaticSignIn(before);
    this.#set({ status });
    if (cameIn && this.state.current === null) void this.openStoredModule();
    if (signInNow) {
      this.#set({ current: null });
      void this.#sendSignIn();
    }
  }

  // One sign-in at a time: a second press while the first is under way sends nothing.
  async #sendSignIn() {
    if (this.#signingIn) return;
    this.#signingIn = true;
    try {
      await invoke("sign_in", { top: TOP_BAR_HEIGHT });
    } catch (reason) {
      this.#set({ error: errorText(reason) });
    } finally {
      this.#signingIn = false;
    }
  }

  #setUpdate(version: unknown) {
    this.#set({ update: typeof version === "string" ? version : null });
  }

  async #changeSettings(patch: Partial<Settings>) {
    const settings = { ...this.state.settings, ...patch };
    this.#set({ settings, error: "" });
    try {
      await invoke("set_settings", {
        language: settings.language ?? null,
        theme: settings.theme ?? null,
      });
    } catch (reason) {
      this.#set({ error: errorText(reason) });
    }
  }

  #poll() {
    this.#queryEngine().then(({ engine, current }) => {
      if (!current) return;
      if (this.state.pending && (engine.running || engine.problem != null)) {
        this.#set({ pending: false });
      }
      if (engine.running && this.state.current === "photos") {
        invoke("open_module", { module: "photos", top: TOP_BAR_HEIGHT }).catch(ignore);
      }
    }, ignore);
  }

  #mediaManagerChanged(on: boolean) {
    this.refreshEngine().catch(ignore);
    if (!on && this.state.current === "photos") invoke("hide_modules").catch(ignore);
  }
}
