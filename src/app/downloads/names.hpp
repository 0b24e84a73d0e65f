#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// How a download is named in the Downloads folder. Pure functions; the
// inputs (the proposed path, the address) come from the page's server.
namespace corvane::downloads {

// Whether `text` is well-formed UTF-8.
bool valid_text(std::string_view text);

// The last segment of the path of a hierarchical address, exactly as
// written (no percent-decoding); none for addresses without a path that
// begins with "/" (data:, blob:) and for an empty segment.
std::optional<std::string> url_last_segment(std::string_view url);

// The name to save under: the last component of `proposed` when it is valid
// text and not empty, else the address's last path segment, else
// "download". "." and "..", which name folders rather than files, never
// count.
std::string download_name(const std::filesystem::path& proposed, std::string_view url);

// "archive.tar.gz" → stem "archive.tar", suffix ".gz"; ".profile" and ".."
// have no extension; "notes." keeps its empty one (suffix ".").
struct NameParts {
  std::string stem;
  std::string suffix;
};
NameParts split_name(std::string_view name);
// The stem, " (n)" and the suffix: "archive.tar (1).gz".
std::string numbered_name(const NameParts& parts, unsigned n);

// `name` when it is not taken, else the first numbered name (1, 2, ... up
// to `limit`) that is not; none when all are.
std::optional<std::string> free_name(const std::string& name,
                                     const std::function<bool(const std::string&)>& taken,
                                     unsigned limit);

}  // namespace corvane::downloads
