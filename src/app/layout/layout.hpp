#pragma once

#include <optional>
#include <string>

#include "fw/locked.hpp"

namespace corvane {

// Where child views go in the main window. Held inside a mutex (`LayoutState`);
// the window-event handler holds it while it re-places views on the loop
// thread, so no holder may wait for the loop.
struct Layout {
  double top = 44.0;                  // logical y where module views begin
  std::optional<std::string> module;  // the module last shown
  bool fullscreen = false;
};

using LayoutState = fw::Locked<Layout>;

}  // namespace corvane
