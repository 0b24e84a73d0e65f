#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "fw/app.hpp"
#include "os/toasts.hpp"

namespace corvane::notifications {

// Recorded once by `register_toast_identity` and fixed afterwards: the
// application id that toasts are shown and withdrawn under, and the service
// that shows them. Before it is recorded no toast is shown or withdrawn.
struct ToastIdentity {
  std::string app_id;
  std::shared_ptr<os::Toasts> toasts;
};

// None until registered. Any thread.
std::shared_ptr<ToastIdentity> toast_identity(const fw::App& app);

// The PNG compiled into the program for notifications.
std::span<const uint8_t> notification_icon();

// The desktop entry that names and pictures the application's notifications:
// Name "Corvane", the icon file (when there is one), the executable quoted for
// `Exec`, and `StartupWMClass` equal to the window's class. Pure.
std::string toast_desktop_entry(const std::filesystem::path& executable,
                                const std::optional<std::filesystem::path>& icon,
                                const std::string& window_class);

// Where that entry lives: $XDG_DATA_HOME/applications/<identifier>.desktop.
std::optional<std::filesystem::path> desktop_entry_path(const fw::App& app);

// Records the identity, writes notification-icon.png into the local data
// folder when it differs from the compiled-in bytes, and writes the desktop
// entry when its content changed. Failures are logged ("[notify] register: ")
// or ignored; none stops the start. Loop thread, during setup.
void register_toast_identity(const fw::App& app);

}  // namespace corvane::notifications
