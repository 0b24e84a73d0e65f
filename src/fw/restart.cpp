/*
 * Replaces the process image through execv, running either a stored action or, when none is
 * stored, the program behind /proc/self/exe with the same arguments. restart asks the loop to exit
 * and then parks its thread; if exit answers false, it runs the action itself. run_restart is the
 * common path for both cases, and restart_mutex guards the stored action between the threads that
 * set and read it.
 */
#include "fw/restart.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <dirent.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <cerrno>
#include <cstring>
#include <thread>

#include "fw/app.hpp"
#include "os/files.hpp"

namespace fw {

namespace {

// Marks every descriptor above 2 close-on-exec, so a failed exec leaves them
// all usable and a successful one takes none along.
void close_on_exec_above_stderr() {
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: walk the open descriptors.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    int fd = atoi(entry->d_name);
    // The listing's own descriptor is left out because closedir ends it below. "." and ".." become
    // 0 through atoi and fail the fd > 2 test.
    if (fd > 2 && fd != own) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  closedir(dir);
}

void default_restart(const App& app) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  (void)exec_program(self, app.args());
}

}  // namespace

std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& args) {
  // The array only borrows its strings: they belong to args and name, which both outlive the execv
  // call. With empty args the program's path serves as argv[0], and execv needs the closing null.
  std::vector<char*> argv;
  std::string name = program.string();
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(name.data());
  argv.push_back(nullptr);
  close_on_exec_above_stderr();
  // The program starts with no signal blocked, whatever this thread blocked.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  execv(program.c_str(), argv.data());
  // execv comes back only on failure, so errno is its own error here.
  return corvane::os::os_error_text(errno);
}

void set_restart_action(const App& app, std::function<void()> action) {
  std::lock_guard g(app.core().restart_mutex);
  app.core().restart_action = std::move(action);
}

void restart(const App& app) {
  if (!app.exit(kRestartExitCode)) {
    run_restart(app);
    // Reached only when the action came back without replacing the process. 0x7fffffff & 0xff
    // gives exit status 255, and _Exit skips atexit handlers and static destructors.
    std::_Exit(kRestartExitCode & 0xff);
  }
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

void run_restart(const App& app) {
  std::function<void()> action;
  {
    std::lock_guard g(app.core().restart_mutex);
    // Copied so that the action runs without the lock, and may itself call set_restart_action.
    action = app.core().restart_action;
  }
  if (action) {
    action();
  } else {
    default_restart(app);
  }
}

}  // namespace fw
