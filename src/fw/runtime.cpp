/*
 * Runs queued functions on pools of threads and releases delayed ones once they are due. The
 * threads of a pool share one queue under its mutex and sleep on its condition variable while it
 * is empty. A single timer thread looks for the earliest pending entry, takes its function and
 * passes it to the worker pool, so delayed tasks never run on the timer thread itself.
 */
#include "fw/runtime.hpp"

#include <algorithm>

namespace fw {

namespace {
// Set once by each pool thread and null on others. Comparing it with a pool's address tells that
// pool's threads from those of another pool.
thread_local const ThreadPool* current_pool = nullptr;
}

ThreadPool::ThreadPool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard g(mutex_);
    // Set under the mutex so that the change cannot slip between a worker's test of the condition
    // and its sleep, which would lose the wake-up.
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard g(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

bool ThreadPool::on_worker() const {
  return current_pool == this;
}

void ThreadPool::work() {
  current_pool = this;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping alone does not end a worker: it leaves only when the queue is empty too, so jobs
      // already posted still run before the destructor's join returns.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs unlocked, so other workers can take jobs and this one may post more. An exception
    // leaving the job would end the process.
    job();
  }
}

// The timer thread starts last because timer_thread_ is the last member declared; the mutex, the
// list and both pools exist by then.
Runtime::Runtime(unsigned workers, unsigned blocking)
    : workers_(workers), blocking_(blocking), timer_thread_([this] { timer_thread(); }) {}

Runtime::~Runtime() {
  {
    std::lock_guard g(timer_mutex_);
    stopping_ = true;
  }
  timer_cv_.notify_all();
  // Joined before the pools are destroyed, since the timer thread posts into workers_. Timers not
  // yet fired are dropped.
  timer_thread_.join();
}

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while the process exits.
  static Runtime* runtime = [] {
    // hardware_concurrency may answer 0 when the count is unknown; 0 or 1 becomes 2, while 8 stays
    // 8.
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    return new Runtime(n, 16);
  }();
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) {
  workers_.post(std::move(task));
}

std::shared_ptr<Timer> Runtime::spawn_after(std::chrono::milliseconds delay,
                                            std::function<void()> task) {
  auto timer = std::make_shared<Timer>(std::move(task));
  {
    std::lock_guard g(timer_mutex_);
    timers_.push_back({std::chrono::steady_clock::now() + delay, timer});
  }
  // The new timer may be due before the one being waited for: with a wait of 500 ms under way, a
  // 100 ms timer must shorten it.
  timer_cv_.notify_all();
  return timer;
}

void Runtime::timer_thread() {
  std::unique_lock lock(timer_mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      timer_cv_.wait(lock);
      continue;
    }
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const Pending& a, const Pending& b) { return a.due < b.due; });
    if (next->due > std::chrono::steady_clock::now()) {
      // The wait releases the lock, so timers_ may have changed on return; the loop searches again
      // instead of reusing next.
      timer_cv_.wait_until(lock, next->due);
      continue;
    }
    auto timer = next->timer;
    timers_.erase(next);
    // A cancelled timer gives an empty function, which tests false and is skipped.
    if (auto task = timer->take()) spawn(std::move(task));
  }
}

void Timer::cancel() {
  std::lock_guard g(mutex_);
  cancelled_ = true;
  task_ = nullptr;
}

bool Timer::cancelled() const {
  std::lock_guard g(mutex_);
  return cancelled_;
}

std::function<void()> Timer::take() {
  std::lock_guard g(mutex_);
  if (cancelled_) return nullptr;
  // Once the task is moved out, a later cancel() no longer stops it.
  return std::move(task_);
}

}  // namespace fw
