#include "os/utf8.hpp"

#include <cstdint>

namespace corvane::os {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence at `at`, or 0 when it is not one (the
// caller then replaces one maximal invalid subpart).
size_t valid_length(std::string_view s, size_t at, size_t& invalid) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t b0 = byte(at);
  invalid = 1;
  if (b0 >= 0x01 && b0 <= 0x7F) return 1;
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;  // NUL, a continuation byte or a byte that never starts one
  }
  for (size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) return 0;
    uint8_t b = byte(at + k);
    uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    invalid = k + 1;
  }
  return need + 1;
}

}  // namespace

namespace {

// Each maximal invalid subpart (and each NUL unless `keep_nul`) becomes one
// U+FFFD.
std::string replace_invalid(std::string_view text, bool keep_nul) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    if (keep_nul && text[at] == '\0') {
      out.push_back('\0');
      ++at;
      continue;
    }
    size_t invalid = 1;
    size_t n = valid_length(text, at, invalid);
    if (n) {
      out.append(text.substr(at, n));
      at += n;
    } else {
      out.append(kReplacement);
      at += invalid;
    }
  }
  return out;
}

}  // namespace

std::string clean_text(std::string_view text) {
  return replace_invalid(text, false);
}

std::string valid_utf8(std::string_view bytes) {
  return replace_invalid(bytes, true);
}

bool is_valid_utf8(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t invalid = 1;
    size_t n = bytes[at] == '\0' ? 1 : valid_length(bytes, at, invalid);
    if (!n) return false;
    at += n;
  }
  return true;
}

std::string truncate_chars(std::string_view text, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

}  // namespace corvane::os
