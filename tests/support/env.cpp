/*
 * Gives a test its own folder tree and points the process's environment variables at it, then puts
 * the old values back and deletes the tree on destruction. The variables belong to the whole
 * process, so code that reads them must run while the object lives.
 */
#include "support/env.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace corvane::testing {

namespace fs = std::filesystem;

TempEnv::TempEnv() {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
  std::string pattern = (fs::temp_directory_path() / "corvane-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directories(home());
  set("HOME", home().string());
  set("XDG_DATA_HOME", (root_ / "data").string());
  set("XDG_CONFIG_HOME", (root_ / "config").string());
  set("XDG_CACHE_HOME", (root_ / "cache").string());
  set("USERPROFILE", std::nullopt);
}

TempEnv::~TempEnv() {
  for (auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::error_code ec;
  // Gives the owner access to the root again in case a test took it away, as removal would fail
  // without it. The error code overloads keep the destructor from throwing.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

fs::path TempEnv::data_dir() const {
  return root_ / "data" / "com.corvane.desktop";
}
fs::path TempEnv::config_dir() const {
  return root_ / "config" / "com.corvane.desktop";
}

void TempEnv::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first value seen is saved, so setting a name twice still restores the original; an
  // empty optional records that it was unset.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

// A file that can't be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace corvane::testing
