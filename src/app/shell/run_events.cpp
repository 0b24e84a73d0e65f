/*
 * Turns an exit request that carries no code into the quit that may ask first, and stops the agent
 * at the real exit.
 */
#include "app/shell/run_events.hpp"

#include "app/engine/state.hpp"
#include "app/engine/supervise.hpp"
#include "app/shell/quit.hpp"

namespace corvane::shell {

void on_run_event(const fw::App& app, fw::RunEvent& event) {
  switch (event.kind) {
    case fw::RunEvent::Kind::ExitRequested:
      // Tests whether a code is present, not its value: exit_program's code 0 has to pass.
      if (!event.code) {
        event.prevent_exit();
        request_quit(app);
      }
      break;
    case fw::RunEvent::Kind::Exit:
      // The agent must not outlive the program.
      if (auto engine = engine::engine_state(app)) engine::stop_agent(*engine);
      break;
    case fw::RunEvent::Kind::Ready:
      break;
  }
}

}  // namespace corvane::shell
