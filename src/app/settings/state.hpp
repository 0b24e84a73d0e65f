#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::settings {

// The user's settings; copied whenever it leaves its lock.
struct Settings {
  std::optional<std::string> language;
  std::optional<std::string> theme;  // "dark", "light"; anything else follows the system
  std::map<std::string, double> zoom;
  std::optional<bool> media_manager;
  bool operator==(const Settings&) const = default;
};

// Three parts, each behind its own mutex; never two held together.
struct State {
  std::mutex settings_mutex;
  Settings settings;

  std::mutex ready_mutex;
  std::set<std::string> ready_modules;

  std::mutex pending_mutex;
  std::map<std::string, std::vector<nlohmann::json>> pending_commands;
};

}  // namespace corvane::settings
