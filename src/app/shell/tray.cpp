/*
 * Puts the program's icon in the tray and turns its events into actions. The handlers run on the
 * loop thread, so they show the window directly but leave the update check and the quit to threads
 * of their own.
 */
#include "app/shell/tray.hpp"

#include "app/shell/main_window.hpp"
#include "app/shell/quit.hpp"
#include "app/update/tray_check.hpp"

namespace corvane::shell {

fw::Status build_tray(const fw::App& app) {
  fw::TrayOptions options;
  options.id = kTrayId;
  options.title = app.context().product_name;
  options.icon = app.context().default_window_icon;
  options.tooltip = kTrayTooltip;
  // on_tray_menu compares these ids; an id changed only here leaves its item doing nothing.
  options.menu = {
      {"show", "Show Corvane"}, {"updates", "Check for updates"}, {"quit", "Quit Corvane"}};
  // The left click belongs to on_tray_icon_event, which shows the window.
  options.menu_on_left_click = false;
  options.on_menu = &on_tray_menu;
  options.on_icon_event = &on_tray_icon_event;
  auto tray = app.create_tray(std::move(options));
  if (!tray) return fw::err(tray.error());
  return fw::ok();
}

// The update check needs its own thread: check_for_update blocks, and is fatal on the loop thread.
void on_tray_menu(const fw::App& app, const std::string& item_id) {
  if (item_id == "show")
    show_main_window(app);
  else if (item_id == "updates")
    start_plain_thread([app] { updater::check_updates_now(app); });
  else if (item_id == "quit")
    request_quit(app);
}

void on_tray_icon_event(const fw::App& app, fw::Tray&, const fw::TrayIconEvent& event) {
  if (event.kind == fw::TrayIconEvent::Kind::Click &&
      event.button == fw::TrayIconEvent::Button::Left &&
      event.state == fw::TrayIconEvent::ButtonState::Up)
    show_main_window(app);
}

void set_tray_tooltip(const fw::App& app, std::string text) {
  if (auto tray = app.tray(kTrayId)) (void)tray->set_tooltip(std::move(text));
}

}  // namespace corvane::shell
