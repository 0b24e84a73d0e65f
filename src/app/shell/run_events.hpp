#pragma once

#include "fw/app.hpp"

namespace corvane::shell {

// The run-event handler; loop thread. An exit request without a code (the
// system or the user asking) is held back and becomes `request_quit`; one
// with a code (the program's own quit, a restart) goes through. The exit
// event is where the program's last work before the end runs.
void on_run_event(const fw::App& app, fw::RunEvent& event);

}  // namespace corvane::shell
