/*
 * Runs the part of the self-update that needs no user. The start thread deals with an update left
 * pending by an earlier run, then starts the engine and the update loop. The loop checks now and
 * then, and on each pass looks in Updates for a waiting version, so one that the tray's check
 * downloaded is handled as well. Time is read and spent through LoopClock, so a bounded run can
 * use another clock.
 */
#include "app/update/loop.hpp"

#include <sys/stat.h>
#include <filesystem>
#include <thread>

#include "app/engine/client.hpp"
#include "app/engine/start.hpp"
#include "app/engine/state.hpp"
#include "app/shell/quit.hpp"
#include "app/update/check.hpp"
#include "app/update/install.hpp"
#include "app/update/state.hpp"
#include "app/update/updater.hpp"
#include "os/log.hpp"

namespace corvane::updater {

namespace {

// Steady time: setting the system's date neither hastens nor delays a check.
class SystemClock final : public LoopClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::seconds duration) override { std::this_thread::sleep_for(duration); }
};

// Anything at the path counts, whatever it holds; an unreadable one does not.
bool something_at(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a link, so a dangling one counts too.
  return lstat(path.c_str(), &st) == 0;
}

// Whether nobody uses the program now: the main window hidden or gone, and the
// agent not busy.
bool idle(const fw::App& app) {
  if (auto main = app.window("main")) {
    auto visible = main->is_visible();
    if (!visible || *visible) return false;
  }
  auto engine = engine::engine_state(app);
  // An agent that does not answer counts as not busy.
  return !engine || !engine::agent_busy_work(*engine);
}

}  // namespace

LoopClock& system_clock() {
  static SystemClock clock;
  return clock;
}

void background_start(const fw::App& app) {
  // The program has started: the release it replaced is no longer needed.
  updater_plugin(app).finish_install();
  // The marker tells only that an update was waiting; the package was held in memory, so the check
  // has to download it again.
  if (auto marker = pending_update_marker(app); marker && something_at(*marker)) {
    auto outcome = check_for_update(app);
    if (!outcome) {
      // The marker stays after a failed check, so the next start tries again.
      log("update", "at start: " + outcome.error());
    } else if (*outcome) {
      install_downloaded_update(app);
    } else {
      std::error_code ec;
      // The server offers nothing, so the marker is stale; kept, it would cause a check at each
      // start.
      std::filesystem::remove(*marker, ec);
    }
  }
  // Started only after the install attempt, which therefore needs no question about a busy agent.
  engine::start_engine_thread(app);
  start_update_loop(app);
}

void update_loop(const fw::App& app, LoopClock& clock, std::optional<uint64_t> passes) {
  clock.sleep(kFirstWait);
  // Due at once, so the first pass checks.
  auto next_check = clock.now();
  std::optional<std::string> announced;
  for (uint64_t pass = 0; !passes || pass < *passes; ++pass) {
    if (clock.now() >= next_check) {
      auto started = clock.now();
      if (auto outcome = check_for_update(app); !outcome) log("update", outcome.error());
      // Counted from the check's start, so a long download does not shift it: a check begun at 180
      // s makes the next due at 21,780 s.
      next_check = started + kCheckEvery;
    }
    if (auto waiting = downloaded_version(app)) {
      if (idle(app)) {
        install_downloaded_update(app);
      } else if (announced != waiting) {
        // Not cleared by a failed install, so the same version downloaded again is not announced
        // twice.
        announced = waiting;
        show_update_notice(app, "Corvane update ready",
                           "Corvane " + *waiting +
                               " installs by itself when Corvane isn't in use. To update now, "
                               "click Update at the top of Corvane.");
      }
    }
    clock.sleep(kPass);
  }
}

void start_background_start(const fw::App& app) {
  shell::start_plain_thread([app] { background_start(app); });
}

void start_update_loop(const fw::App& app) {
  shell::start_plain_thread([app] { update_loop(app); });
}

}  // namespace corvane::updater
