#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/plugins/update_record.hpp"

namespace corvane::updater {

// A verified package waiting to be installed.
struct Downloaded {
  fw::plugins::UpdateRecord update;
  std::string bytes;  // verified against the configured public key
};

// At most one waiting download. `downloaded`'s mutex is held only to copy the
// version or move the pair, never with another lock; the two flags let only
// one install and one check run at a time and are never touched under it.
struct Updates {
  std::mutex mutex;
  std::optional<Downloaded> downloaded;
  std::atomic<bool> installing{false};
  std::atomic<bool> checking{false};
};

// Required look-up: fatal when absent. Any thread.
Updates& updates_state(const fw::App& app);

// The roaming data folder's "update-pending", or none when it can't be resolved.
std::optional<std::filesystem::path> pending_update_marker(const fw::App& app);

// The version of the waiting download, if any; takes the mutex only to copy
// it. Any thread.
std::optional<std::string> downloaded_version(const fw::App& app);

// Command update_ready (sync, loop thread): the waiting version or null;
// never rejects.
void update_ready(const fw::App& app, fw::Invoke& invoke);

}  // namespace corvane::updater
