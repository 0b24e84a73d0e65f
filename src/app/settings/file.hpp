#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/settings/state.hpp"

// The text forms of `Settings`. Pure functions; any thread.
namespace corvane::settings {

// A zoom level as the file and the pages see it: the shortest decimal that
// reads back to the same double, ".0" added to integral values ("2.0",
// "0.67", "100000.0", "0.000001"), without an exponent for magnitudes from
// 1e-7 to below 1e22; "null" when it is not finite.
std::string format_level(double level);

// settings.json: two-blank indentation, members "language", "theme", "zoom"
// and "media_manager" (only when set) in that order, no final line break.
std::string settings_file_text(const Settings& settings);

// The same members as one compact JSON object (the get_settings answer).
std::string settings_json(const Settings& settings);

// Reads settings.json. None when the file is unusable as a whole: not exactly
// one JSON object (a byte-order mark, trailing text), a key twice, or a member
// of the wrong type ("zoom" must be an object of numbers; "language" and
// "theme" strings or null; "media_manager" a boolean or null). Unknown keys are
// skipped. The text is untrusted.
std::optional<Settings> parse_settings_file(std::string_view text);

}  // namespace corvane::settings
