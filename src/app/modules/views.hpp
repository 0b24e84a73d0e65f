#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fw/app.hpp"

// The module views below the shell page's bar and the `Layout` they share
// with the window-event handler. The commands here run as tasks on the run
// time's workers: requests that answer a value (scale factor, inner size, a
// new view) wait for the loop, the others are posted. They hold the Layout
// lock only to read or write it, never across a request. Module names, `top`
// and paths come from the page and are untrusted.
namespace corvane::modules {

// The start address of `module`: the messaging or viewer site's root, or for
// photos the agent's page with its port and secret (fatal while the Engine is
// not registered); none for any other name. Any thread.
std::optional<std::string> module_url(const fw::App& app, std::string_view module);

// open_module (`module`, `top`): creates or shows the module's view below
// `top` (at 0 while photos is full screen), hides the other module views and
// the sign-in view, and records the module and `top` in Layout. Opening
// another module leaves full screen and tells the photos page so.
void open_module(const fw::App& app, fw::Invoke& invoke);

// hide_modules: hides every module view and clears the current module; full
// screen is left as it is.
void hide_modules(const fw::App& app, fw::Invoke& invoke);

// reload_module (`module`): loads the start address again in an open view
// (for photos with the current port and secret) after forgetting its ready
// mark; null when the view isn't open.
void reload_module(const fw::App& app, fw::Invoke& invoke);

// module_go (`module`, `path`): moves an open view to a path of its own site
// without a page load, through the history API and a popstate event.
void module_go(const fw::App& app, fw::Invoke& invoke);

// module_fullscreen (`on`), from the photos view only: the window enters or
// leaves full screen and the view covers the whole window or returns below
// `top`. Layout changes first, so the resize events find the new state.
void module_fullscreen(const fw::App& app, fw::Invoke& invoke);

}  // namespace corvane::modules
