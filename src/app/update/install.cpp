/*
 * Takes a waiting download through installation to a restart. The page's command and the tray's
 * check come in through confirm_install, which may put a question first; the update loop calls
 * install_downloaded_update directly. There the pair leaves Updates under the mutex, while the
 * install itself runs without the lock.
 */
#include "app/update/install.hpp"

#include <filesystem>

#include "app/engine/client.hpp"
#include "app/engine/state.hpp"
#include "app/shell/quit.hpp"
#include "app/update/state.hpp"
#include "app/update/updater.hpp"
#include "fw/fatal.hpp"
#include "fw/plugins/dialog.hpp"
#include "fw/plugins/notification.hpp"
#include "fw/restart.hpp"
#include "os/log.hpp"

namespace corvane::updater {

namespace {

fw::Status install(const fw::App& app, const Downloaded& taken) {
  auto updater = updater_plugin(app).updater(app);
  if (!updater) return fw::err(updater.error());
  return updater->install(app, taken.update, taken.bytes);
}

}  // namespace

void install_update(const fw::App& app, fw::Invoke& invoke) {
  // The lambda copies `app`, since the detached thread can outlive this call.
  shell::start_plain_thread([app] { confirm_install(app); });
  invoke.resolver.resolve(nullptr);
}

void confirm_install(const fw::App& app) {
  if (auto engine = engine::engine_state(app)) {
    // An agent that does not answer counts as not busy.
    if (auto work = engine::agent_busy_work(*engine)) {
      // Declining leaves the pair in Updates, so the update loop can still install it later.
      if (!ask_user(app, busy_install_dialog(*work))) return;
    }
  }
  install_downloaded_update(app);
}

void show_update_notice(const fw::App& app, std::string_view title, std::string_view body) {
  auto plugin = app.plugin<fw::plugins::Notification>();
  if (!plugin) fw::fatal("the notification plug-in is not registered");
  (void)plugin->notify(title, body);
}

bool ask_user(const fw::App& app, const fw::MessageDialog& dialog) {
  auto dialogs = app.plugin<fw::plugins::Dialog>();
  if (!dialogs) fw::fatal("the dialog plug-in is not registered");
  return dialogs->ask(app, dialog);
}

fw::MessageDialog busy_install_dialog(std::string_view work) {
  return {
      .kind = fw::MessageDialog::Kind::Warning,
      .title = "Media Manager is working",
      .text = std::string(work) + "\n\nUpdate anyway? It continues after Corvane starts again.",
      .accept_label = "Update now",
      .decline_label = "Later",
  };
}

void install_downloaded_update(const fw::App& app) {
  auto& updates = updates_state(app);
  // exchange answers the old value: the first of two callers gets false and goes on, the second
  // gets true and leaves.
  if (updates.installing.exchange(true)) return;
  std::optional<Downloaded> taken;
  {
    std::lock_guard g(updates.mutex);
    // A plain move would leave the optional engaged with a moved-from package; the exchange
    // empties it, so downloaded_version reports none.
    taken = std::exchange(updates.downloaded, std::nullopt);
  }
  if (!taken) {
    // Left set, the flag would turn away later installs.
    updates.installing = false;
    return;
  }
  // check_and_download writes the marker before it stores the pair, so removing it after the pair
  // is taken cannot be undone by that write.
  if (auto marker = pending_update_marker(app)) {
    std::error_code ec;
    std::filesystem::remove(*marker, ec);
  }
  auto installed = install(app, *taken);
  taken.reset();  // the package is not kept after an attempt
  // A successful install goes no further than this line; the rest handles failure.
  if (installed) fw::restart(app);
  log("update", "install: " + installed.error());
  show_update_notice(app, "Corvane couldn't update", "It tries again later.");
  updates.installing = false;
  (void)app.emit_to("main", "update-ready", nullptr);
}

}  // namespace corvane::updater
