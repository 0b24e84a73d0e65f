/*
 * Gives the update code its access to the updater plug-in, and builds that plug-in for
 * registration.
 */
#include "app/update/updater.hpp"

#include "fw/fatal.hpp"

namespace corvane::updater {

fw::plugins::Updater& updater_plugin(const fw::App& app) {
  auto plugin = app.plugin<fw::plugins::Updater>();
  // Ends the process here, so callers can use the reference without a check.
  if (!plugin) fw::fatal("the updater plug-in is not registered");
  return *plugin;
}

std::shared_ptr<fw::plugins::Updater> make_updater_plugin() {
  fw::plugins::UpdaterOptions options;
  options.allow_loopback_http = CORVANE_DEV_PROFILE;
  return fw::plugins::make_updater(std::move(options));
}

}  // namespace corvane::updater
