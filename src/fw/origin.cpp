/*
 * Turns URL text into origins that can be compared, and matches text against globs. parse_url
 * first screens the text itself, then lets curl split it and copies the parts into owned strings;
 * parse_origin keeps only the origin of that result. A URL that fails a check gives none, not a
 * partial result. The functions share no state, and the two deleters release curl's handle and
 * strings.
 */
#include "fw/origin.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace fw {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// One part of a parsed URL; none when the URL lacks it.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  // Owned before the copy, so curl's buffer is freed even if building the string throws.
  std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// curl also accepts "https:/host"; a page's committed address always has the
// authority marker, so anything without it is treated as opaque.
bool has_authority(std::string_view url) {
  // The first colon ends the scheme: "about:blank" leaves "blank" after it, which lacks the two
  // slashes, and is refused.
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return false;
  }
  return url.substr(colon + 1).starts_with("//");
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
  if (!has_authority(url)) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  std::string text(url);
  // c_str() ends at the first NUL, so curl would parse only the text before it and could report a
  // host that the full text does not have.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return std::nullopt;

  ParsedUrl out;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  // file: URLs have no host, and their origin is opaque in every browser.
  if (!scheme || !host || host->empty() || lower(*scheme) == "file") return std::nullopt;
  out.origin.scheme = lower(std::move(*scheme));
  out.origin.host = lower(std::move(*host));
  // Without an explicit port curl gives the default of a scheme it knows, so an http URL that
  // names no port gets 80 and compares equal to one that spells it out.
  if (auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    uint16_t value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec != std::errc() || end != port->data() + port->size()) return std::nullopt;
    out.origin.port = value;
  }
  out.path = part(handle.get(), CURLUPART_PATH).value_or("/");
  out.has_query = part(handle.get(), CURLUPART_QUERY).has_value();
  out.has_fragment = part(handle.get(), CURLUPART_FRAGMENT).has_value();
  return out;
}

std::optional<Origin> parse_origin(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  return std::move(parsed->origin);
}

std::string to_string(const Origin& origin) {
  std::string out = origin.scheme + "://" + origin.host;
  if (origin.port) {
    // The port is dropped only when it belongs to this scheme: 443 disappears for https but stays
    // for http.
    bool is_default = ((origin.scheme == "http" || origin.scheme == "ws") && *origin.port == 80) ||
                      ((origin.scheme == "https" || origin.scheme == "wss") && *origin.port == 443);
    if (!is_default) out += ":" + std::to_string(*origin.port);
  }
  return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy match with one backtrack point: the last `*` seen.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Only the last star needs a retry. For "*ab" against "aab" the first try takes "a" and
      // fails on "b", so the star swallows one character and matching resumes at index 1, where
      // "ab" fits.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace fw
