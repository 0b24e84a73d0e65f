#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::os {

// The system's wording of an error number with the number itself, as the
// user is shown it: "Permission denied (os error 13)".
std::string os_error_text(int error_number);

// The whole content of a file. Any thread; blocks on the disk.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Replaces the content of `path` with `text` so that any reader, and the file
// left behind by a crash or a power cut at any moment, holds either the old
// content or the new one whole: the text goes into a new file in the same
// folder, is flushed to the disk and then renamed over `path`. A symbolic
// link is followed: the file it points to is replaced (the new file beside
// it) and the link stays. The replaced file's permission bits are kept, and a
// file that could not be written in place, or that has no write bit at all,
// is not replaced. The folder must exist. On failure the new file is removed
// and `path` is untouched; the error is `os_error_text` of the failing call
// ("Permission denied (os error 13)" for a read-only file). Two calls for the same path must not
// overlap if the caller cares which content wins. Any thread; blocks on the
// disk.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view text);

}  // namespace corvane::os
