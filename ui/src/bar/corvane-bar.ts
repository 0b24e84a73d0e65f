import {
  colourScheme,
  currentName,
  DEFAULT_LABELS,
  defaultModel,
  escapeHtml as esc,
  fill,
  initials,
  menuEntries,
  MOVABLE,
  showsZoom,
  unreadText,
  zoomText,
  type BarApp,
  type BarLanguage,
  type BarModel,
  type BarNotice,
  type BarUser,
  type Labels,
  type MenuName,
  type Theme,
} from "./model";
import {
  chevron,
  gearIcon,
  globeIcon,
  helpIcon,
  logoMark,
  moonIcon,
  moreIcon,
  sunIcon,
  systemIcon,
  wordmark,
} from "./icons";
import { barStyle } from "./style";

const MENUS: ReadonlySet<string> = new Set<MenuName>(["apps", "language", "theme", "user", "more"]);
const BUTTON_EVENTS: ReadonlySet<string> = new Set([
  "settings",
  "help",
  "invite",
  "zoom-reset",
  "notice",
]);
// A press ends with its release anywhere in the window (or when the window loses the
// focus: the window's own blur, not an element's, which the press itself causes).
const RELEASES = ["pointerup", "pointercancel"];
const USER_EVENTS: ReadonlySet<string> = new Set(["account", "settings", "report", "sign-out"]);

export interface MenuEventDetail {
  menu: MenuName;
  items: ReturnType<typeof menuEntries>;
  x: number;
  y: number;
}

// The top bar. It knows nothing of the native side: the host feeds it properties and
// hears "corvane-bar:*" events. In desktop mode the host shows the menus; in browser
// mode the bar opens them itself inside the page.
export class CorvaneBar extends HTMLElement {
  #model = defaultModel();
  #open: MenuName | null = null;
  #root: ShadowRoot;
  #dark: MediaQueryList | null;
  // A redraw replaces every button: between a press and its release it would swallow the
  // click. Renders asked for meanwhile wait for the release and then draw the latest values.
  #held = false;
  #stale = false;
  // The buttons that did not fit and wait in the "more" menu.
  #moved: string[] = [];
  #resize: ResizeObserver | null = null;

  constructor() {
    super();
    this.#root = this.attachShadow({ mode: "open" });
    this.#dark =
      typeof window.matchMedia === "function"
        ? window.matchMedia("(prefers-color-scheme: dark)")
        : null;
    this.#root.addEventListener("click", (event) => this.#onClick(event as MouseEvent));
    this.#root.addEventListener("pointerdown", () => {
      this.#held = true;
    });
    this.#root.addEventListener("auxclick", (event) => {
      if ((event as MouseEvent).button === 1) this.#onClick(event as MouseEvent);
    });
  }

  get mode() {
    return this.#model.mode;
  }
  set mode(value: "browser" | "desktop") {
    this.#set({ mode: value });
  }
  set apps(value: BarApp[] | null | undefined) {
    this.#set({ apps: value ?? [] });
  }
  set current(value: string | null) {
    this.#set({ current: value });
  }
  set user(value: BarUser | null) {
    this.#set({ user: value });
  }
  set unread(value: number | null | undefined) {
    this.#set({ unread: value || 0 });
  }
  set language(value: string | null | undefined) {
    this.#set({ language: value || "en" });
  }
  set languages(value: BarLanguage[] | null | undefined) {
    this.#set({ languages: value ?? [] });
  }
  set theme(value: Theme | undefined) {
    this.#set({ theme: value ?? null });
  }
  set offline(value: boolean) {
    this.#set({ offline: Boolean(value) });
  }
  set signedIn(value: boolean) {
    this.#set({ signedIn: Boolean(value) });
  }
  set hasSettings(value: boolean) {
    this.#set({ hasSettings: Boolean(value) });
  }
  set hasHelp(value: boolean) {
    this.#set({ hasHelp: Boolean(value) });
  }
  set hasInvite(value: boolean) {
    this.#set({ hasInvite: Boolean(value) });
  }
  set zoom(value: number | null | undefined) {
    this.#set({ zoom: value ?? null });
  }
  set notice(value: BarNotice | null | undefined) {
    this.#set({ notice: value ?? null });
  }
  set labels(value: Partial<Labels> | null | undefined) {
    this.#set({ labels: { ...DEFAULT_LABELS, ...(value ?? {}) } });
  }

  connectedCallback() {
    this.#dark?.addEventListener("change", this.#onSchemeChange);
    this.ownerDocument.addEventListener("mousedown", this.#onPress, true);
    this.ownerDocument.addEventListener("keydown", this.#onKey, true);
    const view = this.ownerDocument.defaultView;
    for (const name of RELEASES) view?.addEventListener(name, this.#onRelease, true);
    // Not in the capture phase: there the blurs of elements would count as well.
    view?.addEventListener("blur", this.#onRelease);
    if (typeof ResizeObserver === "function") {
      this.#resize ??= new ResizeObserver(() => this.#fit());
      this.#resize.observe(this);
    }
    this.#render();
  }

  disconnectedCallback() {
    this.#resize?.disconnect();
    this.#dark?.removeEventListener("change", this.#onSchemeChange);
    this.ownerDocument.removeEventListener("mousedown", this.#onPress, true);
    this.ownerDocument.removeEventListener("keydown", this.#onKey, true);
    const view = this.ownerDocument.defaultView;
    for (const name of RELEASES) view?.removeEventListener(name, this.#onRelease, true);
    view?.removeEventListener("blur", this.#onRelease);
  }

  choose(menu: string, id: string, newTab = false) {
    this.close();
    const m = this.#model;
    switch (menu) {
      case "apps":
        if (id !== m.current || newTab) this.#emit("switch", { id, newTab });
        break;
      case "language":
        if (id !== m.language) this.#emit("language", { code: id });
        break;
      case "theme": {
        const value = id === "light" || id === "dark" ? id : null;
        if (value !== m.theme) this.#emit("theme", { value });
        break;
      }
      case "user":
        if (USER_EVENTS.has(id)) this.#emit(id);
        break;
      case "more":
        if (BUTTON_EVENTS.has(id)) this.#emit(id);
        break;
    }
  }

  close() {
    if (this.#open === null) return;
    this.#open = null;
    this.#render();
  }

  #set(patch: Partial<BarModel>) {
    Object.assign(this.#model, patch);
    this.#render();
  }

  #emit(name: string, detail: unknown = null) {
    this.dispatchEvent(
      new CustomEvent(`corvane-bar:${name}`, { detail, bubbles: true, composed: true }),
    );
  }

  #onSchemeChange = () => this.#render();

  #onPress = (event: Event) => {
    if (this.#open !== null && !event.composedPath().includes(this)) this.close();
  };

  // The click follows the release in the same task, so the held render waits one more.
  #onRelease = () => {
    if (!this.#held) return;
    this.#held = false;
    if (this.#stale) setTimeout(() => this.#stale && this.#render(), 0);
  };

  #onKey = (event: KeyboardEvent) => {
    if (this.#open !== null && event.key === "Escape") this.close();
  };

  #onClick(event: MouseEvent) {
    const target = event
      .composedPath()
      .find(
        (node): node is HTMLElement =>
          node instanceof HTMLElement &&
          (node.hasAttribute("data-action") || node.hasAttribute("data-entry")),
      );
    if (!target) return;

    const entry = target.getAttribute("data-entry");
    if (entry !== null) {
      if ((target as HTMLButtonElement).disabled) return;
      const newTab = event.ctrlKey || event.metaKey || event.button === 1;
      this.choose(target.getAttribute("data-menu") ?? "", entry, newTab);
      return;
    }

    const action = target.getAttribute("data-action") ?? "";
    if (BUTTON_EVENTS.has(action)) {
      this.close();
      this.#emit(action);
    } else if (MENUS.has(action)) {
      this.#toggleMenu(action as MenuName, target);
    }
  }

  #toggleMenu(menu: MenuName, button: HTMLElement) {
    if (this.#model.mode === "desktop") {
      const rect = button.getBoundingClientRect();
      const detail: MenuEventDetail = {
        menu,
        items: menuEntries(this.#model, menu, this.#moved),
        x: menu === "user" ? rect.right : rect.left,
        y: rect.bottom + 2,
      };
      this.#emit("menu", detail);
      return;
    }
    this.#open = this.#open === menu ? null : menu;
    this.#render();
  }

  #menuAttrs(menu: MenuName) {
    return `aria-haspopup="menu" aria-expanded="${this.#open === menu}"`;
  }

  #barHtml() {
    const m = this.#model;
    const L = m.labels;
    const name = currentName(m);
    const parts = [`<div class="brand">${logoMark}${wordmark}</div>`];

    if (m.signedIn && m.apps.length > 0) {
      const badge =
        m.unread > 0 && m.current !== "messaging"
          ? `<span class="badge">${esc(unreadText(m.unread))}</span>`
          : "";
      parts.push(
        `<button class="switcher" data-action="apps" title="${esc(L.switchApp)}" ${this.#menuAttrs("apps")}>` +
          `<span class="name">${esc(name)}</span>${badge}${chevron}</button>`,
      );
    }
    if (m.signedIn && m.hasSettings) {
      const title = esc(fill(L.appSettings, { app: name }));
      parts.push(
        `<button class="tool" data-action="settings" title="${title}">${gearIcon}</button>`,
      );
    }
    if (m.signedIn && m.hasHelp) {
      const title = esc(fill(L.appHelp, { app: name }));
      parts.push(
        `<button class="tool" data-action="help" title="${title}" aria-label="${title}">${helpIcon}</button>`,
      );
    }
    parts.push('<div class="spacer"></div>');
    if (m.notice) {
      const title = esc(m.notice.title || m.notice.label);
      parts.push(
        `<button class="notice" data-action="notice" title="${title}">${esc(m.notice.label)}</button>`,
      );
    }
    if (m.offline) parts.push(`<span class="offline">${esc(L.offline)}</span>`);
    if (showsZoom(m)) {
      parts.push(
        `<button class="tool zoom" data-action="zoom-reset" title="${esc(L.zoomReset)}">` +
          `${esc(zoomText(m.zoom as number))}</button>`,
      );
    }
    if (m.signedIn && m.hasInvite) {
      parts.push(`<button class="invite" data-action="invite">${esc(L.invite)}</button>`);
    }
    if (m.languages.length > 1) {
      parts.push(
        `<button class="tool" data-action="language" title="${esc(L.language)}" ${this.#menuAttrs("language")}>` +
          `${globeIcon}<span class="text">${esc(m.language.toUpperCase())}</span></button>`,
      );
    }
    parts.push(
      `<button class="tool more" data-action="more" title="${esc(L.more)}" aria-label="${esc(L.more)}" hidden ${this.#menuAttrs("more")}>` +
        `${moreIcon}</button>`,
    );
    const themeIcon = m.theme === "dark" ? moonIcon : m.theme === "light" ? sunIcon : systemIcon;
    parts.push(
      `<button class="tool" data-action="theme" title="${esc(L.appearance)}" ${this.#menuAttrs("theme")}>` +
        `${themeIcon}</button>`,
    );
    if (m.signedIn) {
      const email = m.user?.email;
      const title = email ? ` title="${esc(email)}"` : "";
      const avatar = m.user?.avatarUrl
        ? `<img src="${esc(m.user.avatarUrl)}" alt="">`
        : esc(initials(m.user));
      parts.push(
        `<button class="user" data-action="user"${title} ${this.#menuAttrs("user")}>` +
          `<span class="avatar">${avatar}</span>${chevron}</button>`,
      );
    }
    return `<div class="bar" part="bar">${parts.join("")}</div>`;
  }

  #menuHtml(menu: MenuName) {
    const checkable = menu !== "user" && menu !== "more";
    const entries = menuEntries(this.#model, menu, this.#moved).map((entry) => {
      if (entry.separator) return '<div class="sep" role="separator"></div>';
      const role = checkable
        ? `role="menuitemradio" aria-checked="${Boolean(entry.checked)}"`
        : 'role="menuitem"';
      const tick = checkable ? `<span class="tick">${entry.checked ? "✓" : ""}</span>` : "";
      return (
        `<button class="entry" ${role} data-menu="${menu}" data-entry="${esc(entry.id)}"` +
        `${entry.disabled ? " disabled" : ""}>${tick}<span class="label">${esc(entry.label)}</span></button>`
      );
    });
    return `<div class="menu" role="menu">${entries.join("")}</div>`;
  }

  #render() {
    if (this.#held) {
      this.#stale = true;
      return;
    }
    this.#stale = false;
    const scheme = colourScheme(this.#model.theme, this.#dark?.matches ?? false);
    if (this.getAttribute("scheme") !== scheme) this.setAttribute("scheme", scheme);

    // The whole content is replaced, so keep keyboard focus on the same control.
    const active = this.#root.activeElement;
    const focusAttr = ["data-entry", "data-action"].find((attr) => active?.hasAttribute(attr));
    const focusValue = focusAttr ? active?.getAttribute(focusAttr) : null;

    this.#root.innerHTML = `<style>${barStyle}</style>${this.#barHtml()}`;
    this.#fit();
    // After the fit: what the "more" menu holds depends on it.
    const open = this.#open;
    if (open) {
      const menu = document.createElement("template");
      menu.innerHTML = this.#menuHtml(open);
      this.#root.append(menu.content);
      this.#placeMenu(open);
    }
    if (focusAttr) {
      const again = Array.from(this.#root.querySelectorAll<HTMLElement>(`[${focusAttr}]`)).find(
        (element) => element.getAttribute(focusAttr) === focusValue,
      );
      again?.focus();
    }
  }

  // Nothing in the bar may overlap, be cut or scroll: while its items are wider than the
  // bar, first the wordmark goes, then the rest of the narrow layout applies, then tighter
  // spacing, then the movable buttons one by one into the "more" menu. Measured, because
  // the fonts and labels are not known here.
  #fit() {
    const bar = this.#root.querySelector<HTMLElement>(".bar");
    const more = this.#root.querySelector<HTMLElement>('[data-action="more"]');
    if (!bar || !more) return;
    bar.classList.remove("plain", "narrow", "compact");
    more.hidden = true;
    const movable = MOVABLE.flatMap((action) => {
      const button = bar.querySelector<HTMLElement>(`[data-action="${action}"]`);
      if (button) button.hidden = false;
      return button ? [{ action, button }] : [];
    });
    const moved: string[] = [];
    const fits = () => bar.scrollWidth <= bar.clientWidth;
    if (!fits()) bar.classList.add("plain");
    if (!fits()) bar.classList.add("narrow");
    if (!fits()) bar.classList.add("compact");
    if (!fits() && movable.length > 0) {
      more.hidden = false;
      for (const { action, button } of movable) {
        button.hidden = true;
        moved.push(action);
        if (fits()) break;
      }
      // A later, wider button may have made room for an earlier one.
      for (const { action, button } of movable.slice(0, moved.length - 1)) {
        button.hidden = false;
        if (fits()) moved.splice(moved.indexOf(action), 1);
        else button.hidden = true;
      }
    }
    const changed = moved.join() !== this.#moved.join();
    this.#moved = moved;
    // An open "more" menu lists what no longer fits; when that changed, it closes.
    if (changed && this.#open === "more") {
      this.#open = null;
      this.#root.querySelector(".menu")?.remove();
      more.setAttribute("aria-expanded", "false");
    }
  }

  #placeMenu(menu: MenuName) {
    const box = this.#root.querySelector<HTMLElement>(".menu");
    const button = this.#root.querySelector<HTMLElement>(`[data-action="${menu}"]`);
    if (!box) return;
    if (!button) {
      // Its button is gone (signed out meanwhile); nothing to hang the menu from.
      box.remove();
      return;
    }
    const rect = button.getBoundingClientRect();
    box.style.top = `${rect.bottom + 4}px`;
    // The user and more buttons sit at the right end: their menus open to the left.
    if (menu === "user" || menu === "more")
      box.style.right = `${Math.max(4, window.innerWidth - rect.right)}px`;
    else box.style.left = `${rect.left}px`;
  }
}

export function defineCorvaneBar() {
  if (!customElements.get("corvane-bar")) customElements.define("corvane-bar", CorvaneBar);
}

defineCorvaneBar();

declare global {
  interface HTMLElementTagNameMap {
    "corvane-bar": CorvaneBar;
  }
}
