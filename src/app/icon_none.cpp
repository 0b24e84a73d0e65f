/*
 * Answers that no icon is compiled in, so callers must handle an empty optional.
 */
#include "app/icon.hpp"

namespace corvane {

std::optional<fw::Image> default_window_icon() {
  return std::nullopt;
}

}  // namespace corvane
