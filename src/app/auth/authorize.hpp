#pragma once

#include <string>
#include <string_view>

#include "app/auth/state.hpp"
#include "fw/app.hpp"
#include "os/form.hpp"

namespace corvane::auth {

// The authorize address for `base` (no trailing slash) with its seven query
// pairs in their fixed order. Pure.
std::string authorize_url(std::string_view base, std::string_view state,
                          std::string_view code_verifier);
// Unpadded base64url of the SHA-256 of the verifier's bytes. Pure.
std::string code_challenge(std::string_view code_verifier);

// A fresh verifier (43 characters) and state (22), remembered in `Auth` as
// the pending authorization, then the authorize page in the sign-in view.
// Worker threads; waits for the view's creation on the loop.
fw::Status begin_authorization(const fw::App& app, double top);

// Creates the sign-in view (no bridge, only the marker script) or points it
// at `url`, below `top`; hides the module views. Worker threads.
fw::Status show_auth_view(const fw::App& app, const std::string& url, double top);

// The sign-in view's navigation handler (loop thread; every frame). Never
// lets the redirect address load; starts tasks, never waits for them.
bool on_auth_navigation(const fw::App& app, std::string_view url);
// The sign-in view's own load of `url` was refused by the handler: when it
// is the redirect, the authorization is finished from its query. Loop thread.
void on_auth_top_frame_refused(const fw::App& app, std::string_view url);

// Judges the redirect's query and exchanges the code; stores the message of
// a failure in `Auth`; closes the sign-in view; emits "auth-changed". A task.
void finish_authorization(const fw::App& app, const os::FormPairs& query);

// Command sign_in (task): argument `top` (number; untrusted). Clears the
// browsing data first when no account is present.
void sign_in(const fw::App& app, fw::Invoke& invoke);

}  // namespace corvane::auth
