#pragma once

#include "fw/app.hpp"

namespace corvane::shell {

inline constexpr const char* kClosedToTrayMarker = "closed-to-tray-once";
inline constexpr const char* kClosedToTrayTitle = "Corvane keeps running";
inline constexpr const char* kClosedToTrayBody =
    "Messages keep coming in the background. Open Corvane from its tray icon; quit from its menu.";

// A close request of the window `main`, loop thread: the close is prevented
// and the window hidden, or minimised when the desktop has no tray host (so
// the user keeps a way back). Answers whether the one-time notice is due.
bool close_to_tray(const fw::App& app, fw::Window& window, fw::WindowEvent& event);

// Whether the close-to-tray notice is due: not when the data folder cannot
// be resolved or something already exists at the marker path; otherwise the
// marker holding "1" is written (its failure ignored, so an unwritable folder
// gives the notice again next time) and the notice is due. Any thread.
bool closed_to_tray_notice_due(const fw::App& app);

}  // namespace corvane::shell
