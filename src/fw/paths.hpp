#pragma once

#include <filesystem>
#include <string>

#include "fw/result.hpp"

namespace fw {

// The application's folders, resolved from the environment on every call
// (XDG base directories, falling back to HOME).
class Paths {
 public:
  explicit Paths(std::string identifier) : identifier_(std::move(identifier)) {}

  // $XDG_DATA_HOME/<identifier> (settings, engine.json, icons, unpacked agent).
  Result<std::filesystem::path> app_local_data_dir() const;
  // $XDG_CONFIG_HOME/<identifier> (marker files).
  Result<std::filesystem::path> app_data_dir() const;
  // The XDG user directory DOWNLOAD, else ~/Downloads.
  Result<std::filesystem::path> download_dir() const;
  // The folder that holds the executable.
  Result<std::filesystem::path> resource_dir() const;
  Result<std::filesystem::path> home_dir() const;

 private:
  std::string identifier_;
};

}  // namespace fw
