#include "app/update/install.hpp"

#include <filesystem>

#include "app/shell/quit.hpp"
#include "app/update/state.hpp"
#include "app/update/updater.hpp"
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
  shell::start_plain_thread([app] { confirm_install(app); });
  invoke.resolver.resolve(nullptr);
}

void confirm_install(const fw::App& app) {
  install_downloaded_update(app);
}

void install_downloaded_update(const fw::App& app) {
  auto& updates = updates_state(app);
  if (updates.installing.exchange(true)) return;
  std::optional<Downloaded> taken;
  {
    std::lock_guard g(updates.mutex);
    taken = std::exchange(updates.downloaded, std::nullopt);
  }
  if (!taken) {
    updates.installing = false;
    return;
  }
  if (auto marker = pending_update_marker(app)) {
    std::error_code ec;
    std::filesystem::remove(*marker, ec);
  }
  auto installed = install(app, *taken);
  taken.reset();  // the package is not kept after an attempt
  if (installed) fw::restart(app);
  log("update", "install: " + installed.error());
  updates.installing = false;
  (void)app.emit_to("main", "update-ready", nullptr);
}

}  // namespace corvane::updater
