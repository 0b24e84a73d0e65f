#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace corvane::testing {

// A fresh HOME with its own XDG folders for one test; the previous values come
// back when it ends.
class TempEnv {
 public:
  TempEnv();
  ~TempEnv();
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data_dir() const;    // $XDG_DATA_HOME/com.corvane.desktop
  std::filesystem::path config_dir() const;  // $XDG_CONFIG_HOME/com.corvane.desktop

  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace corvane::testing
