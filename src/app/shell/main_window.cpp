/*
 * Brings the main window back into view for the tray's handlers.
 */
#include "app/shell/main_window.hpp"

namespace corvane::shell {

void show_main_window(const fw::App& app) {
  auto main = app.window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

}  // namespace corvane::shell
