#pragma once

#include <optional>
#include <string>

#include "fw/app.hpp"

namespace corvane::updater {

// What a check ended with: an error text (the updater's own words), no update
// (none), or the version whose verified package now waits in Updates.
using CheckOutcome = fw::Result<std::optional<std::string>>;

// The one conversation with the update server. Only one check talks to it at a
// time: a call while another runs answers the waiting version at once. A new
// version's package is downloaded and verified unless that version already
// waits; every check that ends with a version writes the pending marker and
// tells the main view ("update-ready"). Blocks the calling thread for the
// whole check and download: plain threads only, never the loop thread or a
// task. Holds the Updates mutex only to read or replace the waiting pair.
CheckOutcome check_for_update(const fw::App& app);

}  // namespace corvane::updater
