#pragma once

#include <string>

#include "app/engine/state.hpp"
#include "os/process.hpp"

// Noticing that the agent ended, and ending it.
namespace corvane::engine {

// The problem text for an agent that stopped by itself: "Media Manager
// stopped (exit code: 2). Its log is in ...". Pure.
std::string stopped_text(const os::ExitStatus& status);

// What the liveness poll found, the exit protocol applied (status recorded,
// slot emptied) but no restart made.
enum class Liveness {
  running,
  none,     // empty slot, or the poll failed (the slot keeps its process)
  ended,    // ended with a code that is not restarted (status recorded)
  restart,  // ended with exit code 5: to be started again
};

// Takes `child` (and `status` inside it) only for the poll. Any thread.
Liveness poll_agent(Engine& engine);

// Whether the agent runs; after exit code 5 it is started again (outside the
// `child` lock) and the answer is whether that start succeeded. Exit code 3
// records AgentRunning, any other end Failed with stopped_text(). Any thread
// but the loop; may block for a whole start.
bool agent_alive(Engine& engine);

// Ends the agent: asks it over HTTP to quit, polls every 100 ms for up to 8 s,
// then kills it (also at once when the request gets no success) and waits a
// bounded time for its end. Holds `starting` and `child` for the whole stop,
// so a start under way finishes first and is then stopped. Does not touch
// `status`. Any thread, the loop at exit included; blocks up to ~15 s.
void stop_agent(Engine& engine);

// Kills `process` and waits a bounded time for it; the pidfd makes sure no
// other process is hit. Used where a process must not be left behind.
void kill_and_reap(os::Child& process);

}  // namespace corvane::engine
