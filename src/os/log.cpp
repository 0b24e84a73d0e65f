/*
 * Builds a complete line in memory, then hands it to standard error, resuming after a partial
 * write and silently dropping the rest when a write fails.
 */
#include "os/log.hpp"

#include <unistd.h>

#include <string>

namespace corvane {

void log(std::string_view component, std::string_view text) {
  std::string line;
  // Four characters beyond the two texts: both brackets, the space and the newline.
  line.reserve(component.size() + text.size() + 4);
  line += '[';
  line += component;
  line += "] ";
  line += text;
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace corvane
