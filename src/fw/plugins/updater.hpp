#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/plugin.hpp"
#include "fw/plugins/update_record.hpp"
#include "fw/result.hpp"

namespace fw::plugins {

// Bounds on every exchange with the update server: a server that stalls or
// sends without end fails the check instead of holding it for ever.
struct UpdaterLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  long low_speed_bytes_per_second = 1024;
  std::chrono::seconds low_speed_over{30};
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds package_timeout{std::chrono::minutes(30)};
  size_t max_manifest = size_t{1} << 20;
  size_t max_package = size_t{512} << 20;
  int max_redirects = 5;
};

struct UpdaterOptions {
  // Plain http on the loopback address (the development stand-ins).
  bool allow_loopback_http = false;
  UpdaterLimits limits;
  // Empty: the configuration's endpoints and public key.
  std::vector<std::string> endpoints;
  std::string pubkey;
  // Empty: the running program. Its folder is the installation.
  std::filesystem::path executable;
};

// The plug-in's configuration in the context: "endpoints" (the manifest's
// addresses, tried in order) and "pubkey" (base64 of a minisign public-key
// file). Checked when the updater is built.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};
Result<UpdaterConfig> read_updater_config(const nlohmann::ordered_json& config);

// One updater, built for one check, install or the like. Every call blocks
// the calling thread on the network or the disk; any thread but the loop's.
class UpdateClient {
 public:
  UpdateClient(UpdaterConfig config, UpdaterOptions options, std::string current_version)
      : config_(std::move(config)),
        options_(std::move(options)),
        current_(std::move(current_version)) {}

  // None when the manifest offers nothing newer than the running version.
  Result<std::optional<UpdateRecord>> check() const;
  // The whole package, answered only once its signature has been verified.
  Result<std::string> download(const UpdateRecord& update) const;
  Status verify(const UpdateRecord& update, std::string_view bytes) const;
  // Verifies `bytes` again, installs exactly those bytes into the marked
  // installation folder of the running program, and makes the restart start
  // the installed program (putting the old one back if that fails). The
  // caller then restarts.
  Status install(const App& app, const UpdateRecord& update, std::string_view bytes) const;

 private:
  UpdaterConfig config_;
  UpdaterOptions options_;
  std::string current_;
};

// The updater plug-in: no page commands; the application asks it for an
// updater. Its options may be replaced at any time (any thread).
class Updater final : public Plugin {
 public:
  explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}
  std::string name() const override { return "updater"; }
  bool handle(const App&, std::string_view, Invoke&) override { return false; }

  void configure(UpdaterOptions options);
  // Builds an updater from the context's configuration and version.
  Result<UpdateClient> updater(const App& app) const;
  // Once the program has started: removes the release that an install left
  // beside the installation folder.
  void finish_install() const;

 private:
  UpdaterOptions options() const;

  mutable std::mutex mutex_;
  UpdaterOptions options_;
};

std::shared_ptr<Updater> make_updater(UpdaterOptions options = {});

}  // namespace fw::plugins
