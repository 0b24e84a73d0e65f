#pragma once

#include <string_view>

#include "fw/app.hpp"
#include "fw/types.hpp"

// Asking before quitting while the agent is busy.
namespace corvane::engine {

// The warning shown while the agent works: `work` as it came (also empty),
// then "\n\nQuit anyway? ...", with the buttons "Quit" and "Keep running".
// Pure.
fw::MessageDialog quit_dialog(std::string_view work);

// The quit: asks the agent whether it is busy (not when the Engine is not
// registered yet) and, when it is, asks the user; "Keep running" or closing
// the dialog ends here. Then `shell::exit_program`. Runs on the quit-request
// thread only: it blocks in the agent request and in the dialog.
void confirm_quit(const fw::App& app);

}  // namespace corvane::engine
