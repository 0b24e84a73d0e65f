#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/plugins/update_record.hpp"
#include "fw/result.hpp"

// The updater's pure decisions: versions and the manifest. Any thread.
namespace fw::plugins {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-" and
// build metadata after "+" (ignored when comparing).
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string text;              // as read, without a leading "v"

  // Precedence: numbers first, a release above its pre-releases, pre-release
  // identifiers numeric below alphanumeric, each kind in its own order.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// A leading "v" (as in release tags) is accepted and dropped.
std::optional<Version> parse_version(std::string_view text);

// RFC 3339 date and time, with a time zone ("2026-12-19T05:00:00Z",
// "...05:00:00.5+01:00").
bool valid_date_time(std::string_view text);

// The platform key of this build.
inline constexpr std::string_view kPlatform = "linux-x86_64";

// Reads the manifest that the update server answered. None when it offers no
// version newer than `current`; otherwise the record for `platform` (its
// package address and signature). The text is untrusted.
Result<std::optional<UpdateRecord>> read_manifest(std::string_view text, std::string_view current,
                                                  std::string_view platform = kPlatform);

}  // namespace fw::plugins
