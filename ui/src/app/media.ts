import type { EngineStatus } from "./types";

export const FAST_POLL_MS = 1000;
export const SLOW_POLL_MS = 3000;

export function isFastPolling(pending: boolean, engine: EngineStatus | null): boolean {
  return pending || Boolean(engine?.starting);
}

// Polls at once, then on a fixed period; a change of period starts over with an immediate poll.
export class EnginePoller {
  #timer: ReturnType<typeof setInterval> | undefined;
  #fast = false;
  #running = false;

  constructor(
    private readonly first: () => void,
    private readonly tick: () => void,
  ) {}

  start(fast: boolean) {
    this.#running = true;
    this.#fast = fast;
    this.#begin();
  }

  setFast(fast: boolean) {
    if (!this.#running || fast === this.#fast) return;
    this.#fast = fast;
    this.#begin();
  }

  stop() {
    this.#running = false;
    clearInterval(this.#timer);
  }

  #begin() {
    clearInterval(this.#timer);
    this.first();
    this.#timer = setInterval(this.tick, this.#fast ? FAST_POLL_MS : SLOW_POLL_MS);
  }
}
