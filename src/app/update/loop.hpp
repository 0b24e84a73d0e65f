#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "fw/app.hpp"

namespace corvane::updater {

// The update loop's clock: the monotonic time and the thread's own sleep.
class LoopClock {
 public:
  virtual ~LoopClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::seconds duration) = 0;
};

// The real one: std::chrono::steady_clock and a plain sleep.
LoopClock& system_clock();

inline constexpr std::chrono::seconds kFirstWait{180};
inline constexpr std::chrono::seconds kCheckEvery{21'600};
inline constexpr std::chrono::seconds kPass{60};

// The body of the background-start thread (detached, started by setup): an
// update left pending by an earlier run is checked for and installed first
// (no dialog: nothing else runs yet); then the engine thread and the update
// loop start. Returns once it started them, or never when the install
// restarts the program.
void background_start(const fw::App& app);

// Starts background_start on a detached plain thread (setup, after the
// Engine is registered); fatal when it cannot start.
void start_background_start(const fw::App& app);

// Checks 180 s after it starts and then on the first pass at or after six
// hours from the previous check's start; once a minute decides about a
// waiting download: announced once per version while the main window is
// visible or the agent is busy, installed while the window is hidden (or
// gone) and the agent is idle, off or not answering. A failed visibility
// request counts as in use. Runs on its own detached plain thread and never
// returns; `passes` bounds the passes for tests.
void update_loop(const fw::App& app, LoopClock& clock = system_clock(),
                 std::optional<uint64_t> passes = std::nullopt);

// Starts update_loop on a detached plain thread; fatal when it cannot start.
void start_update_loop(const fw::App& app);

}  // namespace corvane::updater
