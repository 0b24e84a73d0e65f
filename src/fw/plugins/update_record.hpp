#pragma once

#include <string>

namespace fw::plugins {

// A newer release found by the updater's check. The program reads only the
// version; the rest is handed back to the updater for verifying and installing.
struct UpdateRecord {
  std::string version;
  std::string current_version;
  std::string download_url;
  std::string signature;
};

}  // namespace fw::plugins
