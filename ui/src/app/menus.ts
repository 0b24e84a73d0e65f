import type { MenuEventDetail } from "../bar/corvane-bar";
import { popupMenu, type NativeMenuItem } from "../ipc";

// The bar reports the user button's right edge; the native menu opens to its left.
const USER_MENU_SHIFT = 260;

export function nativeMenuItems(detail: Pick<MenuEventDetail, "menu" | "items">): NativeMenuItem[] {
  return detail.items.map((entry): NativeMenuItem => {
    if (entry.separator) return { kind: "separator" };
    if (entry.disabled) return { id: entry.id, label: entry.label, kind: "plain", disabled: true };
    // The user menu and the bar's "more" menu hold actions, not choices.
    if (detail.menu === "user" || detail.menu === "more") {
      return { id: entry.id, label: entry.label, kind: "plain" };
    }
    return { id: entry.id, label: entry.label, kind: "check", checked: Boolean(entry.checked) };
  });
}

export async function show_bar_menu(
  bar: { choose(menu: string, id: string): void },
  detail: MenuEventDetail,
): Promise<void> {
  const x = detail.menu === "user" ? Math.max(0, detail.x - USER_MENU_SHIFT) : detail.x;
  let chosen: string | null;
  try {
    chosen = await popupMenu(nativeMenuItems(detail), x, detail.y);
  } catch {
    return;
  }
  const entry = detail.items.find((item) => item.id === chosen);
  if (entry && !entry.separator && !entry.disabled) bar.choose(detail.menu, entry.id);
}
