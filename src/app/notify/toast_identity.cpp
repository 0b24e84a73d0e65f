#include "app/notify/toast_identity.hpp"

#include <system_error>

#include "os/desktop_entry.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/utf8.hpp"

namespace corvane::notifications {

namespace fs = std::filesystem;

namespace {

// Paths are bytes; the entry is UTF-8 text.
std::string path_text(const fs::path& path) {
  return os::clean_text(path.native());
}

void write_icon(const fs::path& path) {
  auto icon = notification_icon();
  std::string_view bytes(reinterpret_cast<const char*>(icon.data()), icon.size());
  if (auto old = os::read_file(path); old && *old == bytes) return;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  (void)os::replace_file(path, bytes);
}

}  // namespace

std::shared_ptr<ToastIdentity> toast_identity(const fw::App& app) {
  return app.try_state<ToastIdentity>();
}

std::string toast_desktop_entry(const fs::path& executable, const std::optional<fs::path>& icon,
                                const std::string& window_class) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"Type", "Application"},
      {"Name", "Corvane"},
  };
  if (icon) fields.emplace_back("Icon", path_text(*icon));
  fields.emplace_back("Exec", os::desktop_exec_arg(path_text(executable)));
  fields.emplace_back("StartupWMClass", os::clean_text(window_class));
  return os::desktop_entry_text(fields);
}

std::optional<fs::path> desktop_entry_path(const fw::App& app) {
  auto data = app.paths().app_local_data_dir();  // <data home>/<identifier>
  if (!data) return std::nullopt;
  return data->parent_path() / "applications" / (app.context().identifier + ".desktop");
}

void register_toast_identity(const fw::App& app) {
  const std::string& identifier = app.context().identifier;
  if (toast_identity(app)) return;  // recorded once

  std::optional<fs::path> icon;
  if (auto dir = app.paths().app_local_data_dir()) icon = *dir / "notification-icon.png";
  if (icon) write_icon(*icon);

  os::ToastIdentity presented{"Corvane", icon ? path_text(*icon) : std::string(), identifier};
  app.manage(std::make_shared<ToastIdentity>(
      ToastIdentity{identifier, os::Toasts::create(app.notification_bus(), presented)}));

  auto entry = desktop_entry_path(app);
  if (!entry) return corvane::log("notify", "register: no folder for the desktop entry");
  std::error_code ec;
  fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return corvane::log("notify", "register: the executable is unknown: " + ec.message());
  std::string window_class;
  if (auto main = app.window("main"))
    if (auto c = main->window_class()) window_class = *c;
  if (auto written =
          os::write_if_changed(*entry, toast_desktop_entry(executable, icon, window_class));
      !written)
    corvane::log("notify", "register: " + written.error());
}

}  // namespace corvane::notifications
