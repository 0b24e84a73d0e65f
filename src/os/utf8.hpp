#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::os {

// `text` as valid UTF-8 without NUL: each NUL and each maximal invalid byte
// sequence becomes U+FFFD, so a C string or a D-Bus string carries the whole
// text. Pure.
std::string clean_text(std::string_view text);

// `bytes` as valid UTF-8 the same way, but NUL kept (paths, texts for JSON).
// Pure; any thread.
std::string valid_utf8(std::string_view bytes);

// Whether `bytes` is valid UTF-8 (NUL included). Pure.
bool is_valid_utf8(std::string_view bytes);

// The first `limit` characters (Unicode scalar values) of valid UTF-8 `text`;
// a shorter text stays whole. Pure.
std::string truncate_chars(std::string_view text, size_t limit);

}  // namespace corvane::os
