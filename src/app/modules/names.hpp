#pragma once

#include <optional>
#include <string>
#include <string_view>

// Module names and the labels of their views. Pure; any thread.
namespace corvane::modules {

inline constexpr std::string_view kViewPrefix = "module-";

// "module-<name>".
inline std::string view_label(std::string_view module) {
  return std::string(kViewPrefix) + std::string(module);
}

// The module of a view labelled "module-<name>" (the name may be empty); none
// for any other label.
inline std::optional<std::string> module_of_view(std::string_view label) {
  if (!label.starts_with(kViewPrefix)) return std::nullopt;
  return std::string(label.substr(kViewPrefix.size()));
}

}  // namespace corvane::modules
