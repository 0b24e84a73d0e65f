#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::os {

// The arguments of one freedesktop `Notify` call, as they go on the bus.
struct NotifyCall {
  std::string app_name;
  uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;                        // key, label, key, label...
  std::vector<std::pair<std::string, std::string>> hints;  // string hints only
  int32_t expire_timeout = -1;

  bool operator==(const NotifyCall&) const = default;
};

// The desktop's notification server (org.freedesktop.Notifications on the
// session bus). Calls may be made from any thread and never wait longer than
// the bus's time-out; the listeners run on the loop thread of the desktop
// backend (the thread whose main context owns the bus subscription).
class NotificationBus {
 public:
  using ActionListener = std::function<void(uint32_t id, const std::string& action)>;
  using ClosedListener = std::function<void(uint32_t id)>;

  virtual ~NotificationBus() = default;
  // Answers the server's id for the notification.
  virtual std::expected<uint32_t, std::string> notify(const NotifyCall& call) = 0;
  virtual std::expected<void, std::string> close(uint32_t id) = 0;
  virtual std::expected<std::vector<std::string>, std::string> capabilities() = 0;
  // Adds listeners for ActionInvoked and NotificationClosed.
  virtual void listen(ActionListener on_action, ClosedListener on_closed) = 0;
};

// The session bus's server, connected on first use; every call has a time-out
// of `timeout_ms` (a few seconds: these calls are made on the loop thread).
std::shared_ptr<NotificationBus> session_notification_bus(int timeout_ms = 3000);

}  // namespace corvane::os
