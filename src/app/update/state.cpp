/*
 * Tells which update is waiting: the package in memory, behind the Updates mutex, and the path of
 * the marker that outlasts the process.
 */
#include "app/update/state.hpp"

namespace corvane::updater {

Updates& updates_state(const fw::App& app) {
  return app.state<Updates>();
}

std::optional<std::filesystem::path> pending_update_marker(const fw::App& app) {
  auto dir = app.paths().app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "update-pending";
}

std::optional<std::string> downloaded_version(const fw::App& app) {
  auto& updates = updates_state(app);
  std::lock_guard g(updates.mutex);
  if (!updates.downloaded) return std::nullopt;
  // Copied while the lock is held, because an install can take the pair once it is released.
  return updates.downloaded->update.version;
}

void update_ready(const fw::App& app, fw::Invoke& invoke) {
  auto version = downloaded_version(app);
  invoke.resolver.resolve(version ? nlohmann::json(*version) : nlohmann::json(nullptr));
}

}  // namespace corvane::updater
