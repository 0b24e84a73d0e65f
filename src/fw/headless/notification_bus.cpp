/*
 * Plays a notification server from in-memory lists under one mutex. A successful notify enters
 * both the history and the open list; close and click take it off the open list, while the history
 * stays until clear. Listeners run only from click, outside the lock.
 */
#include "fw/headless/notification_bus.hpp"

#include <algorithm>

namespace fw::headless {

std::expected<uint32_t, std::string> NotificationBus::notify(const corvane::os::NotifyCall& call) {
  std::lock_guard g(mutex_);
  if (failure_) return std::unexpected(*failure_);
  // Reached only without a standing failure, which therefore leaves this countdown untouched. Both
  // failures return before an id is spent or the call is recorded.
  if (fail_next_ > 0) {
    --fail_next_;
    return std::unexpected(next_error_);
  }
  uint32_t id = 0;
  auto same = std::ranges::find(open_, call.replaces_id, &Shown::id);
  // Zero replaces nothing. With 1 open and next_id_ at 2, replacing 1 returns 1 again, while
  // replacing an unknown 7 opens a new entry as 2.
  if (call.replaces_id && same != open_.end()) {
    id = call.replaces_id;
    same->call = call;
  } else {
    id = next_id_++;
    open_.push_back({id, call});
  }
  notified_.push_back({id, call});
  return id;
}

std::expected<void, std::string> NotificationBus::close(uint32_t id) {
  std::lock_guard g(mutex_);
  // Recorded even when the id is not open; no listener is told.
  closed_.push_back(id);
  std::erase_if(open_, [id](const Shown& s) { return s.id == id; });
  return {};
}

std::expected<std::vector<std::string>, std::string> NotificationBus::capabilities() {
  std::lock_guard g(mutex_);
  if (failure_) return std::unexpected(*failure_);
  return capabilities_;
}

void NotificationBus::listen(ActionListener on_action, ClosedListener on_closed) {
  std::lock_guard g(mutex_);
  listeners_.emplace_back(std::move(on_action), std::move(on_closed));
}

std::vector<NotificationBus::Shown> NotificationBus::notified() {
  std::lock_guard g(mutex_);
  return notified_;
}

std::vector<uint32_t> NotificationBus::closed() {
  std::lock_guard g(mutex_);
  return closed_;
}

std::vector<NotificationBus::Shown> NotificationBus::open() {
  std::lock_guard g(mutex_);
  return open_;
}

void NotificationBus::set_capabilities(std::vector<std::string> capabilities) {
  std::lock_guard g(mutex_);
  capabilities_ = std::move(capabilities);
}

void NotificationBus::fail(std::optional<std::string> error) {
  std::lock_guard g(mutex_);
  failure_ = std::move(error);
}

void NotificationBus::fail_next(int calls, std::string error) {
  std::lock_guard g(mutex_);
  fail_next_ = calls;
  next_error_ = std::move(error);
}

void NotificationBus::click(uint32_t id, const std::string& action) {
  std::vector<std::pair<ActionListener, ClosedListener>> listeners;
  {
    std::lock_guard g(mutex_);
    // Copied so that a listener can call back into the bus without deadlock.
    listeners = listeners_;
  }
  for (auto& [on_action, on_closed] : listeners)
    if (on_action) on_action(id, action);
  // A server closes what was clicked.
  {
    std::lock_guard g(mutex_);
    std::erase_if(open_, [id](const Shown& s) { return s.id == id; });
  }
  for (auto& [on_action, on_closed] : listeners)
    if (on_closed) on_closed(id);
}

void NotificationBus::clear() {
  std::lock_guard g(mutex_);
  // Open notifications, the id counter, listeners and failure settings stay.
  notified_.clear();
  closed_.clear();
}

}  // namespace fw::headless
