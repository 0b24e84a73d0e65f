#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/backend.hpp"

namespace corvane {

// Plug-ins, managed state and hooks, in their fixed order, on a new builder.
fw::Builder configure();

// Builds the context on its own 8 MiB thread (joined at once), then the
// application on `backend`. Failures are fatal.
fw::App build_app(std::unique_ptr<fw::Backend> backend, std::vector<std::string> args);

// The run-event handler.
void on_run_event(const fw::App& app, fw::RunEvent& event);

// The program: builds on the desktop backend, runs the loop on this thread and
// ends the process with the loop's exit code.
[[noreturn]] void run();

}  // namespace corvane
