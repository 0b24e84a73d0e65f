// The module views' page-zoom script, run from the very file that the native
// program compiles in.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { Window } from "happy-dom";
import { beforeEach, describe, expect, it } from "vitest";

const source = readFileSync(resolve(__dirname, "../../src/app/zoom/page_zoom.js"), "utf8");

type Call = { command: string; args: unknown };

interface Page {
  window: Window;
  calls: Call[];
  now: { value: number };
  listeners: { type: string; options: unknown }[];
  key(init: Record<string, unknown>): { event: Event; reachedPage: boolean };
  wheel(init: Record<string, unknown>): Event;
}

// A fresh page with a fake bridge and a clock the test moves.
function page(options: { bridge?: unknown } = {}): Page {
  const window = new Window();
  const calls: Call[] = [];
  const now = { value: 1_000_000 };
  const listeners: { type: string; options: unknown }[] = [];
  const add = window.addEventListener.bind(window);
  window.addEventListener = ((type: string, listener: never, opts?: unknown) => {
    listeners.push({ type, options: opts });
    add(type, listener, opts as never);
  }) as typeof window.addEventListener;
  const bridge =
    "bridge" in options
      ? options.bridge
      : {
          invoke(command: string, args: unknown) {
            calls.push({ command, args });
            return Promise.resolve(1);
          },
        };
  (window as unknown as Record<string, unknown>).__CORVANE_IPC__ = bridge;
  const clock = { now: () => now.value };
  new Function("window", "Date", source)(window, clock);

  return {
    window,
    calls,
    now,
    listeners,
    key(init) {
      let reachedPage = false;
      window.document.body.addEventListener("keydown", () => (reachedPage = true));
      const event = new window.KeyboardEvent("keydown", {
        bubbles: true,
        cancelable: true,
        ...init,
      });
      window.document.body.dispatchEvent(event);
      return { event: event as unknown as Event, reachedPage };
    },
    wheel(init) {
      const event = new window.WheelEvent("wheel", { bubbles: true, cancelable: true, ...init });
      // happy-dom's WheelEvent takes no modifier keys from its init.
      for (const key of ["ctrlKey", "metaKey", "altKey", "shiftKey"])
        Object.defineProperty(event, key, { value: Boolean(init[key]) });
      window.document.body.dispatchEvent(event);
      return event as unknown as Event;
    },
  };
}

const steps = (p: Page) => p.calls.map((c) => (c.args as { step: number }).step);

describe("page zoom script", () => {
  let p: Page;
  beforeEach(() => {
    p = page();
  });

  it("listens on the window in the capture phase, the wheel not passive", () => {
    expect(p.listeners).toEqual([
      { type: "keydown", options: true },
      { type: "wheel", options: { capture: true, passive: false } },
    ]);
  });

  it("turns Ctrl or Meta with + = - 0 into page_zoom calls the page never sees", () => {
    const cases: [Record<string, unknown>, number][] = [
      [{ key: "=", ctrlKey: true }, 1],
      [{ key: "+", ctrlKey: true, shiftKey: true }, 1],
      [{ key: "-", metaKey: true }, -1],
      [{ key: "0", ctrlKey: true }, 0],
    ];
    for (const [init, step] of cases) {
      p.now.value += 1000;
      p.calls.length = 0;
      const { event, reachedPage } = p.key(init);
      expect(p.calls, JSON.stringify(init)).toEqual([{ command: "page_zoom", args: { step } }]);
      expect(event.defaultPrevented).toBe(true);
      expect(reachedPage).toBe(false);
    }
  });

  it("leaves other keys and other modifier combinations to the page", () => {
    const cases: Record<string, unknown>[] = [
      { key: "=" },
      { key: "=", shiftKey: true },
      { key: "=", ctrlKey: true, altKey: true },
      { key: "0", metaKey: true, altKey: true },
      { key: "a", ctrlKey: true },
      { key: "9", ctrlKey: true },
    ];
    for (const init of cases) {
      p.now.value += 1000;
      const { event, reachedPage } = p.key(init);
      expect(event.defaultPrevented, JSON.stringify(init)).toBe(false);
      expect(reachedPage).toBe(true);
    }
    expect(p.calls).toEqual([]);
  });

  it("zooms in on Ctrl with the wheel up and out otherwise, a delta of 0 included", () => {
    for (const deltaY of [-120, 120, 0]) {
      p.now.value += 1000;
      expect(p.wheel({ ctrlKey: true, deltaY }).defaultPrevented).toBe(true);
    }
    expect(steps(p)).toEqual([1, -1, -1]);
  });

  it("ignores the wheel without Ctrl, with Meta only, and while the page zooms itself", () => {
    expect(p.wheel({ deltaY: -120 }).defaultPrevented).toBe(false);
    expect(p.wheel({ metaKey: true, deltaY: -120 }).defaultPrevented).toBe(false);
    (p.window as unknown as Record<string, unknown>).__CORVANE_OWN_ZOOM__ = true;
    expect(p.wheel({ ctrlKey: true, deltaY: -120 }).defaultPrevented).toBe(false);
    (p.window as unknown as Record<string, unknown>).__CORVANE_OWN_ZOOM__ = 0;
    expect(p.wheel({ ctrlKey: true, deltaY: -120 }).defaultPrevented).toBe(true);
    expect(steps(p)).toEqual([1]);
  });

  it("drops a step within 120 ms of the last request, but never a reset", () => {
    p.wheel({ ctrlKey: true, deltaY: -1 });
    p.now.value += 119;
    p.wheel({ ctrlKey: true, deltaY: -1 }); // dropped
    p.key({ key: "0", ctrlKey: true }); // a reset always goes, and restarts the wait
    p.now.value += 119;
    p.key({ key: "=", ctrlKey: true }); // dropped: 119 ms after the reset
    p.now.value += 1;
    p.key({ key: "=", ctrlKey: true });
    expect(steps(p)).toEqual([1, 0, 1]);
  });

  it("is silent without the bridge or when the call is refused", async () => {
    for (const bridge of [undefined, {}, { invoke: "no" }]) {
      const q = page({ bridge });
      expect(() => q.key({ key: "=", ctrlKey: true })).not.toThrow();
      expect(q.key({ key: "-", ctrlKey: true }).event.defaultPrevented).toBe(true);
    }
    let rejected = false;
    const q = page({
      bridge: {
        invoke: () => {
          rejected = true;
          return Promise.reject(new Error("not a module"));
        },
      },
    });
    const errors: unknown[] = [];
    const onError = (e: unknown) => errors.push(e);
    process.on("unhandledRejection", onError);
    q.key({ key: "=", ctrlKey: true });
    await new Promise((r) => setTimeout(r, 10));
    process.off("unhandledRejection", onError);
    expect(rejected).toBe(true);
    expect(errors).toEqual([]);
  });
});
