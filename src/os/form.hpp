#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::os {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The URL standard's application/x-www-form-urlencoded serialisation: pairs
// joined by "&", "=" within a pair, a blank as "+", every byte other than an
// ASCII letter, digit, "*", "-", "." or "_" as "%XX" (upper-case). Pure.
std::string form_encode(const FormPairs& pairs);
std::string form_encode_component(std::string_view text);

// The same format read back: split at "&" (empty pieces skipped), each piece
// at its first "=" (none: empty value); "+" is a blank, "%XX" a byte (any
// other "%" stays); bytes that are not valid UTF-8 become U+FFFD. Pairs in
// their order. Input untrusted. Pure.
FormPairs form_decode(std::string_view query);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD. Pure.
std::string utf8_lossy(std::string_view bytes);

// RFC 4648 section 5 (base64url) without padding. Pure.
std::string base64url_encode(std::span<const uint8_t> bytes);
// Strict: only the base64url alphabet, no "=", no length that leaves a single
// character over, no non-zero unused bits in the last character.
std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text);

}  // namespace corvane::os
