import { afterEach, describe, expect, test, vi } from "vitest";
import { CorvaneBar, defineCorvaneBar } from "../src/bar/corvane-bar";
import { fill, initials } from "../src/bar/model";
import { nativeMenuItems } from "../src/app/menus";

const APPS = [
  { id: "messaging", name: "Messaging" },
  { id: "viewer", name: "Media Viewer" },
];
const LANGS = [
  { code: "en", name: "English" },
  { code: "fi", name: "Suomi" },
];

function makeBar(props: Record<string, unknown> = {}) {
  const bar = document.createElement("corvane-bar") as CorvaneBar;
  Object.assign(bar, { apps: APPS, current: "viewer", languages: LANGS, ...props });
  document.body.append(bar);
  return bar;
}

// The bar's controls, in the order it shows them when all of them fit.
const EVERY_CONTROL = [
  "apps",
  "settings",
  "help",
  "notice",
  "zoom-reset",
  "invite",
  "language",
  "theme",
  "user",
];

const $ = (bar: CorvaneBar, selector: string) =>
  bar.shadowRoot!.querySelector<HTMLElement>(selector);

function record(bar: CorvaneBar) {
  const events: Array<{ name: string; detail: unknown }> = [];
  for (const name of [
    "switch",
    "language",
    "theme",
    "account",
    "settings",
    "report",
    "sign-out",
    "help",
    "invite",
    "zoom-reset",
    "notice",
    "menu",
  ]) {
    bar.addEventListener(`corvane-bar:${name}`, (event) =>
      events.push({ name, detail: (event as CustomEvent).detail }),
    );
  }
  return events;
}

function click(target: Element, init: MouseEventInit = {}, type = "click") {
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, composed: true, ...init }));
}

function rectAt(element: Element, rect: { left: number; right: number; bottom: number }) {
  element.getBoundingClientRect = () =>
    ({
      ...rect,
      top: rect.bottom - 32,
      width: rect.right - rect.left,
      height: 32,
      x: rect.left,
      y: rect.bottom - 32,
    }) as DOMRect;
}

afterEach(() => {
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("derived values", () => {
  test.each([
    [{ name: "Ada Lovelace", email: "ada@example.com" }, "AL"],
    [{ name: "  grace   hopper " }, "GH"],
    [{ email: "ada.lovelace@example.com" }, "A"],
    [{ name: "   ", email: "bo.ek@example.fi" }, "BE"],
    [{ name: "Élodie" }, "É"],
    [null, "?"],
  ])("initials of %j are %s", (user, expected) => {
    expect(initials(user)).toBe(expected);
  });

  test.each([
    ["{app} settings", { app: "Messaging" }, "Messaging settings"],
    ["{count} unread from {who}", { count: "3" }, "3 unread from "],
    ["{app} and {app}", { app: "X" }, "X and X"],
    ["{constructor}{toString} in {app}", { app: "X" }, " in X"],
  ])("fill(%s) gives %s", (label, values, expected) => {
    expect(fill(label, values)).toBe(expected);
  });

  test.each([
    [99, "viewer", "99"],
    [100, "viewer", "99+"],
    [5, "messaging", null],
    [0, "viewer", null],
  ])("unread %i with %s current shows badge %s", (unread, current, badge) => {
    const bar = makeBar({ unread, current });
    expect($(bar, ".badge")?.textContent ?? null).toBe(badge);
  });

  test("the messaging entry carries the count even while messaging is current", () => {
    const bar = makeBar({ unread: 100, current: "messaging", mode: "desktop" });
    const events = record(bar);
    click($(bar, '[data-action="apps"]')!);
    const items = (
      events[0].detail as { items: Array<{ id: string; label: string; checked: boolean }> }
    ).items;
    expect(items).toEqual([
      { id: "messaging", label: "Messaging  (99+ unread)", checked: true },
      { id: "viewer", label: "Media Viewer", checked: false },
    ]);
  });

  test.each([
    [1.0005, null],
    [1.25, "125 %"],
    [0.9, "90 %"],
    [null, null],
  ])("zoom %s shows %s", (zoom, shown) => {
    const bar = makeBar({ zoom });
    expect($(bar, '[data-action="zoom-reset"]')?.textContent ?? null).toBe(shown);
  });

  test("the colour scheme follows the theme, else the system, and is written to the host", () => {
    const listeners = new Set<() => void>();
    const query = {
      matches: true,
      addEventListener: (_: string, fn: () => void) => listeners.add(fn),
      removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
    };
    vi.stubGlobal("matchMedia", () => query);
    const bar = makeBar();
    expect(bar.getAttribute("scheme")).toBe("dark");
    bar.theme = "light";
    expect(bar.getAttribute("scheme")).toBe("light");
    bar.theme = null;
    query.matches = false;
    listeners.forEach((fn) => fn());
    expect(bar.getAttribute("scheme")).toBe("light");
    bar.remove();
    expect(listeners.size).toBe(0);
  });
});

describe("rendering", () => {
  test("signed out keeps only the brand, notice, offline mark, language and appearance", () => {
    const bar = makeBar({
      signedIn: false,
      hasSettings: true,
      hasHelp: true,
      zoom: 1.5,
      offline: true,
      notice: { label: "Update" },
      user: { name: "Ada" },
    });
    const actions = Array.from(bar.shadowRoot!.querySelectorAll("[data-action]:not([hidden])")).map(
      (el) => el.getAttribute("data-action"),
    );
    expect(actions).toEqual(["notice", "language", "theme"]);
    expect($(bar, ".brand [aria-label=Corvane]")).not.toBeNull();
    expect($(bar, ".offline")?.textContent).toBe("Offline");
  });

  test("signed in shows every item in order", () => {
    const bar = makeBar({
      hasSettings: true,
      hasHelp: true,
      zoom: 1.1,
      notice: { label: "Update", title: "Ready" },
      user: { email: "a@b.c" },
    });
    const actions = Array.from(bar.shadowRoot!.querySelectorAll("[data-action]:not([hidden])")).map(
      (el) => el.getAttribute("data-action"),
    );
    expect(actions).toEqual(EVERY_CONTROL);
    expect($(bar, '[data-action="settings"]')!.title).toBe("Media Viewer settings");
    expect($(bar, '[data-action="help"]')!.getAttribute("aria-label")).toBe(
      "What you can do in Media Viewer",
    );
    expect($(bar, '[data-action="notice"]')!.title).toBe("Ready");
    expect($(bar, '[data-action="language"]')!.textContent).toBe("EN");
    expect($(bar, '[data-action="user"]')!.title).toBe("a@b.c");
    expect($(bar, ".avatar")!.textContent).toBe("A");
  });

  test("one language hides the language button; an unknown current shows Corvane", () => {
    const bar = makeBar({ languages: [{ code: "en", name: "English" }], current: "nope" });
    expect($(bar, '[data-action="language"]')).toBeNull();
    expect($(bar, ".switcher .name")!.textContent).toBe("Corvane");
  });

  test("texts from properties and labels are escaped", () => {
    const bar = makeBar({
      apps: [{ id: "viewer", name: "<script>alert(1)</script>" }],
      user: { name: "<img src=x onerror=alert(1)>", email: `a"onmouseover="x'@b.c` },
      notice: { label: "<b>Update</b> &lt;now&gt;" },
      labels: { switchApp: `"><script>alert(2)</script>` },
    });
    const root = bar.shadowRoot!;
    expect(root.querySelectorAll("script, img, b")).toHaveLength(0);
    expect($(bar, ".notice")!.textContent).toBe("<b>Update</b> &lt;now&gt;");
    expect($(bar, ".switcher .name")!.textContent).toBe("<script>alert(1)</script>");
    expect($(bar, ".switcher")!.title).toBe(`"><script>alert(2)</script>`);
    expect($(bar, '[data-action="user"]')!.title).toBe(`a"onmouseover="x'@b.c`);
    expect($(bar, '[data-action="user"]')!.hasAttribute("onmouseover")).toBe(false);
  });
});

describe("choose", () => {
  test.each([
    ["apps", "viewer", false, []],
    ["apps", "viewer", true, [{ name: "switch", detail: { id: "viewer", newTab: true } }]],
    ["apps", "messaging", false, [{ name: "switch", detail: { id: "messaging", newTab: false } }]],
    ["language", "en", false, []],
    ["language", "fi", false, [{ name: "language", detail: { code: "fi" } }]],
    ["theme", "system", false, []],
    ["theme", "anything", false, []],
    ["theme", "dark", false, [{ name: "theme", detail: { value: "dark" } }]],
    ["user", "who", false, []],
    ["user", "email", false, []],
    ["user", "account", false, [{ name: "account", detail: null }]],
    ["user", "sign-out", false, [{ name: "sign-out", detail: null }]],
  ])("%s / %s (new tab %s)", (menu, id, newTab, expected) => {
    const bar = makeBar();
    const events = record(bar);
    bar.choose(menu, id, newTab);
    expect(events).toEqual(expected);
  });

  test("choosing system while a theme is set dispatches null", () => {
    const bar = makeBar({ theme: "dark" });
    const events = record(bar);
    bar.choose("theme", "system");
    expect(events).toEqual([{ name: "theme", detail: { value: null } }]);
  });

  test("the user menu lists who, email and settings only when they apply", () => {
    const bar = makeBar({
      mode: "desktop",
      hasSettings: true,
      user: { name: "Ada", email: "ada@x.io" },
    });
    const events = record(bar);
    click($(bar, '[data-action="user"]')!);
    bar.user = { email: "ada@x.io" };
    bar.hasSettings = false;
    click($(bar, '[data-action="user"]')!);
    const ids = events.map(
      (e) => (e.detail as { items: Array<{ id: string; label: string }> }).items,
    );
    expect(ids[0].map((i) => `${i.id}:${i.label}`)).toEqual([
      "who:Ada",
      "email:ada@x.io",
      "s1:",
      "account:Manage Corvane account",
      "settings:Media Viewer settings",
      "report:Report a problem",
      "s2:",
      "sign-out:Sign out",
    ]);
    expect(ids[1].map((i) => i.id)).toEqual(["who", "s1", "account", "report", "s2", "sign-out"]);
    expect(ids[1][0]).toMatchObject({ label: "ada@x.io", disabled: true });
  });
});

describe("a bar too narrow for its buttons", () => {
  // A stand-in for layout: the bar's items are as wide as the table says, 40 otherwise.
  function layOut(barWidth: number, widths: Record<string, number>) {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (
      this: HTMLElement,
    ) {
      return this.classList.contains("bar") ? barWidth : 0;
    });
    vi.spyOn(Element.prototype, "scrollWidth", "get").mockImplementation(function (this: Element) {
      if (!this.classList.contains("bar")) return 0;
      return Array.from(this.querySelectorAll<HTMLElement>("button"))
        .filter((button) => !button.hidden)
        .reduce((sum, button) => sum + (widths[button.dataset.action ?? ""] ?? 40), 0);
    });
  }

  const everything = {
    mode: "desktop",
    hasSettings: true,
    hasHelp: true,
    zoom: 1.25,
    notice: { label: "Update", title: "Corvane 2.4.0 is ready" },
  };
  const shown = (bar: CorvaneBar) =>
    Array.from(bar.shadowRoot!.querySelectorAll<HTMLElement>(".bar > button"))
      .filter((button) => !button.hidden)
      .map((button) => button.dataset.action);

  test.each([
    // 9 buttons of 40: settings leaves, the more button comes, one more must go.
    [350, {}, ["settings", "invite"]],
    // Invite leaving makes room for settings again.
    [400, { invite: 100 }, ["invite"]],
    [120, {}, ["settings", "help", "notice", "zoom-reset", "invite"]],
  ])("at %i with widths %j moves %j into the more menu", (width, widths, moved) => {
    layOut(width, widths);
    const bar = makeBar(everything);
    const events = record(bar);
    expect(shown(bar)).toContain("more");
    for (const action of moved) expect(shown(bar)).not.toContain(action);
    click($(bar, '[data-action="more"]')!);
    const items = (events[0].detail as { items: Array<{ id: string; label: string }> }).items;
    const order = ["settings", "help", "notice", "zoom-reset", "invite"];
    expect(items.map((item) => item.id)).toEqual(order.filter((id) => moved.includes(id)));
    for (const item of items) {
      bar.choose("more", item.id);
      expect(events.at(-1)).toEqual({ name: item.id, detail: null });
    }
  });

  test("the more menu's labels say what each button did", () => {
    layOut(0, {});
    const bar = makeBar(everything);
    const events = record(bar);
    click($(bar, '[data-action="more"]')!);
    expect((events[0].detail as { items: unknown[] }).items).toEqual([
      { id: "settings", label: "Media Viewer settings" },
      { id: "help", label: "What you can do in Media Viewer" },
      { id: "notice", label: "Corvane 2.4.0 is ready" },
      { id: "zoom-reset", label: "Page zoom: click for 100 % (125 %)" },
      { id: "invite", label: "Invite" },
    ]);
  });

  test("a bar that fits shows every button and no more button", () => {
    layOut(2000, {});
    const bar = makeBar(everything);
    expect(shown(bar)).toEqual(EVERY_CONTROL);
  });

  test("the more menu is not a choice of one: its native items are plain", () => {
    expect(nativeMenuItems({ menu: "more", items: [{ id: "invite", label: "Invite" }] })).toEqual([
      { id: "invite", label: "Invite", kind: "plain" },
    ]);
  });
});

describe("clicks", () => {
  test.each(["settings", "help", "invite", "zoom-reset", "notice"])(
    "the %s button dispatches its event and closes an open menu",
    (action) => {
      const bar = makeBar({
        hasSettings: true,
        hasHelp: true,
        zoom: 2,
        notice: { label: "Update" },
      });
      const events = record(bar);
      click($(bar, '[data-action="theme"]')!);
      expect($(bar, ".menu")).not.toBeNull();
      click($(bar, `[data-action="${action}"]`)!);
      expect(events).toEqual([{ name: action, detail: null }]);
      expect($(bar, ".menu")).toBeNull();
    },
  );

  test("desktop mode asks for the menu at the button's edges", () => {
    const bar = makeBar({ mode: "desktop" });
    const events = record(bar);
    rectAt($(bar, '[data-action="apps"]')!, { left: 120, right: 260, bottom: 38 });
    click($(bar, '[data-action="apps"] .name')!);
    rectAt($(bar, '[data-action="user"]')!, { left: 1200, right: 1250, bottom: 38 });
    click($(bar, '[data-action="user"]')!);
    expect(events.map((e) => e.detail)).toMatchObject([
      { menu: "apps", x: 120, y: 40 },
      { menu: "user", x: 1250, y: 40 },
    ]);
    expect($(bar, ".menu")).toBeNull();
  });

  test.each([
    ["on the button", "pointerup", (button: Element) => button],
    ["outside the bar", "pointerup", (): EventTarget => document.body],
    ["as a cancel", "pointercancel", (button: Element) => button],
    ["as the window losing the focus", "blur", (): EventTarget => window],
  ])(
    "properties set between a press and its release (%s) wait, so the click lands",
    async (_, release, where) => {
      const bar = makeBar({ unread: 1 });
      const events = record(bar);
      const button = $(bar, '[data-action="invite"]')!;
      const pointer = (type: string, target: EventTarget) =>
        target.dispatchEvent(
          type === "blur"
            ? new FocusEvent(type)
            : new PointerEvent(type, { bubbles: true, composed: true }),
        );
      pointer("pointerdown", button);
      // The press takes the focus from wherever it was: that is no release.
      const field = document.body.appendChild(document.createElement("input"));
      field.dispatchEvent(new FocusEvent("blur"));
      bar.unread = 120;
      bar.notice = { label: "Update" };
      expect(button.isConnected).toBe(true);
      pointer(release, where(button));
      click(button);
      expect(events.map((e) => e.name)).toEqual(["invite"]);
      await new Promise((done) => setTimeout(done, 0));
      expect($(bar, ".badge")!.textContent).toBe("99+");
      expect($(bar, '[data-action="notice"]')).not.toBeNull();
      // Released, the bar redraws at once again.
      bar.unread = 3;
      expect($(bar, ".badge")!.textContent).toBe("3");
    },
  );

  test("auxiliary clicks count only for the middle button, which asks for a new tab", () => {
    const bar = makeBar();
    const events = record(bar);
    click($(bar, '[data-action="apps"]')!);
    const entry = $(bar, '[data-entry="viewer"]')!;
    click(entry, { button: 2 }, "auxclick");
    expect(events).toEqual([]);
    click(entry, { button: 1 }, "auxclick");
    expect(events).toEqual([{ name: "switch", detail: { id: "viewer", newTab: true } }]);
  });

  test("Ctrl or Meta with a click on an entry asks for a new tab", () => {
    const bar = makeBar();
    const events = record(bar);
    for (const modifier of [{ ctrlKey: true }, { metaKey: true }]) {
      click($(bar, '[data-action="apps"]')!);
      click($(bar, '[data-entry="viewer"]')!, modifier);
    }
    expect(events.map((e) => e.detail)).toEqual([
      { id: "viewer", newTab: true },
      { id: "viewer", newTab: true },
    ]);
  });
});

describe("in-page menus", () => {
  test("open under their button, the user menu aligned by its right side", () => {
    vi.stubGlobal("innerWidth", 1000);
    const bar = makeBar({ user: { name: "Ada" } });
    // The bar renders afresh on every change, so place buttons by their action.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
      this: HTMLElement,
    ) {
      const user = this.getAttribute("data-action") === "user";
      const rect = user
        ? { left: 950, right: 998, bottom: 38 }
        : { left: 700, right: 760, bottom: 38 };
      return {
        ...rect,
        top: 6,
        width: rect.right - rect.left,
        height: 32,
        x: rect.left,
        y: 6,
      } as DOMRect;
    });
    click($(bar, '[data-action="language"]')!);
    let menu = $(bar, ".menu")!;
    expect([menu.style.top, menu.style.left]).toEqual(["42px", "700px"]);
    expect($(bar, '[data-action="language"]')!.getAttribute("aria-expanded")).toBe("true");
    expect(Array.from(menu.querySelectorAll(".entry")).map((e) => e.textContent)).toEqual([
      "✓English",
      "Suomi",
    ]);

    click($(bar, '[data-action="user"]')!);
    menu = $(bar, ".menu")!;
    expect([menu.style.top, menu.style.right]).toEqual(["42px", "4px"]);
    expect(menu.querySelector('[data-entry="who"]')!.hasAttribute("disabled")).toBe(true);
    expect(menu.querySelectorAll(".sep")).toHaveLength(2);

    click($(bar, '[data-action="user"]')!);
    expect($(bar, ".menu")).toBeNull();
  });

  test("Escape and a press outside close the menu; a press inside does not", () => {
    const bar = makeBar();
    click($(bar, '[data-action="theme"]')!);
    $(bar, ".menu")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, composed: true }));
    expect($(bar, ".menu")).not.toBeNull();
    document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect($(bar, ".menu")).toBeNull();

    click($(bar, '[data-action="theme"]')!);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    expect($(bar, ".menu")).not.toBeNull();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect($(bar, ".menu")).toBeNull();
  });

  test("a disconnected bar no longer hears the document", () => {
    const bar = makeBar();
    click($(bar, '[data-action="theme"]')!);
    bar.remove();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    document.body.append(bar);
    expect($(bar, ".menu")).not.toBeNull();
  });
});

test("the element is defined once", () => {
  expect(() => defineCorvaneBar()).not.toThrow();
  expect(customElements.get("corvane-bar")).toBe(CorvaneBar);
});
