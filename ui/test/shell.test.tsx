import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { ACCOUNT_PAGE } from "../src/app/tables";
import { signedInStatus, signedOutStatus } from "./fake-ipc";
import { mountShell, settle, type Mounted } from "./harness";

let page: Mounted | undefined;

beforeEach(() => localStorage.clear());
afterEach(() => {
  page?.unmount();
  page = undefined;
});

async function start(setup?: Parameters<typeof mountShell>[0]) {
  page = await mountShell(setup);
  return page;
}

function barEvent(p: Mounted, name: string, detail: unknown = null) {
  p.bar().dispatchEvent(new CustomEvent(`corvane-bar:${name}`, { detail, bubbles: true }));
  return settle();
}

async function clickBar(p: Mounted, selector: string) {
  p.inBar(selector)!.click();
  await settle();
}

test("start-up sends its requests and listens in order, the bar already heard", async () => {
  // A bar event raised while the first request is being sent must already reach the page.
  const p = await start((ipc) =>
    ipc.answer("get_settings", () => {
      document
        .querySelector("corvane-bar")!
        .dispatchEvent(new CustomEvent("corvane-bar:account", { bubbles: true }));
      return { language: null, theme: null, zoom: {} };
    }),
  );
  expect(p.ipc.log.slice(0, 13)).toEqual([
    "invoke get_settings",
    "invoke plugin:opener|open_url",
    "listen zoom-changed",
    "invoke auth_status",
    "listen auth-changed",
    "listen modules-closed",
    "listen sign-out-requested",
    "invoke update_ready",
    "listen update-ready",
    "listen open-chat",
    "listen messaging-unread",
    "invoke engine_status",
    "listen media-manager-changed",
  ]);
});

describe("opening the stored module", () => {
  test.each([
    [null, "messaging"],
    ["viewer", "viewer"],
    ["settings", "messaging"],
  ])("stored %s opens %s once signed in", async (stored, expected) => {
    if (stored) localStorage.setItem("corvane.last-app", stored);
    const p = await start();
    expect(p.ipc.argsOf("open_module")).toEqual([{ module: expected, top: 44 }]);
    expect(localStorage.getItem("corvane.last-app")).toBe(expected);
    expect(p.inBar(".switcher .name")!.textContent).toBe(
      expected === "viewer" ? "Media Viewer" : "Messaging",
    );
  });

  test("after modules-closed the Welcome panel shows and nothing opens by itself", async () => {
    const p = await start();
    p.ipc.emit("modules-closed", null);
    p.ipc.emit("auth-changed", null);
    await settle();
    expect(p.text()).toContain("Welcome to Corvane");
    expect(p.text()).toContain(
      "Pick Messaging, Media Viewer or Media Manager from the menu at the top left.",
    );
    expect(p.ipc.count("open_module")).toBe(1);
  });

  test("a failed opening shows its text, hides the views and keeps the module current", async () => {
    const p = await start((ipc) => ipc.reject("open_module", "the module isn't open"));
    expect(p.ipc.log).toContain("invoke hide_modules");
    expect(p.container.querySelector(".content .error")!.textContent).toBe("the module isn't open");
    expect(p.inBar(".switcher .name")!.textContent).toBe("Messaging");

    p.ipc.answer("open_module", null);
    await barEvent(p, "switch", { id: "viewer", newTab: true });
    expect(p.container.querySelector(".content .error")).toBeNull();
    expect(p.ipc.argsOf("open_module").at(-1)).toEqual({ module: "viewer", top: 44 });
  });

  test("a failed opening that answers after the user moved on hides nothing", async () => {
    const p = await start();
    let fail: () => void = () => {};
    p.ipc.answer("open_module", (args: Record<string, unknown> | undefined) =>
      args?.module === "messaging"
        ? new Promise((_, reject) => (fail = () => reject("the module isn't open")))
        : null,
    );
    await barEvent(p, "switch", { id: "messaging", newTab: false });
    await barEvent(p, "switch", { id: "viewer", newTab: false });
    fail();
    await settle();
    expect(p.ipc.count("hide_modules")).toBe(0);
    expect(p.container.querySelector(".content .error")).toBeNull();
    expect(p.inBar(".switcher .name")!.textContent).toBe("Media Viewer");
  });
});

describe("signing in and out", () => {
  test("signed out without an error starts the sign-in by itself", async () => {
    const p = await start((ipc) => ipc.answer("auth_status", signedOutStatus()));
    expect(p.ipc.argsOf("sign_in")).toEqual([{ top: 44 }]);
    p.ipc.emit("auth-changed", null);
    await settle();
    expect(p.ipc.count("sign_in")).toBe(1);
  });

  test("an error status waits until the error is cleared or the user presses Sign in", async () => {
    const p = await start((ipc) =>
      ipc.answer("auth_status", signedOutStatus("The sign-in didn't match. Try again.")),
    );
    expect(p.ipc.count("sign_in")).toBe(0);
    expect(p.text()).toContain("Sign in to Corvane");
    expect(p.container.querySelector(".content .error")!.textContent).toBe(
      "The sign-in didn't match. Try again.",
    );
    expect(p.container.querySelector(".content .error")!.getAttribute("role")).toBe("alert");
    expect(p.inBar('[data-action="apps"]')).toBeNull();

    p.panelButton("Sign in").click();
    await settle();
    expect(p.ipc.argsOf("sign_in")).toEqual([{ top: 44 }]);

    p.ipc.answer("auth_status", signedOutStatus());
    p.ipc.emit("auth-changed", null);
    await settle();
    expect(p.ipc.count("sign_in")).toBe(2);
  });

  test("Sign in pressed again while the first sign-in is under way sends nothing more", async () => {
    let answer: () => void = () => {};
    const p = await start((ipc) => {
      ipc.answer("auth_status", signedOutStatus("The sign-in didn't match. Try again."));
      ipc.answer("sign_in", () => new Promise<null>((resolve) => (answer = () => resolve(null))));
    });
    p.panelButton("Sign in").click();
    p.panelButton("Sign in").click();
    await settle();
    expect(p.ipc.count("sign_in")).toBe(1);
    answer();
    await settle();
    p.panelButton("Sign in").click();
    await settle();
    expect(p.ipc.count("sign_in")).toBe(2);
  });

  test.each([
    ["a plain text", "no connection"],
    ["an Error", new Error("no connection")],
  ])("a rejected sign_in given as %s shows its text", async (_, reason) => {
    const p = await start((ipc) => {
      ipc.answer("auth_status", signedOutStatus());
      ipc.reject("sign_in", reason);
    });
    const line = p.container.querySelector(".content .error")!;
    expect(line.textContent).toBe("no connection");
    expect(line.getAttribute("role")).toBe("alert");
  });

  test.each(["menu entry", "event"])("signing out from the %s", async (via) => {
    const p = await start((ipc) => ipc.reject("sign_out", "not allowed here"));
    if (via === "event") p.ipc.emit("sign-out-requested", null);
    else await barEvent(p, "sign-out");
    await settle();
    expect(p.ipc.argsOf("sign_out")).toEqual([{ top: 44 }]);
    expect(p.container.querySelector(".content .error")!.textContent).toBe("not allowed here");
    expect(p.text()).toContain("Welcome to Corvane");
  });

  test("the status panels follow checking, signing out and offline", async () => {
    const p = await start((ipc) =>
      ipc.answer("auth_status", { ...signedInStatus(), checking: true }),
    );
    expect(p.text()).toContain("Opening Corvane…");
    p.ipc.answer("auth_status", { ...signedInStatus(), signed_in: false, signing_out: true });
    p.ipc.emit("auth-changed", null);
    await settle();
    expect(p.text()).toContain("Signing out…");
    expect(p.text()).not.toContain("Opening Corvane…");
    p.ipc.answer("auth_status", { ...signedInStatus(), offline: true });
    p.ipc.emit("auth-changed", null);
    await settle();
    expect(p.inBar(".offline")!.textContent).toBe("Offline");
    expect(p.inBar(".avatar")!.textContent).toBe("AL");
  });
});

describe("messaging actions", () => {
  test("open-chat while viewer is current switches to messaging first", async () => {
    localStorage.setItem("corvane.last-app", "viewer");
    const p = await start();
    p.ipc.emit("open-chat", "c-42");
    await settle();
    const sent = p.ipc.calls.filter(
      (c) => c.command === "open_module" || c.command === "module_command",
    );
    expect(sent.map((c) => [c.command, c.args])).toEqual([
      ["open_module", { module: "viewer", top: 44 }],
      ["open_module", { module: "messaging", top: 44 }],
      [
        "module_command",
        { module: "messaging", command: { type: "open-chat", conversationId: "c-42" } },
      ],
    ]);
    expect(localStorage.getItem("corvane.last-app")).toBe("messaging");
  });

  test.each([
    ["help", { type: "navigate", path: "/help" }],
    ["invite", { type: "invite" }],
    ["report", { type: "report" }],
    ["settings", { type: "settings" }],
  ])("%s sends its messaging command", async (event, command) => {
    const p = await start();
    await barEvent(p, event);
    expect(p.ipc.argsOf("module_command")).toEqual([{ module: "messaging", command }]);
  });

  test("settings while photos is current goes to the agent's settings page", async () => {
    localStorage.setItem("corvane.last-app", "photos");
    const p = await start();
    await barEvent(p, "settings");
    expect(p.ipc.argsOf("module_go")).toEqual([{ module: "photos", path: "/settings" }]);
    expect(p.ipc.count("module_command")).toBe(0);
  });
});

describe("settings, zoom and other bar events", () => {
  test("language and appearance send both values; a failure shows and keeps the choice", async () => {
    const p = await start((ipc) =>
      ipc.answer("get_settings", { language: "fi", theme: "dark", zoom: {} }),
    );
    expect(p.inBar('[data-action="language"]')!.textContent).toBe("FI");
    p.ipc.reject("set_settings", "can't save the settings");
    await barEvent(p, "theme", { value: null });
    expect(p.ipc.argsOf("set_settings")).toEqual([{ language: "fi", theme: null }]);
    expect(p.container.querySelector(".content .error")!.textContent).toBe(
      "can't save the settings",
    );
    expect(p.bar().getAttribute("scheme")).not.toBe("dark");

    p.ipc.answer("set_settings", null);
    await barEvent(p, "language", { code: "en" });
    expect(p.ipc.argsOf("set_settings").at(-1)).toEqual({ language: "en", theme: null });
    expect(p.container.querySelector(".content .error")).toBeNull();
  });

  test.each(["Dark", "LIGHT", "sepia", 7])(
    "a stored theme %j counts as the system setting",
    async (theme) => {
      const p = await start((ipc) => {
        ipc.answer("get_settings", { language: "en", theme, zoom: {} });
        ipc.popupAnswer = "light";
      });
      expect(p.bar().getAttribute("scheme")).toBe("light");
      const button = p.inBar('[data-action="theme"]')!;
      button.click();
      await settle();
      expect(p.ipc.popups[0].items.filter((item) => item.checked).map((item) => item.id)).toEqual([
        "system",
      ]);
      expect(p.ipc.argsOf("set_settings")).toEqual([{ language: "en", theme: "light" }]);
    },
  );

  test("zoom-changed reloads the settings and the badge resets the current module", async () => {
    const p = await start();
    expect(p.inBar('[data-action="zoom-reset"]')).toBeNull();
    p.ipc.answer("get_settings", { language: null, theme: null, zoom: { messaging: 1.25 } });
    p.ipc.emit("zoom-changed", { module: "messaging", level: 1.25 });
    await settle();
    expect(p.inBar('[data-action="zoom-reset"]')!.textContent).toBe("125 %");
    await clickBar(p, '[data-action="zoom-reset"]');
    expect(p.ipc.argsOf("module_zoom")).toEqual([{ module: "messaging", step: 0 }]);
  });

  test("the account entry opens the dashboard through the opener", async () => {
    const p = await start();
    await barEvent(p, "account");
    expect(p.ipc.argsOf("plugin:opener|open_url")).toEqual([{ url: ACCOUNT_PAGE }]);
    expect(ACCOUNT_PAGE).toMatch(/^https?:\/\/[^/]+.*\/dashboard$/);
  });

  test("messaging-unread feeds the switcher badge", async () => {
    localStorage.setItem("corvane.last-app", "viewer");
    const p = await start();
    p.ipc.emit("messaging-unread", 120);
    await settle();
    expect(p.inBar(".badge")!.textContent).toBe("99+");
  });
});

describe("update notice", () => {
  test("shows the waiting version, installs on click and goes away on null", async () => {
    const p = await start((ipc) => ipc.answer("update_ready", "2.4.0"));
    const notice = p.inBar('[data-action="notice"]')!;
    expect(notice.textContent).toBe("Update");
    expect(notice.title).toBe("Corvane 2.4.0 is ready: update now (Corvane restarts)");
    await clickBar(p, '[data-action="notice"]');
    expect(p.ipc.count("install_update")).toBe(1);

    p.ipc.emit("update-ready", "2.5.0");
    await settle();
    expect(p.inBar('[data-action="notice"]')!.title).toContain("Corvane 2.5.0 is ready");
    p.ipc.emit("update-ready", null);
    await settle();
    expect(p.inBar('[data-action="notice"]')).toBeNull();
  });

  test("a failed update_ready is ignored", async () => {
    const p = await start((ipc) => ipc.reject("update_ready", "nope"));
    expect(p.inBar('[data-action="notice"]')).toBeNull();
    expect(p.container.querySelector(".content .error")).toBeNull();
  });
});

describe("native menus", () => {
  function placeButton(p: Mounted, action: string, right: number) {
    const button = p.inBar(`[data-action="${action}"]`)!;
    button.getBoundingClientRect = () =>
      ({ left: right - 48, right, bottom: 38, top: 6 }) as DOMRect;
    return button;
  }

  test("the user menu at right edge 200 pops up at x 0 with plain, disabled and separator items", async () => {
    const p = await start();
    placeButton(p, "user", 200).click();
    await settle();
    expect(p.ipc.popups).toHaveLength(1);
    const { items, x, y } = p.ipc.popups[0];
    expect([x, y]).toEqual([0, 40]);
    expect(items).toEqual([
      { id: "who", label: "Ada Lovelace", kind: "plain", disabled: true },
      { id: "email", label: "ada@example.com", kind: "plain", disabled: true },
      { kind: "separator" },
      { id: "account", label: "Manage Corvane account", kind: "plain" },
      { id: "settings", label: "Messaging settings", kind: "plain" },
      { id: "report", label: "Report a problem", kind: "plain" },
      { kind: "separator" },
      { id: "sign-out", label: "Sign out", kind: "plain" },
    ]);
  });

  test("a user button further right is shifted left by 260", async () => {
    const p = await start();
    placeButton(p, "user", 1270).click();
    await settle();
    expect(p.ipc.popups[0].x).toBe(1010);
  });

  test("the theme menu shows check items and its choice reaches the settings", async () => {
    const p = await start((ipc) => {
      ipc.answer("get_settings", { language: "fi", theme: "dark", zoom: {} });
      ipc.popupAnswer = "system";
    });
    placeButton(p, "theme", 500).click();
    await settle();
    expect(p.ipc.popups[0]).toEqual({
      x: 452,
      y: 40,
      items: [
        { id: "system", label: "System default", kind: "check", checked: false },
        { id: "light", label: "Light", kind: "check", checked: false },
        { id: "dark", label: "Dark", kind: "check", checked: true },
      ],
    });
    expect(p.ipc.argsOf("set_settings")).toEqual([{ language: "fi", theme: null }]);
  });

  test.each([
    ["the current language", "en"],
    ["a disabled entry", "who"],
    ["nothing", null],
  ])("choosing %s sends nothing", async (_, answer) => {
    const p = await start((ipc) => {
      ipc.popupAnswer = answer;
    });
    placeButton(p, answer === "who" ? "user" : "language", 400).click();
    await settle();
    expect(p.ipc.popups).toHaveLength(1);
    expect(p.ipc.count("set_settings") + p.ipc.count("plugin:opener|open_url")).toBe(0);
  });
});
