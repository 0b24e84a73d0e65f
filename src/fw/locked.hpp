#pragma once

#include <mutex>
#include <utility>

namespace fw {

// A value that is only reachable while its mutex is held.
template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    T* operator->() { return value_; }
    T& operator*() { return *value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  template <class... Args>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guard lock() { return Guard(mutex_, value_); }

  // Copy of the value, taken under the lock.
  T copy() {
    std::lock_guard g(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace fw
