#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fw {

class App;

// The loop's exit code that asks for a restart once the loop has ended.
inline constexpr int kRestartExitCode = 0x7fffffff;

// Replaces the process with `program`, given `args` (the program's name
// first) and the current environment; every descriptor but 0, 1 and 2 is
// closed on the way. Answers the error text only when the exec failed, with
// the process and its descriptors as they were. Any thread (the others end
// with the exec).
std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& args);

// What the restart runs once the loop has ended: by default it executes the
// running program again with its arguments. The updater replaces it with the
// start of the program it installed. The action execs and returns only when
// that failed. Any thread.
void set_restart_action(const App& app, std::function<void()> action);

// Asks the loop to exit with kRestartExitCode (the exit event runs first, as
// for every exit) and never returns: the thread waits for the process to be
// replaced. When the loop is already gone the restart runs on this thread.
// Never call it on the loop thread.
[[noreturn]] void restart(const App& app);

// Called by the program's entry once `run` answered kRestartExitCode, on the
// main thread: runs the restart action. Returns only when it failed.
void run_restart(const App& app);

}  // namespace fw
