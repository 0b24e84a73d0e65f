import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { engineStatus } from "./fake-ipc";
import { mountShell, settle, type Mounted } from "./harness";

let page: Mounted | undefined;

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  vi.useRealTimers();
});

async function start(
  current: string,
  engine: Record<string, unknown>,
  setup?: Parameters<typeof mountShell>[0],
) {
  localStorage.setItem("corvane.last-app", current);
  page = await mountShell((ipc) => {
    ipc.answer("engine_status", engineStatus(engine));
    setup?.(ipc);
  });
  return page;
}

// Counts the status polls sent during the next `ms` milliseconds.
async function pollsDuring(p: Mounted, ms: number) {
  const before = p.ipc.count("engine_status");
  await vi.advanceTimersByTimeAsync(ms);
  return p.ipc.count("engine_status") - before;
}

const photosOpenings = (p: Mounted) =>
  p.ipc.argsOf("open_module").filter((args) => args?.module === "photos").length;

describe("switching the Media Manager on", () => {
  test("intro, then starting at one poll a second, then the view opens within a second of running", async () => {
    const p = await start("photos", {});
    expect(p.ipc.log).toContain("invoke hide_modules");
    expect(photosOpenings(p)).toBe(0);
    expect(p.text()).toContain(
      "Media Manager keeps your photo and video archive on this computer, sorted by year.",
    );
    expect(p.text()).toContain(
      "Cost: free to organize on this computer; space in the Corvane cloud comes with your plan.",
    );
    expect(await pollsDuring(p, 6000)).toBe(2);

    p.ipc.answer("engine_status", engineStatus({ activated: true }));
    p.panelButton("Start using Media Manager").click();
    await settle();
    expect(p.ipc.count("activate_media_manager")).toBe(1);
    expect(p.text()).toContain("Starting Media Manager…");
    expect(p.text()).toContain("It opens by itself as soon as it's up.");
    expect(await pollsDuring(p, 3000)).toBe(3);

    p.ipc.answer("engine_status", engineStatus({ activated: true, running: true }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(photosOpenings(p)).toBe(1);
    // Pending is over: back to the slow period.
    expect(await pollsDuring(p, 2999)).toBe(0);
    expect(await pollsDuring(p, 1)).toBe(1);
  });

  test("a rejected activation clears pending and shows its text over the intro", async () => {
    const p = await start("photos", {}, (ipc) =>
      ipc.reject("activate_media_manager", "This build of the app has no Media Manager."),
    );
    p.panelButton("Start using Media Manager").click();
    await settle();
    expect(p.text()).not.toContain("Starting Media Manager…");
    expect(p.text()).toContain("Start using Media Manager");
    expect(p.container.querySelector(".content .error")!.textContent).toBe(
      "This build of the app has no Media Manager.",
    );
    expect(await pollsDuring(p, 3000)).toBe(1);
  });
});

describe("polling", () => {
  test("a starting status polls every second although the page asked for nothing", async () => {
    const p = await start("messaging", { activated: true, starting: true });
    expect(await pollsDuring(p, 3000)).toBe(3);
    p.ipc.answer("engine_status", engineStatus({ activated: true }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(await pollsDuring(p, 6000)).toBe(2);
  });

  test("while another module is current polling stays at 3 seconds and opens nothing", async () => {
    const p = await start("viewer", { activated: true, running: true });
    expect(await pollsDuring(p, 9000)).toBe(3);
    expect(photosOpenings(p)).toBe(0);
  });

  test("a poll that changes nothing leaves the bar's buttons in place, so clicks land", async () => {
    const p = await start("viewer", { activated: true, running: true });
    await vi.advanceTimersByTimeAsync(3000);
    const button = p.inBar("button");
    expect(button).not.toBeNull();
    expect(await pollsDuring(p, 6000)).toBe(2);
    expect(button!.isConnected).toBe(true);
    expect(p.inBar("button")).toBe(button);
  });

  test("a failed poll keeps the last status and the next tick polls again", async () => {
    const p = await start("photos", { activated: true, problem: "missing" });
    p.ipc.reject("engine_status", "agent gone");
    expect(await pollsDuring(p, 6000)).toBe(2);
    expect(p.text()).toContain("Media Manager isn't included");
    expect(p.container.querySelector(".content .error")).toBeNull();
  });
});

describe("panels when the agent does not run", () => {
  test.each([
    ["agent_running", "The Agent is running on this computer", "Try again", null],
    ["missing", "Media Manager isn't included", null, null],
    [
      { failed: "python3 not found" },
      "Media Manager isn't running",
      "Start Media Manager",
      "python3 not found",
    ],
    [null, "Media Manager isn't running", "Start Media Manager", null],
  ])("problem %j", async (problem, heading, button, errorLine) => {
    const p = await start("photos", { activated: true, problem });
    expect(p.container.querySelector(".content h1")!.textContent).toBe(heading);
    const buttons = Array.from(p.container.querySelectorAll(".content button")).map(
      (b) => b.textContent,
    );
    expect(buttons).toEqual(button ? [button] : []);
    expect(p.container.querySelector(".content .error")?.textContent ?? null).toBe(errorLine);
    if (errorLine)
      expect(p.container.querySelector(".content .error")!.getAttribute("role")).toBe("alert");
  });

  test("Try again starts the agent; a problem in the next poll ends pending", async () => {
    const p = await start("photos", { activated: true, problem: "agent_running" });
    p.panelButton("Try again").click();
    await settle();
    expect(p.ipc.count("start_engine")).toBe(1);
    expect(p.text()).toContain("Starting Media Manager…");
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.text()).not.toContain("Starting Media Manager…");
    expect(p.panelButton("Try again")).toBeDefined();
  });

  test("a poll sent before Try again and answered after it leaves pending on", async () => {
    const p = await start("photos", { activated: true, problem: "agent_running" });
    let answerOld: () => void = () => {};
    p.ipc.answer(
      "engine_status",
      () =>
        new Promise((resolve) => {
          answerOld = () => resolve(engineStatus({ activated: true, problem: "agent_running" }));
          // Later polls see the agent on its way up.
          p.ipc.answer("engine_status", engineStatus({ activated: true }));
        }),
    );
    await vi.advanceTimersByTimeAsync(3000);
    p.panelButton("Try again").click();
    await settle();
    answerOld();
    await settle();
    expect(p.text()).toContain("Starting Media Manager…");
    // Polls sent after the action still end it.
    p.ipc.answer("engine_status", engineStatus({ activated: true, problem: "agent_running" }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.text()).not.toContain("Starting Media Manager…");
  });

  test("the panel takes the focus when its pressed button goes away", async () => {
    const p = await start("photos", {}, (ipc) =>
      ipc.answer("activate_media_manager", () => new Promise(() => {})),
    );
    const button = p.panelButton("Start using Media Manager");
    button.focus();
    button.click();
    await settle();
    expect(button.isConnected).toBe(false);
    const focused = document.activeElement as HTMLElement;
    expect(focused.classList.contains("panel")).toBe(true);
    expect(focused.textContent).toContain("Starting Media Manager…");
  });

  test("a rejected start clears pending and shows its text", async () => {
    const p = await start("photos", { activated: true }, (ipc) =>
      ipc.reject("start_engine", new Error("couldn't start the agent")),
    );
    p.panelButton("Start Media Manager").click();
    await settle();
    expect(p.container.querySelector(".content h1")!.textContent).toBe(
      "Media Manager isn't running",
    );
    expect(p.container.querySelector(".content .error")!.textContent).toBe(
      "couldn't start the agent",
    );
    expect(p.container.querySelector(".content .error")!.getAttribute("role")).toBe("alert");
  });

  test("switched off from the agent's page while photos is current: views hidden, panels shown", async () => {
    const p = await start("photos", { activated: true, running: true });
    expect(photosOpenings(p)).toBe(1);
    expect(p.container.querySelector(".content h1")).toBeNull();
    p.ipc.answer("engine_status", engineStatus({ activated: false }));
    const hidden = p.ipc.count("hide_modules");
    p.ipc.emit("media-manager-changed", false);
    await settle();
    expect(p.ipc.count("hide_modules")).toBe(hidden + 1);
    expect(p.container.querySelector(".content h1")!.textContent).toBe("Media Manager");
  });

  test.each([
    ["running", engineStatus({ activated: true, running: true })],
    ["not running", engineStatus({ activated: true })],
    ["failed", new Error("agent gone")],
  ])(
    "a status answer (%s) that comes after the user moved on leaves the new module alone",
    async (_, answer) => {
      const p = await start("messaging", {});
      let answerStatus: () => void = () => {};
      p.ipc.answer(
        "engine_status",
        () =>
          new Promise((resolve, reject) => {
            answerStatus = () => (answer instanceof Error ? reject(answer) : resolve(answer));
          }),
      );
      const choose = (id: string) =>
        p
          .bar()
          .dispatchEvent(new CustomEvent("corvane-bar:switch", { detail: { id, newTab: false } }));
      choose("photos");
      await settle();
      choose("viewer");
      await settle();
      const before = p.ipc.calls.length;
      answerStatus();
      await settle();
      const after = p.ipc.calls.slice(before).map((call) => call.command);
      expect(after).not.toContain("open_module");
      expect(after).not.toContain("hide_modules");
      expect(p.container.querySelector(".content .error")).toBeNull();
      expect(p.inBar(".switcher .name")!.textContent).toBe("Media Viewer");
    },
  );

  test("a failed status query before opening photos is shown", async () => {
    const p = await start("messaging", {});
    p.ipc.reject("engine_status", "not allowed here");
    p.bar().dispatchEvent(
      new CustomEvent("corvane-bar:switch", { detail: { id: "photos", newTab: false } }),
    );
    await settle();
    expect(p.container.querySelector(".content .error")!.textContent).toBe("not allowed here");
    expect(p.ipc.log.at(-1)).toBe("invoke hide_modules");
  });
});
