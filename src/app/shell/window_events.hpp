#pragma once

#include "fw/app.hpp"

namespace corvane::shell {

// The program's one window-event handler, for every window; loop thread.
// A resize or a change of scale factor re-places the sign-in view "auth" at
// `top` and the current module's view at `top` (at 0 while full screen),
// holding the Layout lock throughout, which is safe because the window's
// answers come at once on the loop. A missing Layout is fatal.
void on_window_event(const fw::App& app, fw::Window& window, fw::WindowEvent& event);

}  // namespace corvane::shell
