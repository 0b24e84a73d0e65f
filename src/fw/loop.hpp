#pragma once

#include <functional>
#include <future>
#include <memory>

#include "fw/result.hpp"

namespace fw {

inline constexpr const char* kLoopGone = "the event loop is not running";

// The event loop that owns every window and view.
class Loop {
 public:
  virtual ~Loop() = default;
  virtual bool on_loop_thread() const = 0;
  // Thread-safe. False when the loop has ended and `job` will never run.
  virtual bool post(std::function<void()> job) = 0;

  // On the loop thread `request` runs at once; elsewhere it is posted and the
  // caller does not wait (an error means it was not delivered).
  Status run_or_post(std::function<Status()> request) {
    if (on_loop_thread()) return request();
    if (!post([request = std::move(request)] { (void)request(); })) return err(kLoopGone);
    return ok();
  }

  // Requests that answer a value: elsewhere than the loop thread the caller
  // waits for the loop to answer.
  template <class T>
  Result<T> run_or_wait(std::function<Result<T>()> request) {
    if (on_loop_thread()) return request();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto answer = promise->get_future();
    if (!post([promise, request = std::move(request)] { promise->set_value(request()); }))
      return err(kLoopGone);
    try {
      return answer.get();
    } catch (const std::future_error&) {
      // The loop ended with the request still queued.
      return err(kLoopGone);
    }
  }
};

}  // namespace fw
