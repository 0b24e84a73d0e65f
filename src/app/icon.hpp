#pragma once

#include <optional>

#include "fw/types.hpp"

namespace corvane {

// The application icon compiled into the executable, as RGBA; none in a build
// made without the icon file.
std::optional<fw::Image> default_window_icon();

}  // namespace corvane
