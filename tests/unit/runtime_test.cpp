#include "fw/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockOnRunsOnAWorkerAndAnswersItsValue) {
  Runtime rt(2, 2);
  EXPECT_FALSE(rt.on_worker());
  auto [value, on_worker] = rt.block_on([&] { return std::pair{42, rt.on_worker()}; });
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(on_worker);
}

TEST(Runtime, TimersFireInDueOrderAndCancelledOnesNever) {
  Runtime rt(2, 1);
  std::mutex m;
  std::vector<int> fired;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard g(m);
      fired.push_back(n);
    };
  };
  rt.spawn_after(60ms, record(3));
  auto cancelled = rt.spawn_after(30ms, record(2));
  rt.spawn_after(10ms, record(1));
  cancelled->cancel();
  std::this_thread::sleep_for(200ms);
  std::lock_guard g(m);
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
}

TEST(Runtime, BlockingWorkDoesNotStarveTasks) {
  Runtime rt(1, 2);
  // The blocking job waits for a task: on a shared pool it would wait in vain.
  std::promise<void> task_ran;
  auto ran = task_ran.get_future();
  auto slow = rt.spawn_blocking([&] { return ran.wait_for(5s) == std::future_status::ready; });
  rt.spawn([&] { task_ran.set_value(); });
  EXPECT_TRUE(slow.get());
}

}  // namespace
}  // namespace fw
