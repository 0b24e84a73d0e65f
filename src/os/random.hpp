#pragma once

#include <cstdint>
#include <span>

namespace corvane::os {

// Fills `out` from the kernel's cryptographically secure generator
// (getrandom(2), waiting at boot until it is seeded). False when the kernel
// refuses; callers must not fall back to anything weaker. Any thread.
bool random_bytes(std::span<uint8_t> out);

}  // namespace corvane::os
