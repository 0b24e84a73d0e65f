#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::os {

// One argument of an `Exec` line as the Desktop Entry format wants it: quoted
// when it holds a reserved character, with `"`, `` ` ``, `$` and `\` escaped
// inside the quotes and `%` doubled. Pure.
std::string desktop_exec_arg(std::string_view arg);

// A string value with `\`, line feed, tab and carriage return escaped. Pure.
std::string desktop_value(std::string_view value);

// "[Desktop Entry]" and then each key=value line, values written with
// `desktop_value`; the caller quotes `Exec` with `desktop_exec_arg` first.
// Pure.
std::string desktop_entry_text(const std::vector<std::pair<std::string, std::string>>& fields);

// Writes `text` to `path` (creating its folder) unless the file already holds
// exactly that text; answers whether it wrote. Any thread; blocks on the disk.
std::expected<bool, std::string> write_if_changed(const std::filesystem::path& path,
                                                  std::string_view text);

}  // namespace corvane::os
