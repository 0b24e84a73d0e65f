#include "app/update/check.hpp"

#include <filesystem>

#include "app/update/state.hpp"
#include "app/update/updater.hpp"
#include "fw/fatal.hpp"
#include "os/files.hpp"

namespace corvane::updater {

namespace {

void write_marker(const fw::App& app, const std::string& version) {
  auto marker = pending_update_marker(app);
  if (!marker) return;
  std::error_code ec;
  std::filesystem::create_directories(marker->parent_path(), ec);
  (void)os::replace_file(*marker, version);
}

void remove_marker(const fw::App& app) {
  std::error_code ec;
  if (auto marker = pending_update_marker(app)) std::filesystem::remove(*marker, ec);
}

// Asks the server and, for a version that does not wait yet, downloads it.
CheckOutcome check_and_download(const fw::App& app) {
  auto updater = updater_plugin(app).updater(app);
  if (!updater) return fw::err(updater.error());
  auto found = updater->check();
  if (!found) return fw::err(found.error());
  if (!*found) return std::optional<std::string>();
  fw::plugins::UpdateRecord update = std::move(**found);
  std::string version = update.version;
  if (downloaded_version(app) == version) {
    write_marker(app, version);
    // An install that took the pair meanwhile has already removed the marker.
    if (downloaded_version(app) != version) remove_marker(app);
    return version;
  }
  auto bytes = updater->download(update);
  if (!bytes) return fw::err(bytes.error());
  // The marker goes first: an install can take the pair as soon as it is in,
  // and its removal of the marker must come after this write.
  write_marker(app, version);
  auto& updates = updates_state(app);
  {
    std::lock_guard g(updates.mutex);
    updates.downloaded = Downloaded{std::move(update), std::move(*bytes)};
  }
  return version;
}

}  // namespace

CheckOutcome check_for_update(const fw::App& app) {
  auto& updates = updates_state(app);
  // It blocks for the whole download: never where others wait for the thread.
  if (app.on_loop_thread() || app.runtime().on_worker())
    fw::fatal("an update check must run on a plain thread of its own");
  if (updates.checking.exchange(true)) return downloaded_version(app);
  CheckOutcome outcome = check_and_download(app);
  updates.checking = false;
  if (outcome && *outcome) (void)app.emit_to("main", "update-ready", **outcome);
  return outcome;
}

}  // namespace corvane::updater
