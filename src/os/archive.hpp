#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::os {

// What one archive may unpack to. A gzip bomb or an archive of millions of
// empty entries stops at these.
struct ExtractLimits {
  uint64_t max_total_bytes = uint64_t{2} << 30;  // file content, after decompression
  uint64_t max_entries = 100'000;
};

struct ExtractError {
  enum class Stage {
    open,    // the archive file or the target folder could not be opened
    unpack,  // the gzip or tar reader failed, or an entry was refused
  };
  Stage stage;
  // For `open` the system's wording (os_error_text); for `unpack` a sentence
  // that reads well after "Couldn't unpack ...: ". Always valid UTF-8.
  std::string text;
};

// Unpacks a tar archive, gzip-compressed or not, into `target`, an existing
// folder that the caller has just made (a fresh one: files that already exist
// there are not overwritten, they fail the unpack).
//
// The archive is untrusted. Only folders and regular files are created; every
// write is resolved below `target` without following any symbolic link, so no
// entry can reach outside it. Refused, and failing the whole unpack: absolute
// names, names with a `..` component, symbolic and hard links, devices,
// FIFOs and sockets, more than `limits.max_entries` entries, more than
// `limits.max_total_bytes` of content. Set-user-id, set-group-id and sticky
// bits are dropped from the modes. After a failure the entries written so far
// stay in `target` (the caller removes the folder); nothing is ever written
// outside it.
//
// Any thread; blocks on the disk. `extract_archive_file` reads through a 32 KiB buffer.
std::expected<void, ExtractError> extract_archive_file(const std::filesystem::path& archive,
                                                       const std::filesystem::path& target,
                                                       const ExtractLimits& limits = {});
std::expected<void, ExtractError> extract_archive_memory(std::string_view bytes,
                                                         const std::filesystem::path& target,
                                                         const ExtractLimits& limits = {});

}  // namespace corvane::os
