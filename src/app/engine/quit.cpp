/*
 * Puts a question before the program's exit while the agent reports work. An agent that does not
 * answer counts as not busy, so it can delay the quit by the request's deadline but not prevent
 * it.
 */
#include "app/engine/quit.hpp"

#include "app/engine/client.hpp"
#include "app/shell/quit.hpp"
#include "fw/fatal.hpp"
#include "fw/plugins/dialog.hpp"

namespace corvane::engine {

fw::MessageDialog quit_dialog(std::string_view work) {
  return {
      .kind = fw::MessageDialog::Kind::Warning,
      .title = "Media Manager is working",
      .text = std::string(work) + "\n\nQuit anyway? It continues the next time Corvane starts.",
      .accept_label = "Quit",
      .decline_label = "Keep running",
  };
}

void confirm_quit(const fw::App& app) {
  if (auto engine = engine_state(app)) {
    // Tests the optional, not the text: an empty work text still asks.
    if (auto work = agent_busy_work(*engine)) {
      auto dialogs = app.plugin<fw::plugins::Dialog>();
      if (!dialogs) fw::fatal("the dialog plug-in is not registered");
      if (!dialogs->ask(app, quit_dialog(*work))) return;
    }
  }
  // The agent is stopped on the loop's exit event.
  shell::exit_program(app);
}

}  // namespace corvane::engine
