#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fw/context.hpp"
#include "fw/result.hpp"

namespace fw::gtk {

// The app scheme and its one host: "corvane://localhost/<path>".
inline constexpr std::string_view kAppScheme = "corvane";
inline constexpr std::string_view kAppHost = "localhost";

// The table key that an app-scheme address names, or none for another host,
// another scheme or a path that leaves the root. "/" is the document. Query
// and fragment are not part of the key.
std::optional<std::string> asset_key_for(std::string_view uri);

const Asset* find_asset(std::span<const Asset> assets, std::string_view key);

// The file's bytes; an error when the stored bytes are not a Brotli stream of
// exactly the recorded size.
Result<std::string> decompress(const Asset& asset);

// By the key's extension; unknown ones are plain bytes.
std::string_view content_type_for(std::string_view key);

}  // namespace fw::gtk
