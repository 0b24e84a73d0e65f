/*
 * Fills a span through getrandom, moving past short reads and retrying interrupted calls; an empty
 * span succeeds without a call.
 */
#include "os/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace corvane::os {

bool random_bytes(std::span<uint8_t> out) {
  while (!out.empty()) {
    ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out = out.subspan(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace corvane::os
