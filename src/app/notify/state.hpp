#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "fw/app.hpp"

namespace corvane::desktop {

// The unread total last reported by the messaging page.
struct Unread {
  std::mutex mutex;
  uint32_t total = 0;
};

}  // namespace corvane::desktop

namespace corvane::notifications {

// The stacking state of one conversation since it was last forgotten.
struct Conversation {
  std::string title;
  std::deque<std::string> lines;  // at most 6, oldest first
  uint32_t count = 0;
};

// A chat toast as shown: the (group, tag) it replaces and is withdrawn by.
struct Toast {
  std::string group;
  std::string tag;
};

// Everything behind one mutex.
struct Notifications {
  std::mutex mutex;
  std::unordered_map<std::string, Conversation> conversations;
  std::deque<std::string> recent_ids;  // at most 200, oldest first
  std::unordered_set<std::string> seen_ids;
  std::unordered_map<std::string, uint32_t> unread_by_chat;
  std::unordered_map<std::string, Toast> toasts;
};

}  // namespace corvane::notifications

namespace corvane::notifications {

// The managed value a command body needs; none (and the call rejected with
// the framework's text) when it is not registered.
template <class T>
std::shared_ptr<T> state_or_reject(const fw::App& app, fw::Invoke& invoke) {
  auto value = app.try_state<T>();
  if (!value)
    invoke.resolver.reject("state not managed for the type `" + fw::type_name(typeid(T)) + "`");
  return value;
}

}  // namespace corvane::notifications
