#pragma once

#include <string_view>

namespace corvane::auth {

inline constexpr std::string_view CLIENT_ID = "corvane-desktop";
// Nothing listens here: the sign-in view catches the address before it loads.
inline constexpr std::string_view REDIRECT_URI = "http://127.0.0.1/corvane-desktop/callback";
inline constexpr std::string_view SCOPE = "openid profile email offline_access";
inline constexpr std::string_view AUTH_VIEW = "auth";
inline constexpr std::string_view DESKTOP_MARKER_SCRIPT = "window.__CORVANE_DESKTOP__ = true;";

}  // namespace corvane::auth
