/*
 * Works out folders from environment variables, the user's directory settings and the running
 * executable's link. xdg prefers a base variable and falls back to a folder under HOME; the two
 * data folders append the identifier to what it gives. Nothing is created here, so a returned path
 * may name a folder that does not exist yet.
 */
#include "fw/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

namespace fw {

namespace fs = std::filesystem;

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so callers need only test for null.
  return v && *v ? v : nullptr;
}

// An XDG base variable must be absolute to count.
Result<fs::path> xdg(const char* var, const char* home_relative) {
  if (const char* v = env(var); v && fs::path(v).is_absolute()) return fs::path(v);
  if (const char* home = env("HOME")) return fs::path(home) / home_relative;
  return err("could not resolve the folder: neither " + std::string(var) + " nor HOME is set");
}

// Reads XDG_DOWNLOAD_DIR from user-dirs.dirs: a line XDG_DOWNLOAD_DIR="$HOME/x"
// or an absolute path.
std::optional<fs::path> user_download_dir(const fs::path& config, const fs::path& home) {
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(in, line)) {
    // The length test skips a line that ends at the opening quote, which would also pass as the
    // closing one; the length computed below would then wrap around.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    // With /data/dl between the quotes the line has 27 characters and the key 18, so 27 - 18 - 1 =
    // 8 are kept.
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      // Joining an absolute path replaces the left side, so home would be lost if the slash
      // stayed.
      if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      return rest.empty() ? home : home / rest;
    }
    if (fs::path(value).is_absolute()) return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

Result<fs::path> Paths::app_local_data_dir() const {
  auto base = xdg("XDG_DATA_HOME", ".local/share");
  if (!base) return err(base.error());
  return *base / identifier_;
}

Result<fs::path> Paths::app_data_dir() const {
  auto base = xdg("XDG_CONFIG_HOME", ".config");
  if (!base) return err(base.error());
  return *base / identifier_;
}

Result<fs::path> Paths::home_dir() const {
  if (const char* home = env("HOME")) return fs::path(home);
  return err("could not resolve the home folder: HOME is not set");
}

Result<fs::path> Paths::download_dir() const {
  auto home = home_dir();
  if (!home) return err(home.error());
  if (auto config = xdg("XDG_CONFIG_HOME", ".config")) {
    if (auto dir = user_download_dir(*config, *home)) return *dir;
  }
  return *home / "Downloads";
}

Result<fs::path> Paths::resource_dir() const {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("could not resolve the executable's folder: " + ec.message());
  return exe.parent_path();
}

}  // namespace fw
