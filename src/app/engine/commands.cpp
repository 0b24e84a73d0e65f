/*
 * Runs the page commands that switch the media agent on and off, start it and report on it. Each
 * command hands its blocking part to the blocking pool, waits for the future there and turns the
 * outcome into one answer on the invoke's resolver. The two switching commands save the setting
 * before they do anything else, so a failed save leaves the agent as it was. The pool jobs call
 * start_agent and stop_agent, which take the Engine's inner locks while the waiting command still
 * holds `switching`.
 */
#include "app/engine/commands.hpp"

#include <chrono>
#include <exception>

#include "app/autostart.hpp"
#include "app/engine/client.hpp"
#include "app/engine/start.hpp"
#include "app/engine/supervise.hpp"
#include "app/modules/module_commands.hpp"
#include "app/settings/store.hpp"
#include "fw/fatal.hpp"
#include "os/log.hpp"

namespace corvane::engine {

namespace {

using namespace std::chrono_literals;

Engine& registered(const fw::App& app) {
  auto engine = engine_state(app);
  if (!engine) fw::fatal("the media agent's state is not registered");
  return *engine;
}

// Waits for a blocking-pool job; a job that ended without a value (the run
// time dropped it) gives its error text.
template <class T>
fw::Result<T> await(std::future<T> job) {
  // get() rethrows what the job threw and throws std::future_error for a dropped promise; both
  // become an ordinary error here.
  try {
    return job.get();
  } catch (const std::exception& e) {
    return fw::err(std::string(e.what()));
  }
}

fw::Status start_agent_task(const fw::App& app) {
  // The result is nested: the outer one tells whether the job gave a value, the inner one is
  // start_agent's own status.
  auto done = await(app.runtime().spawn_blocking([app] { return start_agent(registered(app)); }));
  if (!done) return fw::err(done.error());
  return *done;
}

fw::Status stop_agent_task(const fw::App& app) {
  auto done = await(app.runtime().spawn_blocking([app] {
    Engine& engine = registered(app);
    stop_agent(engine);
    // stop_agent leaves `status` alone, so without this an old problem would outlive the
    // switch-off.
    engine.status.lock()->reset();
    return true;
  }));
  if (!done) return fw::err(done.error());
  return fw::ok();
}

void answer_null_or(fw::Invoke& invoke, const fw::Status& status) {
  if (status)
    invoke.resolver.resolve(nullptr);
  else
    invoke.resolver.reject(status.error());
}

// Later, so that a caller inside the photos view has its answer first.
void close_photos_view(const fw::App& app) {
  app.runtime().spawn_after(300ms, [app] {
    modules::forget_ready_module(app, std::string("photos"));
    if (auto view = app.webview("module-photos")) (void)view->close();
  });
}

}  // namespace

fw::Status emit_media_manager_changed(const fw::App& app, bool on) {
  return app.emit_all("media-manager-changed", on);
}

void activate_media_manager(const fw::App& app, fw::Invoke& invoke) {
  std::lock_guard switching(registered(app).switching);
  if (auto saved = settings::set_media_manager_setting(app, true); !saved)
    return invoke.resolver.reject(saved.error());
  // A failed login entry is only logged; the switch-on continues.
  if (auto login = set_launch_at_login(app, true); !login) log("autostart", login.error());
  (void)emit_media_manager_changed(app, true);
  // When this start fails, the setting stays on and the pages have already been told; only the
  // answer carries the error.
  answer_null_or(invoke, start_agent_task(app));
}

void deactivate_media_manager(const fw::App& app, fw::Invoke& invoke) {
  std::lock_guard switching(registered(app).switching);
  if (auto saved = settings::set_media_manager_setting(app, false); !saved)
    return invoke.resolver.reject(saved.error());
  // stop_agent reports nothing, so an error here means that the pool job itself gave no value.
  if (auto stopped = stop_agent_task(app); !stopped) return invoke.resolver.reject(stopped.error());
  (void)emit_media_manager_changed(app, false);
  close_photos_view(app);
  invoke.resolver.resolve(nullptr);
}

void start_engine(const fw::App& app, fw::Invoke& invoke) {
  answer_null_or(invoke, start_agent_task(app));
}

void engine_status(const fw::App& app, fw::Invoke& invoke) {
  auto status = await(app.runtime().spawn_blocking([app] { return agent_stats(app); }));
  // A failed job is answered as a default EngineStatus: not activated, not running, no problem.
  invoke.resolver.resolve_text(engine_status_json(status.value_or(EngineStatus{})));
}

}  // namespace corvane::engine
