#pragma once

#include <functional>

#include "fw/app.hpp"

namespace corvane::shell {

// Starts a plain, unnamed, detached thread with the default stack size;
// not being able to start one is fatal. Any thread.
void start_plain_thread(std::function<void()> body);

// The quit: returns at once; on a thread of its own `engine::confirm_quit`
// asks first while the agent is busy, then exits through `exit_program`.
// Any thread.
void request_quit(const fw::App& app);

// Ends the program with exit code 0: asks the loop to exit (posted, not
// waited for). When the loop is gone it ends the process at once with code
// 0, unless the loop's own exit is under way: then the exit event's handler
// may still be running (the agent stop) and the loop's thread ends the
// process after it, so this returns and does nothing more. One exit, in
// order. Call it from a plain thread, never from the loop thread's handlers
// of the exit event.
void exit_program(const fw::App& app);

}  // namespace corvane::shell
