#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/fd.hpp"

namespace corvane::os {

// How a child process ended.
struct ExitStatus {
  bool signaled = false;  // ended by a signal rather than by exit()
  int value = 0;          // the exit code, or the signal number

  bool operator==(const ExitStatus&) const = default;
};

// "exit code: 2", or for a death by signal "signal: 11 (SIGSEGV)".
std::string exit_status_text(const ExitStatus& status);

// A child process that this program started, watched through a pidfd so that
// polling, waiting and killing reach this process only, never another one
// that was given the same pid later. Dropping it closes the pidfd and leaves
// the process running. Move-only; one thread at a time.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  pid_t pid() const { return pid_; }

  // Polls without waiting: none while the process runs, its status once it
  // has ended (the process is reaped then, and the status kept). An error
  // text when the poll itself fails.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();
  // Waits up to `timeout` for the end; none when it still runs then.
  std::expected<std::optional<ExitStatus>, std::string> wait_for(std::chrono::milliseconds timeout);
  // SIGKILL. A process that has already ended counts as killed.
  std::expected<void, std::string> kill();

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::optional<ExitStatus> status_;
};

struct SpawnSpec {
  // A path; or, with `search_path`, a name looked up in PATH as a shell does.
  std::string program;
  bool search_path = false;
  std::vector<std::string> args;  // after argv[0], which is `program`
  // Changed to in the child only, never in this process.
  std::optional<std::filesystem::path> working_dir;
  // Variables removed from the inherited environment: every one whose name
  // begins with one of these prefixes.
  std::vector<std::string> drop_prefixes;
  // Then added, in this order; each replaces an inherited one of its name.
  std::vector<std::pair<std::string, std::string>> set_env;
};

// The child's environment from `inherited` ("NAME=value" entries): drops the
// prefixed names and those that `set_env` names, then appends `set_env` in
// order, so each of its names occurs once. Pure.
std::vector<std::string> child_environment(const std::vector<std::string>& inherited,
                                           const SpawnSpec& spec);

// Starts the child with posix_spawn: the environment of child_environment()
// over this process's own, only the standard streams 0 to 2 inherited (every
// other descriptor is closed in the child), every signal at its default
// disposition and none blocked. Errors are os_error_text of the failing
// call, also when the program cannot be executed. Any thread.
std::expected<Child, std::string> spawn(const SpawnSpec& spec);

}  // namespace corvane::os
