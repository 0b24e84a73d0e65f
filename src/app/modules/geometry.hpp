#pragma once

#include "fw/result.hpp"
#include "fw/types.hpp"
#include "fw/webview.hpp"
#include "fw/window.hpp"

// Where a child view goes in its window.
namespace corvane::modules {

// A window's client area in logical pixels.
struct LogicalArea {
  double width = 0;
  double height = 0;
};

struct Bounds {
  fw::LogicalPosition position;
  fw::LogicalSize size;
};

// The physical client area divided by the scale factor. Pure.
LogicalArea logical_area(double scale_factor, fw::PhysicalSize inner);

// A view placed at `y`: at (0, y), the area's width, the height below y
// (never negative). Pure.
Bounds below(const LogicalArea& area, double y);

// Asks the window for its scale factor, then its inner size; the first failed
// request answers its error text. Waits for the loop when called elsewhere.
fw::Result<LogicalArea> window_area(fw::Window& window);

// Moves, then resizes the view; the first failed request answers its text and
// the resize is not asked for.
fw::Status place(fw::Webview& view, const Bounds& bounds);
// Asks for both whatever becomes of either.
void place_ignoring_errors(fw::Webview& view, const Bounds& bounds);

}  // namespace corvane::modules
