#pragma once

#include "fw/app.hpp"

namespace corvane::auth {

// Command sign_out (task): argument `top` (number; untrusted). Online it
// shows the account server's logout page and ends when that page reaches the
// login page or after 15 seconds; offline, or when the logout page cannot be
// shown, it ends at once on this side.
void sign_out(const fw::App& app, fw::Invoke& invoke);

// Command hide_auth (task, no arguments): hides the sign-in view.
void hide_auth(const fw::App& app, fw::Invoke& invoke);

// Ends a sign-out under way (nothing without one): clears the browsing data,
// closes the sign-in view, forgets the stored sign-in, emits "auth-changed".
// Safe to run twice. Worker threads (waits for the loop).
void clear_sign_in(const fw::App& app);

// Forgets the module views' ready marks, clears the browsing data that all
// views share (waiting for it), closes the module views and emits
// "modules-closed". Worker threads (waits for the loop).
void clear_browser_storage(const fw::App& app);

}  // namespace corvane::auth
