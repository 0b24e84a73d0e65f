#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fw/acl.hpp"
#include "fw/types.hpp"

namespace fw {

struct WindowConfig {
  std::string label;
  std::string url;  // "index.html": the embedded page
  std::string title;
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  bool visible = true;
};

// One embedded file of the shell page, keyed by its URL path.
struct Asset {
  std::string_view key;
  std::span<const uint8_t> brotli;
  size_t size = 0;  // bytes after decompression
};

struct PackageInfo {
  std::string name;
  std::string authors;
  std::string version;
  std::string description;
  std::string crate_name;
};

// The compiled-in description of the application, built once before the
// application and read-only afterwards.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  // When set, the main view loads this address instead of the embedded page,
  // and its origin counts as local.
  std::optional<std::string> dev_url;
  std::optional<Image> default_window_icon;
  PackageInfo package;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
  AclConfig acl;
  std::span<const Asset> assets;
  std::string script_digest;  // "'sha256-...'"
  // Scripts exposed in every view that has the bridge.
  std::vector<std::string> page_scripts;

  // "corvane://localhost", or the development server's origin.
  std::string local_origin() const;
  // What a window's main view loads: the development address, or the
  // embedded page under the local origin.
  std::string main_url(const WindowConfig& window) const;
};

}  // namespace fw
