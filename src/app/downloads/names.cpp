/*
 * Picks the file name for a download. download_name settles on a usable name, and free_name then
 * numbers it until the caller's taken test lets one through. The disk is not touched here: what
 * exists is known only through that callback.
 */
#include "app/downloads/names.hpp"

#include <cstdint>

namespace corvane::downloads {

bool valid_text(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<uint8_t>(text[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte must lie inside the text: a two-byte lead at index 3 of 4 bytes
    // gives 3 + 1 >= 4 and is refused, so the loop below stays within the text.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto b = static_cast<uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // C3 A9 yields 0xE9, which is at least 0x80 and passes, while C0 AF yields 0x2F, below 0x80,
    // and is refused.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::optional<std::string> url_last_segment(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  // "blob:https://..." has the scheme "blob" and no path of its own.
  for (size_t i = 0; i < scheme_end; ++i) {
    char c = url[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return std::nullopt;
  }
  std::string_view rest = url.substr(scheme_end + 3);
  size_t path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos || rest[path_start] != '/') return std::nullopt;
  std::string_view path = rest.substr(path_start);
  // The query is cut before the last slash is sought, since it may hold slashes too:
  // /files/a.pdf?from=/x gives a.pdf.
  path = path.substr(0, path.find_first_of("?#"));
  std::string_view segment = path.substr(path.rfind('/') + 1);
  if (segment.empty()) return std::nullopt;
  return std::string(segment);
}

namespace {

// A slash or a NUL could make the name lead to another path than a file directly in the folder.
bool usable(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && valid_text(name);
}

}  // namespace

std::string download_name(const std::filesystem::path& proposed, std::string_view url) {
  std::string last = proposed.filename().string();
  if (usable(last)) return last;
  if (auto segment = url_last_segment(url); segment && usable(*segment)) return *segment;
  return "download";
}

NameParts split_name(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot at index 0 opens a hidden name, not a suffix. In ".." the last dot is at index 1, so
  // that name needs its own test.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {std::string(name), ""};
  std::string stem(name.substr(0, dot));
  if (stem.empty() || !valid_text(stem)) stem = "download";
  return {std::move(stem), std::string(name.substr(dot))};
}

std::string numbered_name(const NameParts& parts, unsigned n) {
  return parts.stem + " (" + std::to_string(n) + ")" + parts.suffix;
}

std::optional<std::string> free_name(const std::string& name,
                                     const std::function<bool(const std::string&)>& taken,
                                     unsigned limit) {
  if (!taken(name)) return name;
  NameParts parts = split_name(name);
  // With report.pdf and report (1).pdf taken, n = 2 gives report (2).pdf. taken may be called
  // limit + 1 times, counting the plain name.
  for (unsigned n = 1; n <= limit; ++n) {
    std::string candidate = numbered_name(parts, n);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace corvane::downloads
