/*
 * Starts child processes and tracks their end through a pidfd. spawn() turns a SpawnSpec into an
 * environment, an argument list and spawn attributes, then hands the pid and its pidfd to a Child.
 * In that object, try_wait() is where the process is reaped and its status stored; wait_for()
 * sleeps on the pidfd and leaves the verdict to try_wait(). Once the status is stored, later calls
 * answer from it and no longer touch the kernel.
 */
#include "os/process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/files.hpp"

extern char** environ;

namespace corvane::os {

namespace {

// Takes the number as an argument because the posix_spawn family returns its error instead of
// setting errno.
std::unexpected<std::string> failed(int error_number) {
  return std::unexpected(os_error_text(error_number));
}

// "PATH=/bin" gives "PATH". Without a '=' find() answers npos, and substr() then yields the whole
// entry.
std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// Closes posix_spawn's attribute objects on every path.
struct SpawnAttrs {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  // Each flag is set only after its init call succeeded, so an early return never destroys an
  // object that was not initialised.
  bool attr_ok = false;
  bool actions_ok = false;
  ~SpawnAttrs() {
    if (attr_ok) posix_spawnattr_destroy(&attr);
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

std::string exit_status_text(const ExitStatus& status) {
  if (!status.signaled) return "exit code: " + std::to_string(status.value);
  std::string text = "signal: " + std::to_string(status.value);
  // sigabbrev_np answers null for a number it does not know, and then the text keeps the bare
  // number.
  if (const char* abbrev = sigabbrev_np(status.value)) text += std::string(" (SIG") + abbrev + ")";
  return text;
}

std::expected<std::optional<ExitStatus>, std::string> Child::try_wait() {
  // A reaped process cannot be waited for a second time, so the stored status must answer repeated
  // calls.
  if (status_) return status_;
  if (!pidfd_) return std::unexpected("no process");
  // Zeroed because waitid with WNOHANG also returns 0 while the child still runs; si_pid staying 0
  // is what tells that case apart below.
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) == 0) break;
    if (errno != EINTR) return failed(errno);
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  // si_status holds the exit code for CLD_EXITED and the signal number for a kill or a core dump,
  // so one field serves both kinds.
  status_ = ExitStatus{.signaled = info.si_code != CLD_EXITED, .value = info.si_status};
  return status_;
}

std::expected<std::optional<ExitStatus>, std::string> Child::wait_for(
    std::chrono::milliseconds timeout) {
  // With a stored status or no pidfd there is nothing to poll; try_wait() gives the status or the
  // "no process" error at once.
  if (status_ || !pidfd_) return try_wait();
  // The pidfd becomes readable when the process ends.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
    // The time left is worked out anew on each round, so interruptions do not stretch the wait. It
    // is held at 0 or above because poll takes a negative time-out as "wait for ever".
    int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) return try_wait();  // one last look at the deadline
    auto status = try_wait();
    // Returns on an error or a real status; an empty optional means the process still runs, and
    // the loop goes on.
    if (!status || *status) return status;
  }
}

std::expected<void, std::string> Child::kill() {
  // After reaping there is no process left to signal, and this counts as success.
  if (status_) return {};
  if (!pidfd_) return std::unexpected("no process");
  if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) == 0) return {};
  if (errno == ESRCH) return {};  // ended meanwhile
  return failed(errno);
}

std::vector<std::string> child_environment(const std::vector<std::string>& inherited,
                                           const SpawnSpec& spec) {
  std::vector<std::string> out;
  // With inherited A=1, TMP_X=2, B=3, the drop prefix TMP_ and B set to 4, the result is A=1, B=4:
  // TMP_X goes by its prefix, and the old B goes because set_env names it.
  for (const auto& entry : inherited) {
    std::string_view name = name_of(entry);
    bool drop = false;
    for (const auto& prefix : spec.drop_prefixes) drop = drop || name.starts_with(prefix);
    for (const auto& [set, value] : spec.set_env) drop = drop || name == set;
    if (!drop) out.push_back(entry);
  }
  for (const auto& [name, value] : spec.set_env) out.push_back(name + "=" + value);
  return out;
}

std::expected<Child, std::string> spawn(const SpawnSpec& spec) {
  std::vector<std::string> inherited;
  for (char** e = environ; e && *e; ++e) inherited.emplace_back(*e);
  std::vector<std::string> env = child_environment(inherited, spec);

  std::vector<char*> argv;
  // posix_spawn wants non-const pointers but does not write to the strings. The pointers borrow
  // from `spec` and `env`, so neither may change before the spawn call.
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  SpawnAttrs s;
  if (int rc = posix_spawnattr_init(&s.attr); rc != 0) return failed(rc);
  s.attr_ok = true;
  if (int rc = posix_spawn_file_actions_init(&s.actions); rc != 0) return failed(rc);
  s.actions_ok = true;

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the blocked mask would otherwise survive exec into the child. The two
  // attributes take effect only through the flags set below.
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Descriptors opened without O_CLOEXEC by a library must not leak either.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3); rc != 0) return failed(rc);
  // The directory change runs in the child before exec, so a relative `program` path is resolved
  // against `working_dir`.
  if (spec.working_dir) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&s.actions, spec.working_dir->c_str());
        rc != 0)
      return failed(rc);
  }

  pid_t pid = -1;
  int rc =
      spec.search_path
          ? posix_spawnp(&pid, spec.program.c_str(), &s.actions, &s.attr, argv.data(), envp.data())
          : posix_spawn(&pid, spec.program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  if (rc != 0) return failed(rc);
  // Our own child cannot be reaped by anyone else before this, so the pid
  // still names it here.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    // Saved first, since kill and waitpid may overwrite errno. Without a pidfd no Child can be
    // returned, so the process is ended and reaped rather than left behind unwatched.
    int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return failed(error);
  }
  return Child(pid, std::move(pidfd));
}

}  // namespace corvane::os
