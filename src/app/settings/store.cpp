#include "app/settings/store.hpp"

#include <system_error>

#include "app/settings/file.hpp"
#include "os/files.hpp"

namespace corvane::settings {

namespace fs = std::filesystem;

State& settings_state(const fw::App& app) {
  return app.state<State>();
}

std::optional<fs::path> settings_path(const fw::App& app) {
  auto dir = app.paths().app_local_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "settings.json";
}

void load_settings(const fw::App& app) {
  Settings loaded;
  if (auto path = settings_path(app)) {
    if (auto text = os::read_file(*path)) {
      if (auto parsed = parse_settings_file(*text)) loaded = std::move(*parsed);
    }
  }
  apply_theme(app, loaded.theme);
  *settings_state(app).settings.lock() = std::move(loaded);
}

fw::Status write_settings(const fs::path& path, const Settings& copy) {
  std::error_code ignored;  // a folder that can't be made shows in the write's error
  fs::create_directories(path.parent_path(), ignored);
  if (auto written = os::replace_file(path, settings_file_text(copy)); !written)
    return fw::err(written.error());
  return fw::ok();
}

fw::Status save_settings(const fw::App& app, const Settings& copy) {
  auto path = settings_path(app);
  if (!path) return fw::ok();
  return write_settings(*path, copy);
}

Change change_settings(const fw::App& app, const std::function<void(Settings&)>& edit) {
  State& state = settings_state(app);
  std::lock_guard save(state.save);
  Change change;
  {
    auto settings = state.settings.lock();
    change.before = *settings;
    edit(*settings);
    change.after = *settings;
  }
  change.saved = save_settings(app, change.after);
  return change;
}

void apply_theme(const fw::App& app, const std::optional<std::string>& theme) {
  auto window = app.window("main");
  if (!window) return;
  fw::Theme chosen = fw::Theme::System;
  if (theme == "dark") chosen = fw::Theme::Dark;
  if (theme == "light") chosen = fw::Theme::Light;
  (void)window->set_theme(chosen);
}

bool media_manager_on(const fw::App& app) {
  std::optional<bool> choice = settings_state(app).settings.lock()->media_manager;
  if (choice) return *choice;
  auto home = app.paths().home_dir();
  if (!home) return false;
  std::error_code ec;
  return fs::is_regular_file(*home / ".halvoria" / "device.json", ec);
}

fw::Status set_media_manager_setting(const fw::App& app, bool on) {
  return change_settings(app, [on](Settings& s) { s.media_manager = on; }).saved;
}

}  // namespace corvane::settings
