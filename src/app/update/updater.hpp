#pragma once

#include "fw/app.hpp"
#include "fw/plugins/updater.hpp"

namespace corvane::updater {

// The registered updater plug-in; fatal when it is missing. Any thread.
fw::plugins::Updater& updater_plugin(const fw::App& app);

// The plug-in as the program registers it: plain http to the loopback
// stand-ins only in the dev profile.
std::shared_ptr<fw::plugins::Updater> make_updater_plugin();

}  // namespace corvane::updater
