#pragma once

#include "fw/app.hpp"

namespace corvane {

// Whether the start-at-log-in entry exists (and is not switched off), or the
// plug-in's error text. Any thread; blocks on the disk.
fw::Result<bool> launch_at_login(const fw::App& app);
// Adds (on) or removes (off) the entry; the plug-in's error text on failure.
fw::Status set_launch_at_login(const fw::App& app, bool on);

// Commands, on the loop thread. get_autostart: no arguments, answers the
// state. set_autostart {enabled: boolean from the page}: switches, then
// answers the state read back.
void get_autostart(const fw::App& app, fw::Invoke& invoke);
void set_autostart(const fw::App& app, fw::Invoke& invoke);

}  // namespace corvane
