#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fw/plugin.hpp"
#include "fw/result.hpp"

namespace fw::plugins {

// The Exec key's value as written in the file: the arguments quoted for an
// Exec line (os/desktop_entry), joined by blanks, then escaped as a string
// value (\\, \n, \t, \r). Pure.
std::string desktop_exec_value(const std::vector<std::string>& argv);
// Whether an autostart entry with this text starts the program: not when its
// [Desktop Entry] group says Hidden=true or X-GNOME-Autostart-enabled=false.
// Pure.
bool autostart_entry_enabled(std::string_view text);

// The start-at-log-in plug-in: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop that starts this executable
// with the configured arguments. Its page commands "plugin:autostart|enable",
// "|disable" and "|is_enabled" answer null, null and a boolean. The
// operations may be called from any thread; they block on the disk.
class Autostart final : public Plugin {
 public:
  explicit Autostart(std::vector<std::string> args) : args_(std::move(args)) {}

  std::string name() const override { return "autostart"; }
  bool handle(const App& app, std::string_view command, Invoke& invoke) override;
  void attach(const App& app) override;

  Status enable() const;
  Status disable() const;
  Result<bool> is_enabled() const;

 private:
  Result<std::filesystem::path> entry_path() const;

  std::vector<std::string> args_;
  std::string identifier_;
  std::string product_name_;
};

std::shared_ptr<Autostart> make_autostart(std::vector<std::string> args);

}  // namespace fw::plugins
