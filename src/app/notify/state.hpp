#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

// A chat toast as shown: enough to replace or withdraw it later.
struct Toast {
  uint32_t id = 0;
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
