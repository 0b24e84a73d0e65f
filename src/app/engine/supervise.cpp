/*
 * Notices that the agent process has ended, and ends it on request. poll_agent looks at the slot
 * without waiting and sorts the exit codes, agent_alive adds the restart by calling start_agent,
 * and stop_agent asks the agent to quit before it resorts to a kill. An end is noticed only when
 * one of these polls, so a dead agent stays in the slot until then.
 */
#include "app/engine/supervise.hpp"

#include <thread>

#include "app/engine/client.hpp"
#include "app/engine/start.hpp"

namespace corvane::engine {

namespace {

using namespace std::chrono_literals;

constexpr auto kQuitWait = 8s;
constexpr auto kPoll = 100ms;
// A killed process ends at once unless the kernel is stuck on it (an
// uninterruptible wait); then it is left behind rather than hang the caller.
constexpr auto kReapWait = 2s;

constexpr int kRestartCode = 5;
constexpr int kAlreadyRunningCode = 3;

}  // namespace

std::string stopped_text(const os::ExitStatus& status) {
  return "Media Manager stopped (" + os::exit_status_text(status) +
         "). Its log is in the .halvoria folder in your home folder (agent.log).";
}

Liveness poll_agent(Engine& engine) {
  // Held to the end of the function, so `status` below is taken inside `child`, as the lock order
  // asks.
  auto child = engine.child.lock();
  if (!child->has_value()) return Liveness::none;
  auto polled = (*child)->process.try_wait();
  if (!polled) return Liveness::none;
  if (!*polled) return Liveness::running;
  // Refers into the local `polled`, not into the slot, so it stays valid after the reset.
  const os::ExitStatus& status = **polled;
  child->reset();
  // The signal test comes first, so a killed agent is not taken for one that exited with 5.
  if (!status.signaled && status.value == kRestartCode) return Liveness::restart;
  auto problem = engine.status.lock();
  if (!status.signaled && status.value == kAlreadyRunningCode)
    *problem = AgentRunning{};
  else
    *problem = Failed{stopped_text(status)};
  return Liveness::ended;
}

bool agent_alive(Engine& engine) {
  switch (poll_agent(engine)) {
    case Liveness::running:
      return true;
    case Liveness::restart:
      // poll_agent has released `child` by now; start_agent takes `starting` first, so holding
      // `child` here would reverse the lock order.
      return start_agent(engine).has_value();
    case Liveness::none:
    case Liveness::ended:
      return false;
  }
  return false;
}

void kill_and_reap(os::Child& process) {
  (void)process.kill();
  (void)process.wait_for(kReapWait);
}

void stop_agent(Engine& engine) {
  std::lock_guard starting(engine.starting);
  auto child = engine.child.lock();
  // Emptied up front, so the slot is empty whichever way the stop ends.
  std::optional<AgentProcess> taken = std::exchange(*child, std::nullopt);
  if (!taken) return;
  os::Child& process = taken->process;
  if (agent_request(engine, "POST", "/api/agent/quit-engine")) {
    auto deadline = std::chrono::steady_clock::now() + kQuitWait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto polled = process.try_wait();
      // A failed poll counts as still running, so the loop goes on to the deadline and then the
      // kill.
      if (polled && *polled) return;  // ended by itself
      std::this_thread::sleep_for(kPoll);
    }
  }
  kill_and_reap(process);
}

}  // namespace corvane::engine
