#include "os/crypto.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace corvane::os {

std::array<uint8_t, 32> sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != out.size()) {
    // Only a broken OpenSSL gets here; a wrong digest would be worse than none.
    std::abort();
  }
  return out;
}

}  // namespace corvane::os
