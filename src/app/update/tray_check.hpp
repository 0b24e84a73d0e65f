#pragma once

#include "fw/app.hpp"

namespace corvane::updater {

// The tray's "Check for updates": one check_for_update; a failure is logged
// ("[update] " and the error). Runs on the plain thread that the tray handler
// starts for each choice of the item, and blocks it for the whole check.
void check_updates_now(const fw::App& app);

}  // namespace corvane::updater
