#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "fw/plugin.hpp"
#include "fw/result.hpp"
#include "os/notification_bus.hpp"

namespace fw::plugins {

// The notification plug-in: a plain desktop notification (freedesktop
// `Notify`) with a title and a body, in the application's name, nothing else
// set. Its page command "plugin:notification|notify" {title, body} answers
// null or the server's error; "is_permission_granted" answers true and
// "request_permission" "granted" (the desktop asks no permission).
class Notification final : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  bool handle(const App& app, std::string_view command, Invoke& invoke) override;
  void attach(const App& app) override;

  // Any thread; waits for the server at most its time-out. The texts are
  // made valid UTF-8 first (NUL and bad bytes become U+FFFD).
  Status notify(std::string_view title, std::string_view body);

 private:
  std::string app_name_;
  std::shared_ptr<corvane::os::NotificationBus> bus_;
};

std::shared_ptr<Plugin> make_notification();

}  // namespace fw::plugins
