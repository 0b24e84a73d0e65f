/*
 * Keeps the answer callbacks of message and file-open dialogs until a test plays the user. Each
 * kind has a history that only grows and a first-in, first-out queue of unanswered callbacks; one
 * mutex and one condition variable serve both. Presenting adds to history and queue and wakes the
 * waiters; answering runs the oldest callback on the answering thread.
 */
#include "fw/headless/dialogs.hpp"

namespace fw::headless {

void ScriptedDialogs::present(const MessageDialog& dialog, std::function<void(bool)> answer) {
  std::lock_guard g(mutex_);
  shown_.push_back(dialog);
  open_.push_back(std::move(answer));
  cv_.notify_all();
}

std::vector<MessageDialog> ScriptedDialogs::shown() const {
  std::lock_guard g(mutex_);
  return shown_;
}

bool ScriptedDialogs::wait_shown(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock g(mutex_);
  // Answered dialogs count too: once one has been shown and answered, waiting for the next takes a
  // count of 2.
  return cv_.wait_for(g, timeout, [&] { return shown_.size() >= count; });
}

bool ScriptedDialogs::answer(bool first_button) {
  std::function<void(bool)> answer;
  {
    std::lock_guard g(mutex_);
    if (open_.empty()) return false;
    answer = std::move(open_.front());
    open_.pop_front();
  }
  // Called after the lock is released, because the callback may show another dialog and the mutex
  // is not recursive.
  answer(first_button);
  return true;
}

size_t ScriptedDialogs::open_count() const {
  std::lock_guard g(mutex_);
  return open_.size();
}

void ScriptedDialogs::present_open(const std::string& window, const OpenDialog& dialog,
                                   std::function<void(std::vector<std::string>)> answer) {
  std::lock_guard g(mutex_);
  open_shown_.push_back({window, dialog});
  open_pending_.push_back(std::move(answer));
  cv_.notify_all();
}

std::vector<ScriptedDialogs::ShownOpen> ScriptedDialogs::open_dialogs_shown() const {
  std::lock_guard g(mutex_);
  return open_shown_;
}

bool ScriptedDialogs::wait_open_shown(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock g(mutex_);
  return cv_.wait_for(g, timeout, [&] { return open_shown_.size() >= count; });
}

bool ScriptedDialogs::choose(std::vector<std::string> paths) {
  std::function<void(std::vector<std::string>)> answer;
  {
    std::lock_guard g(mutex_);
    if (open_pending_.empty()) return false;
    answer = std::move(open_pending_.front());
    open_pending_.pop_front();
  }
  answer(std::move(paths));
  return true;
}

}  // namespace fw::headless
