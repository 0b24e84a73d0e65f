#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace corvane::os {

// Reads `text` as exactly one JSON value, stricter than nlohmann's parser: a
// leading byte-order mark, anything but JSON white space around the value, and
// an object that names a key twice (at any depth) are errors; the error text
// says which. Comments are not JSON. The input is untrusted (files on disk,
// answers of other programs). Pure; any thread; never throws.
std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text);

}  // namespace corvane::os
