#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/locked.hpp"

namespace corvane::settings {

// The user's settings; copied whenever it leaves its lock.
struct Settings {
  std::optional<std::string> language;
  std::optional<std::string> theme;  // "dark", "light"; anything else follows the system
  // Module name to level. A step that reaches 1 removes the entry; levels read
  // from the file are kept as they are.
  std::map<std::string, double> zoom;
  std::optional<bool> media_manager;  // unset: the agent's device file decides
  bool operator==(const Settings&) const = default;
};

// The settings and the module views' readiness. Three parts, each behind its
// own mutex, never two of them held together; hold one only to read, change
// or copy it. Any thread.
struct State {
  fw::Locked<Settings> settings;
  // Modules whose page reported ready since its view was made or reloaded.
  fw::Locked<std::set<std::string>> ready_modules;
  // Per module, the commands waiting for its page, oldest first.
  fw::Locked<std::map<std::string, std::vector<nlohmann::json>>> pending_commands;

  // Serializes saves: held from before the copy of `settings` is taken to the
  // end of its write, so the file always ends up with the copy taken last.
  // Lock order: `save` before `settings`. Its holders never wait for the loop.
  std::mutex save;
};

// Required look-up: fatal when absent (it is registered before the loop).
State& settings_state(const fw::App& app);

}  // namespace corvane::settings
