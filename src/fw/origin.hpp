#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The (scheme, host, port) of a hierarchical URL, lowercased, with the
// scheme's default port filled in where it has one. Compared as values, never
// as text, so "https://HOST:443" and "https://host" are the same origin.
struct Origin {
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port;  // none for schemes without a default port

  bool operator==(const Origin&) const = default;
};

// A URL split into its origin and its path (query and fragment dropped but
// remembered, so patterns can refuse them).
struct ParsedUrl {
  Origin origin;
  std::string path;
  bool has_query = false;
  bool has_fragment = false;
};

// None for text that is not an absolute "scheme://host..." URL and for opaque
// documents (about:blank, about:srcdoc, data:, blob:, file:), which have no
// origin and so can be granted nothing. User information is dropped: the host
// of "https://name@evil.example/" is "evil.example". Any thread.
std::optional<ParsedUrl> parse_url(std::string_view url);
std::optional<Origin> parse_origin(std::string_view url);

// "scheme://host" with ":port" when the port is not the scheme's default.
std::string to_string(const Origin& origin);

// Whole-text glob: `*` matches any run of characters ('/' included), every
// other character itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace fw
