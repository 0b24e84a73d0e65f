/*
 * Starts the program at log-in by writing, removing and reading one desktop entry file. attach
 * must run first, since it supplies the identifier that names the file and the product name
 * written in it. handle maps page commands to enable, disable and is_enabled, which all locate the
 * file through entry_path. The class keeps no flag of its own, so a change made to the file by
 * another program shows on the next is_enabled.
 */
#include "fw/plugins/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "fw/app.hpp"
#include "os/desktop_entry.hpp"
#include "os/files.hpp"

namespace fw::plugins {

namespace fs = std::filesystem;

namespace {

// The argument vector as one Exec line, each argument quoted for it.
std::string exec_line(const std::vector<std::string>& argv) {
  std::string joined;
  for (const auto& arg : argv) {
    if (!joined.empty()) joined += ' ';
    joined += corvane::os::desktop_exec_arg(arg);
  }
  return joined;
}

}  // namespace

std::string desktop_exec_value(const std::vector<std::string>& argv) {
  return corvane::os::desktop_value(exec_line(argv));
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The carriage return goes too, so a file with CRLF line ends still compares equal to "true" or
  // "[Desktop Entry]".
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

bool autostart_entry_enabled(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // A last line without a newline leaves an empty rest, which ends the loop once that line has
    // been examined.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Each group header sets this afresh, so Hidden=true under a later "[Desktop Action x]"
      // group does not switch the entry off.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    size_t eq = line.find('=');
    if (!in_entry || eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  // Absent keys mean enabled, so empty text also gives true.
  return true;
}

void Autostart::attach(const App& app) {
  identifier_ = app.context().identifier;
  product_name_ = app.context().product_name;
}

Result<fs::path> Autostart::entry_path() const {
  fs::path base;
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v && fs::path(v).is_absolute())
    base = v;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = fs::path(home) / ".config";
  else
    return err("could not resolve the autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  return base / "autostart" / (identifier_ + ".desktop");
}

Status Autostart::enable() const {
  auto path = entry_path();
  if (!path) return err(path.error());
  std::error_code ec;
  // The link names the file being run, whatever argv[0] or the working directory says.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("could not find the executable: " + ec.message());
  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args_.begin(), args_.end());
  // The text is built from nothing on each call, so a Hidden=true in an earlier entry is not
  // carried over.
  std::string text = corvane::os::desktop_entry_text({{"Type", "Application"},
                                                      {"Version", "1.0"},
                                                      {"Name", product_name_},
                                                      {"Exec", exec_line(argv)},
                                                      {"Terminal", "false"},
                                                      {"X-GNOME-Autostart-enabled", "true"}});
  fs::create_directories(path->parent_path(), ec);
  // create_directories returns false for a folder that already exists, so only ec tells a failure.
  if (ec) return err("couldn't create the autostart folder: " + ec.message());
  if (auto written = corvane::os::replace_file(*path, text); !written)
    return err("couldn't write the autostart entry: " + written.error());
  return ok();
}

Status Autostart::disable() const {
  auto path = entry_path();
  if (!path) return err(path.error());
  std::error_code ec;
  // Removing an entry that is already gone counts as success, so disable can be repeated.
  if (!fs::remove(*path, ec) && ec && ec != std::errc::no_such_file_or_directory)
    return err("couldn't remove the autostart entry: " + ec.message());
  return ok();
}

Result<bool> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return err(path.error());
  std::error_code ec;
  if (!fs::exists(*path, ec)) {
    // exists also gives false when the lookup itself fails, for instance in a folder that may not
    // be searched; testing ec keeps that from being reported as merely disabled.
    if (ec && ec != std::errc::no_such_file_or_directory)
      return err("couldn't read the autostart entry: " + ec.message());
    return false;
  }
  auto text = corvane::os::read_file(*path);
  if (!text) return err("couldn't read the autostart entry: " + text.error());
  return autostart_entry_enabled(*text);
}

bool Autostart::handle(const App&, std::string_view command, Invoke& invoke) {
  if (command == "enable" || command == "disable") {
    auto done = command == "enable" ? enable() : disable();
    if (done)
      invoke.resolver.resolve(nullptr);
    else
      invoke.resolver.reject(done.error());
    return true;
  }
  if (command == "is_enabled") {
    auto on = is_enabled();
    if (on)
      invoke.resolver.resolve(*on);
    else
      invoke.resolver.reject(on.error());
    return true;
  }
  return false;
}

std::shared_ptr<Autostart> make_autostart(std::vector<std::string> args) {
  return std::make_shared<Autostart>(std::move(args));
}

}  // namespace fw::plugins
