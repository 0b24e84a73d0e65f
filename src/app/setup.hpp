#pragma once

#include <string>
#include <vector>

#include "fw/app.hpp"

namespace corvane {

// The setup hook: runs once, on the loop thread, at the loop's first event,
// with the window "main" made but hidden. Its steps run in a fixed order;
// an error ends the process.
fw::Status setup(const fw::App& app);

// Whether an argument (the program path included) equals "--hidden" exactly.
bool started_hidden(const std::vector<std::string>& args);

}  // namespace corvane
