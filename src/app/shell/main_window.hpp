#pragma once

#include "fw/app.hpp"

namespace corvane::shell {

// Shows, restores and focuses the window "main": three requests, each
// failure ignored; nothing without the window. Any thread: on the loop they
// run at once, elsewhere they are posted without waiting.
void show_main_window(const fw::App& app);

}  // namespace corvane::shell
