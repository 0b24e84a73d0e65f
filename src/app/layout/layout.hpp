#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw/app.hpp"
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

// Optional look-up: null while no Layout is registered; each caller decides
// what that means. Any thread.
inline std::shared_ptr<LayoutState> layout_state(const fw::App& app) {
  return app.try_state<LayoutState>();
}

}  // namespace corvane
