#pragma once

#include <functional>
#include <memory>

#include "fw/context.hpp"
#include "fw/loop.hpp"
#include "fw/result.hpp"
#include "fw/tray.hpp"
#include "fw/types.hpp"
#include "fw/window.hpp"
#include "os/notification_bus.hpp"

namespace fw {

class AppCore;

// What a desktop backend provides. Everything but `post` and
// `on_loop_thread` is called on the loop thread.
class Backend : public Loop {
 public:
  // Runs the loop on the calling thread, which becomes the loop thread, until
  // `stop`. Its first event calls `core.ready()`; window events, exit
  // requests, page calls and the final exit go to the core.
  virtual int run(AppCore& core) = 0;
  // Ends the loop; `run` then answers `code`.
  virtual void stop(int code) = 0;
  // Creates a window and its main view (labelled like the window) showing
  // `config.url`, and registers both with the core.
  virtual Result<std::shared_ptr<Window>> create_window(AppCore& core,
                                                        const WindowConfig& config) = 0;
  // Clears the browsing data that all views share; `done` runs on the loop
  // thread once the clearing has finished (or failed).
  virtual void clear_browsing_data(std::function<void(Status)> done) = 0;
  // Creates the notification-area icon and registers it with the core. Not
  // being able to reach a tray host is not an error: the icon then waits for
  // one, and `Tray::host_available` says so.
  virtual Result<std::shared_ptr<Tray>> create_tray(AppCore& core, TrayOptions options) = 0;
  // Shows `dialog` without waiting; `answer` gets true only for the first
  // button, false for the second or any other way of closing it. Loop thread.
  // A backend without dialogs declines at once.
  virtual void show_message_dialog(const MessageDialog&, std::function<void(bool)> answer) {
    answer(false);
  }
  // Shows a file-open dialog for the view's window `window` without waiting;
  // `answer` gets the chosen paths (file-system bytes), none when it was
  // cancelled or closed. Loop thread. A backend without dialogs cancels at
  // once.
  virtual void show_open_dialog(const std::string& window, const OpenDialog&,
                                std::function<void(std::vector<std::string>)> answer) {
    (void)window;
    answer({});
  }
  // The desktop's notification server. Any thread.
  virtual std::shared_ptr<corvane::os::NotificationBus> notification_bus() {
    return corvane::os::session_notification_bus();
  }
};

}  // namespace fw
