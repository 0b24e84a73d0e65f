#pragma once

#include <expected>
#include <string>
#include <utility>

namespace fw {

// Fallible operations answer a value or a sentence meant for the user.
template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> err(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

inline Status ok() {
  return {};
}

}  // namespace fw
