import type { CorvaneIpc, NativeMenuItem } from "../src/ipc";

type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown);

export interface Popup {
  items: NativeMenuItem[];
  x: number;
  y: number;
}

export const signedInStatus = (
  account = { id: "u1", name: "Ada Lovelace", email: "ada@example.com" },
) => ({
  signed_in: true,
  checking: false,
  signing_out: false,
  offline: false,
  account,
  error: null as string | null,
});

export const signedOutStatus = (error: string | null = null) => ({
  signed_in: false,
  checking: false,
  signing_out: false,
  offline: false,
  account: null,
  error,
});

export const engineStatus = (patch: Record<string, unknown> = {}) => ({
  activated: false,
  running: false,
  starting: false,
  total: null,
  owner: null,
  problem: null,
  ...patch,
});

// Stands in for the native side: records every call, answers or rejects per command,
// and emits events to the page's listeners.
export class FakeIpc {
  log: string[] = [];
  calls: Array<{ command: string; args: Record<string, unknown> | undefined }> = [];
  popups: Popup[] = [];
  popupAnswer: string | null = null;
  #answers = new Map<string, Answer>([
    ["get_settings", { language: null, theme: null, zoom: {} }],
    ["auth_status", signedInStatus()],
    ["update_ready", null],
    ["engine_status", engineStatus()],
  ]);
  #listeners = new Map<string, Set<(payload: unknown) => void>>();

  answer(command: string, value: Answer) {
    this.#answers.set(command, value);
  }

  reject(command: string, reason: unknown) {
    this.#answers.set(command, () => {
      throw reason;
    });
  }

  argsOf(command: string) {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  count(command: string) {
    return this.argsOf(command).length;
  }

  emit(event: string, payload: unknown) {
    for (const handler of this.#listeners.get(event) ?? []) handler(payload);
  }

  listenerCount(event: string) {
    return this.#listeners.get(event)?.size ?? 0;
  }

  install() {
    const ipc: CorvaneIpc = {
      invoke: async (command, args) => {
        this.log.push(`invoke ${command}`);
        this.calls.push({ command, args: args as Record<string, unknown> | undefined });
        const answer = this.#answers.get(command) ?? null;
        return typeof answer === "function" ? answer(args) : structuredClone(answer);
      },
      listen: async (event, handler) => {
        this.log.push(`listen ${event}`);
        const set = this.#listeners.get(event) ?? new Set();
        set.add(handler);
        this.#listeners.set(event, set);
        return () => set.delete(handler);
      },
      menu: {
        popup: async (items, x, y) => {
          this.popups.push({ items, x, y });
          return this.popupAnswer;
        },
      },
    };
    window.__CORVANE_IPC__ = ipc;
    return this;
  }
}
