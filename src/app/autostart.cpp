/*
 * Puts a thin layer over the autostart plug-in: two functions for callers inside the program, and
 * two command bodies built on them that answer the page. Nothing is cached here, so each reading
 * goes to the plug-in again.
 */
#include "app/autostart.hpp"

#include "app/commands/args.hpp"
#include "fw/fatal.hpp"
#include "fw/plugins/autostart.hpp"

namespace corvane {

namespace {

fw::plugins::Autostart& plugin(const fw::App& app) {
  auto found = app.plugin<fw::plugins::Autostart>();
  if (!found) fw::fatal("state not managed for the type `fw::plugins::Autostart`");
  return *found;
}

void answer(fw::Invoke& invoke, const fw::Result<bool>& state) {
  if (state)
    invoke.resolver.resolve(*state);
  else
    invoke.resolver.reject(state.error());
}

}  // namespace

fw::Result<bool> launch_at_login(const fw::App& app) {
  return plugin(app).is_enabled();
}

fw::Status set_launch_at_login(const fw::App& app, bool on) {
  return on ? plugin(app).enable() : plugin(app).disable();
}

void get_autostart(const fw::App& app, fw::Invoke& invoke) {
  answer(invoke, launch_at_login(app));
}

void set_autostart(const fw::App& app, fw::Invoke& invoke) {
  auto enabled = args::boolean(invoke.request.args, "enabled", "set_autostart");
  if (!enabled) return invoke.resolver.reject(enabled.error());
  // The result is tested before the answer below, so a failed switch rejects with its own error
  // and the state is not read.
  if (auto set = set_launch_at_login(app, *enabled); !set)
    return invoke.resolver.reject(set.error());
  answer(invoke, launch_at_login(app));
}

}  // namespace corvane
