/*
 * Turns a window's physical client size into logical bounds for a child view and applies them. The
 * usual path is window_area, then below, then one of the two place functions.
 */
#include "app/modules/geometry.hpp"

#include <algorithm>

namespace corvane::modules {

// At a scale of 1.5, 1200 by 900 physical pixels give 800 by 600.
LogicalArea logical_area(double scale_factor, fw::PhysicalSize inner) {
  return {inner.width / scale_factor, inner.height / scale_factor};
}

// With a height of 600, a y of 44 leaves 556 and a y of 700 leaves 0.
Bounds below(const LogicalArea& area, double y) {
  return {{0, y}, {area.width, std::max(area.height - y, 0.0)}};
}

fw::Result<LogicalArea> window_area(fw::Window& window) {
  auto scale = window.scale_factor();
  if (!scale) return fw::err(scale.error());
  auto inner = window.inner_size();
  if (!inner) return fw::err(inner.error());
  return logical_area(*scale, *inner);
}

fw::Status place(fw::Webview& view, const Bounds& bounds) {
  if (auto moved = view.set_position(bounds.position); !moved) return moved;
  return view.set_size(bounds.size);
}

void place_ignoring_errors(fw::Webview& view, const Bounds& bounds) {
  (void)view.set_position(bounds.position);
  (void)view.set_size(bounds.size);
}

}  // namespace corvane::modules
