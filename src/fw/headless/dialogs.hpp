#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fw/types.hpp"

namespace fw::headless {

// The headless backend's message and file-open dialogs: each one shown is
// kept, open until a test answers it, as a user would.
class ScriptedDialogs {
 public:
  // Loop thread: a dialog is shown.
  void present(const MessageDialog& dialog, std::function<void(bool)> answer);

  // --- for tests, any thread ---
  // Every dialog shown so far, in order.
  std::vector<MessageDialog> shown() const;
  // Waits until `count` dialogs have been shown; false on time-out.
  bool wait_shown(size_t count, std::chrono::milliseconds timeout);
  // Answers the oldest open dialog (true: its first button); false when none
  // is open.
  bool answer(bool first_button);
  size_t open_count() const;

  // Loop thread: a file-open dialog is shown for the window `window`.
  void present_open(const std::string& window, const OpenDialog& dialog,
                    std::function<void(std::vector<std::string>)> answer);

  // --- for tests, any thread ---
  struct ShownOpen {
    std::string window;
    OpenDialog dialog;
  };
  // Every file-open dialog shown so far, in order.
  std::vector<ShownOpen> open_dialogs_shown() const;
  bool wait_open_shown(size_t count, std::chrono::milliseconds timeout);
  // Answers the oldest open file-open dialog with `paths` (none: cancelled);
  // false when none is open.
  bool choose(std::vector<std::string> paths);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<MessageDialog> shown_;
  std::deque<std::function<void(bool)>> open_;
  std::vector<ShownOpen> open_shown_;
  std::deque<std::function<void(std::vector<std::string>)>> open_pending_;
};

}  // namespace fw::headless
