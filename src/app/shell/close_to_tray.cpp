#include "app/shell/close_to_tray.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "app/shell/tray.hpp"

namespace corvane::shell {

namespace fs = std::filesystem;

bool closed_to_tray_notice_due(const fw::App& app) {
  auto dir = app.paths().app_data_dir();
  if (!dir) return false;
  fs::path marker = *dir / kClosedToTrayMarker;
  std::error_code ec;
  // Anything there counts, a link included: the marker is never written
  // through one.
  fs::file_status status = fs::symlink_status(marker, ec);
  if (!ec && status.type() != fs::file_type::not_found) return false;
  fs::create_directories(*dir, ec);
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!::write(fd, "1", 1);
    ::close(fd);
  }
  return true;
}

bool close_to_tray(const fw::App& app, fw::Window& window, fw::WindowEvent& event) {
  event.prevent_close();
  auto tray = app.tray(kTrayId);
  if (!tray || !tray->host_available()) {
    // Hidden without a tray icon on screen, the window could not come back.
    (void)window.minimize();
    return false;
  }
  (void)window.hide();
  return closed_to_tray_notice_due(app);
}

}  // namespace corvane::shell
