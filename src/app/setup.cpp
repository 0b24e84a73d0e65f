#include "app/setup.hpp"

#include <algorithm>

#include "app/auth/restore.hpp"
#include "app/engine/state.hpp"
#include "app/grants.hpp"
#include "app/notify/toast_identity.hpp"
#include "app/settings/store.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/tray.hpp"
#include "app/update/loop.hpp"

namespace corvane {

namespace {

// Both grants name the agent's origin, so the port must be final here.
fw::Status add_run_time_grants(const fw::App& app) {
  std::string origin = engine::agent_origin(app.state<engine::Engine>());
  if (auto added = app.add_capability(page_zoom_capability(origin)); !added) return added;
  return app.add_capability(media_manager_capability(origin));
}

}  // namespace

bool started_hidden(const std::vector<std::string>& args) {
  return std::ranges::find(args, "--hidden") != args.end();
}

fw::Status setup(const fw::App& app) {
  // The stored theme reaches the window before it is first shown.
  settings::load_settings(app);
  engine::create_engine(app);
  updater::start_background_start(app);
  if (auto granted = add_run_time_grants(app); !granted) return granted;
  if (auto tray = shell::build_tray(app); !tray) return tray;
  notifications::register_toast_identity(app);
  if (!started_hidden(app.args())) shell::show_main_window(app);
  // Runs beside the page's first paint; nothing waits for it.
  app.runtime().spawn([app] { auth::restore_sign_in(app); });
  return fw::ok();
}

}  // namespace corvane
