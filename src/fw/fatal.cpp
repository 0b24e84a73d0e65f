/*
 * Writes the message with raw `write` calls, since `_Exit` may leave stdio buffers unflushed.
 */
#include "fw/fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fw {

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    // An error gives up the rest, so the exit is still reached.
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  std::_Exit(101);
}

}  // namespace fw
