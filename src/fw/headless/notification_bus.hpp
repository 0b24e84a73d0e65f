#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/notification_bus.hpp"

namespace fw::headless {

// A notification server in memory: records every call with its exact
// arguments, answers ids like a server (a known `replaces_id` keeps its id),
// and lets a test click a notification. Any thread.
class NotificationBus final : public corvane::os::NotificationBus {
 public:
  struct Shown {
    uint32_t id = 0;
    corvane::os::NotifyCall call;
  };

  std::expected<uint32_t, std::string> notify(const corvane::os::NotifyCall& call) override;
  std::expected<void, std::string> close(uint32_t id) override;
  std::expected<std::vector<std::string>, std::string> capabilities() override;
  void listen(ActionListener on_action, ClosedListener on_closed) override;

  // --- drivers ---
  std::vector<Shown> notified();   // every Notify call, in order
  std::vector<uint32_t> closed();  // every CloseNotification id, in order
  // The notifications on screen now (shown and neither replaced nor closed).
  std::vector<Shown> open();
  void set_capabilities(std::vector<std::string> capabilities);
  // From now on Notify (and GetCapabilities) fail with `error`; none ends it.
  void fail(std::optional<std::string> error);
  // Only the next `calls` Notify calls fail with `error`.
  void fail_next(int calls, std::string error);
  // The user clicks notification `id` (the listeners run on this thread).
  void click(uint32_t id, const std::string& action = "default");
  void clear();

 private:
  std::mutex mutex_;
  uint32_t next_id_ = 1;
  std::vector<Shown> notified_;
  std::vector<uint32_t> closed_;
  std::vector<Shown> open_;
  std::vector<std::string> capabilities_{"actions", "body"};
  std::optional<std::string> failure_;
  int fail_next_ = 0;
  std::string next_error_;
  std::vector<std::pair<ActionListener, ClosedListener>> listeners_;
};

}  // namespace fw::headless
