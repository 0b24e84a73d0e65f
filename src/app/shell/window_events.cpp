/*
 * Keeps the child views fitted to their window and turns closing the main window into hiding or
 * minimising it. A resize or scale change reads the layout under its lock and places the sign-in
 * view and the current module's view again, where they exist. A close goes to close_to_tray, whose
 * answer decides whether the notice is shown.
 */
#include "app/shell/window_events.hpp"

#include "app/layout/layout.hpp"
#include "app/modules/geometry.hpp"
#include "app/modules/names.hpp"
#include "app/notify/notices.hpp"
#include "app/shell/close_to_tray.hpp"
#include "fw/fatal.hpp"
#include "fw/state.hpp"

namespace corvane::shell {

namespace {

// The size that a scale-factor event carries is not used: the window is
// asked again for each view.
void place_below(fw::Window& window, fw::Webview& view, double y) {
  auto area = modules::window_area(window);
  // Without an area the view keeps its present place.
  if (!area) return;
  modules::place_ignoring_errors(view, modules::below(*area, y));
}

void replace_child_views(const fw::App& app, fw::Window& window) {
  auto state = layout_state(app);
  if (!state)
    fw::fatal("state not managed for the type `" + fw::type_name(typeid(LayoutState)) + "`");
  auto layout = state->lock();
  if (auto auth = app.webview("auth")) place_below(window, *auth, layout->top);
  if (layout->module) {
    if (auto view = app.webview(modules::view_label(*layout->module)))
      place_below(window, *view, layout->fullscreen ? 0 : layout->top);
  }
}

}  // namespace

void on_window_event(const fw::App& app, fw::Window& window, fw::WindowEvent& event) {
  switch (event.kind) {
    case fw::WindowEvent::Kind::Resized:
    case fw::WindowEvent::Kind::ScaleFactorChanged:
      replace_child_views(app, window);
      break;
    case fw::WindowEvent::Kind::CloseRequested:
      // The label is tested first: close_to_tray prevents the close, which must not happen to
      // other windows.
      if (window.label() == "main" && close_to_tray(app, window, event))
        notifications::notify(app, kClosedToTrayTitle, kClosedToTrayBody);
      break;
  }
}

}  // namespace corvane::shell
