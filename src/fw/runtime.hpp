#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {

// A fixed pool of worker threads running tasks in arrival order.
class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);
  bool on_worker() const;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

class Timer;

// The async run time: workers for tasks, a blocking pool for work that waits
// (processes, sockets, disks), timers, and block_on for plain threads.
// Created on its first use (`global()`), lives until the process ends.
class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking);
  ~Runtime();

  static Runtime& global();

  // Runs `task` on a worker; nothing waits for it.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool; the caller (usually a task) waits on the
  // future.
  template <class F>
  auto spawn_blocking(F job) -> std::future<decltype(job())> {
    using R = decltype(job());
    auto p = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto f = p->get_future();
    blocking_.post([p] { (*p)(); });
    return f;
  }

  // Runs `task` on a worker after `delay`. Dropping the answer does not
  // cancel; calling cancel() before it fires does.
  std::shared_ptr<Timer> spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

  // From a plain thread (never a worker or the loop): runs `job` on a worker
  // and waits for its value.
  template <class F>
  auto block_on(F job) -> decltype(job()) {
    using R = decltype(job());
    auto p = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto f = p->get_future();
    spawn([p] { (*p)(); });
    return f.get();
  }

  bool on_worker() const { return workers_.on_worker(); }

 private:
  void timer_thread();

  ThreadPool workers_;
  ThreadPool blocking_;

  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::shared_ptr<Timer> timer;
  };
  std::mutex timer_mutex_;
  std::condition_variable timer_cv_;
  std::vector<Pending> timers_;
  bool stopping_ = false;
  std::thread timer_thread_;
};

class Timer {
 public:
  explicit Timer(std::function<void()> task) : task_(std::move(task)) {}
  void cancel();
  bool cancelled() const;

 private:
  friend class Runtime;
  std::function<void()> take();

  mutable std::mutex mutex_;
  std::function<void()> task_;
  bool cancelled_ = false;
};

}  // namespace fw
