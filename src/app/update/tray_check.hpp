#pragma once

#include <string_view>

#include "fw/app.hpp"
#include "fw/types.hpp"

namespace corvane::updater {

// The tray's "Check for updates": one check_for_update, then a notice that it
// failed (the error is logged, "[update] ") or that the program is up to date,
// or the dialog that offers the version found; "Update now" goes on to
// confirm_install. Runs on the plain thread that the tray handler starts for
// each choice of the item; blocks it for the check and the dialog, and for
// good after a successful install (the program restarts).
void check_updates_now(const fw::App& app);

// The dialog that offers `version` to a user who runs `current`. Pure.
fw::MessageDialog offer_dialog(std::string_view version, std::string_view current);

}  // namespace corvane::updater
