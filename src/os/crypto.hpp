#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace corvane::os {

// SHA-256 of `data` (OpenSSL EVP). Pure; any thread.
std::array<uint8_t, 32> sha256(std::string_view data);

}  // namespace corvane::os
