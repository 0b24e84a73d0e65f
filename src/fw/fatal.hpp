#pragma once

#include <string_view>

namespace fw {

// An impossible state: the message goes to standard error and the process ends
// at once with exit code 101. No exit handling runs.
[[noreturn]] void fatal(std::string_view message);

}  // namespace fw
