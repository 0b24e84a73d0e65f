#pragma once

#include <string>

#include "fw/app.hpp"

namespace corvane::shell {

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltip = "Corvane";

// Builds the tray icon `main`: the default window icon (none when the build
// has none), the tooltip "Corvane", the items show / updates / quit and the
// two handlers. Loop thread (the setup hook); an error when the menu or the
// icon cannot be made.
fw::Status build_tray(const fw::App& app);

// Loop thread. `show` brings the window up, `quit` quits; other ids are
// ignored.
void on_tray_menu(const fw::App& app, const std::string& item_id);
// Loop thread. A left click, reported on release, brings the window up;
// every other event is ignored.
void on_tray_icon_event(const fw::App& app, fw::Tray& tray, const fw::TrayIconEvent& event);

// Puts `text` into the tray icon's tooltip. Any thread, never waits;
// nothing happens before the tray exists.
void set_tray_tooltip(const fw::App& app, std::string text);

}  // namespace corvane::shell
