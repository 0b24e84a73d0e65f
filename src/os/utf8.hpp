#pragma once

#include <string>
#include <string_view>

namespace corvane::os {

// `bytes` as valid UTF-8: each byte that does not belong to a well-formed
// sequence (also overlong forms, surrogates and values past U+10FFFF) becomes
// U+FFFD. Pure; any thread.
std::string valid_utf8(std::string_view bytes);

}  // namespace corvane::os
