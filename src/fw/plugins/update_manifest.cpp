/*
 * Decides from the manifest text whether a newer release is on offer and, if so, where its package
 * and signature are. read_manifest parses the JSON strictly, turns the offered and the running
 * version into Version values and compares them by precedence, then picks the package address and
 * signature for the platform. The small parsers below it return nullopt for malformed text, which
 * read_manifest turns into an error naming the faulty part. Nothing here keeps state or does input
 * or output.
 */
#include "fw/plugins/update_manifest.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "os/json_strict.hpp"

namespace fw::plugins {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Refuses leading zeros ("01", though "0" is fine) and values beyond 64 bits, which from_chars
// reports as out of range.
std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty parts: "a..b" gives three and an empty text gives one. The callers' checks on each
// part therefore catch stray separators, as in "1..3" or "1.2.3-". The views point into the
// caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Fixed-width decimal field of `text` at `at`.
std::optional<int> field(std::string_view text, size_t at, size_t width) {
  if (at + width > text.size() || !all_digits(text.substr(at, width))) return std::nullopt;
  int v = 0;
  for (char c : text.substr(at, width)) v = v * 10 + (c - '0');
  return v;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
      c != 0) {
    return c;
  }
  // An empty list means a full release, and true orders above false: 1.0.0 is greater than
  // 1.0.0-rc.1, and two full releases are equal.
  if (pre.empty() || other.pre.empty()) return pre.empty() <=> other.pre.empty();
  for (size_t i = 0; i < std::min(pre.size(), other.pre.size()); ++i) {
    auto a = number(pre[i]), b = number(other.pre[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    // Numeric identifiers compare by value, so rc.2 is below rc.10, which plain text order would
    // reverse.
    if (a && b) {
      c = *a <=> *b;
    } else if (a || b) {
      c = a ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = pre[i] <=> other.pre[i];
    }
    if (c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list wins: 1.0.0-rc is below 1.0.0-rc.1.
  return pre.size() <=> other.pre.size();
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  v.text = std::string(text);
  std::string_view core = text;
  // Build metadata is cut off before the search for "-", because it may contain one itself.
  // "v1.4.0-rc.2+b-7" leaves "1.4.0-rc.2", then pre {"rc", "2"} and the numbers 1, 4 and 0, while
  // text keeps "1.4.0-rc.2+b-7".
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    for (auto id : split(core.substr(plus + 1), '.'))
      if (!identifier_chars(id)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : split(core.substr(dash + 1), '.')) {
      // A digits-only identifier must also be a proper number, so "rc.01" is refused; the
      // comparison would otherwise treat "01" as alphanumeric.
      if (!identifier_chars(id) || (all_digits(id) && !number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

bool valid_date_time(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  auto year = field(t, 0, 4), month = field(t, 5, 2), day = field(t, 8, 2);
  auto hour = field(t, 11, 2), minute = field(t, 14, 2), second = field(t, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return false;
  // The seconds field ends at offset 19, so its success above proves that these fixed offsets lie
  // inside the text.
  if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' ||
      t[16] != ':') {
    return false;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12) return false;
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  int days = kDays[*month - 1] + (*month == 2 && leap ? 1 : 0);
  // A second of 60 is let through for leap seconds. The day limit follows the leap-year rule:
  // February has 29 days in 2000 and 2024, but 28 in 1900.
  if (*day < 1 || *day > days || *hour > 23 || *minute > 59 || *second > 60) return false;
  size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    size_t digits = at + 1;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    if (digits == at + 1) return false;
    at = digits;
  }
  // In "2026-12-19T05:00:00.5+01:00" the fraction moves at from 19 to 21, leaving "+01:00". With
  // no zone the rest is empty and is refused below.
  std::string_view zone = t.substr(std::min(at, t.size()));
  if (zone == "Z" || zone == "z") return true;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  auto zh = field(zone, 1, 2), zm = field(zone, 4, 2);
  return zh && zm && *zh <= 23 && *zm <= 59;
}

Result<std::optional<UpdateRecord>> read_manifest(std::string_view text, std::string_view current,
                                                  std::string_view platform) {
  auto json = corvane::os::parse_json_strict(text);
  if (!json) return err("the update manifest is not valid JSON: " + json.error());
  if (!json->is_object()) return err("the update manifest is not a JSON object");
  const auto& m = *json;

  auto version_text = text_member(m, "version");
  if (!version_text) version_text = text_member(m, "name");
  if (!version_text) return err("the update manifest has no version");
  auto version = parse_version(*version_text);
  if (!version) return err("the update manifest's version is not a version: " + *version_text);
  // Checked before the versions are compared, so a bad date is an error even when nothing newer is
  // offered. A null pub_date is present but not a string, and fails too.
  if (m.contains("pub_date")) {
    auto date = text_member(m, "pub_date");
    if (!date || !valid_date_time(*date))
      return err("the update manifest's pub_date is not a date and time");
  }
  auto running = parse_version(current);
  if (!running) return err("the running version is not a version: " + std::string(current));
  // Equal precedence counts as nothing new, so 1.2.0+5 is not offered to a running 1.2.0. The
  // address and signature are not examined in that case.
  if (*version <= *running) return std::optional<UpdateRecord>();

  std::optional<std::string> url, signature;
  // When platforms is present it alone decides: a missing entry is an error, and the top-level url
  // and signature are not used as a fallback.
  if (auto platforms = m.find("platforms"); platforms != m.end()) {
    if (!platforms->is_object()) return err("the update manifest's platforms is not an object");
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object())
      return err("the update manifest has no entry for " + std::string(platform));
    url = text_member(*entry, "url");
    signature = text_member(*entry, "signature");
  } else {
    url = text_member(m, "url");
    signature = text_member(m, "signature");
  }
  if (!url) return err("the update manifest has no package address");
  if (!signature) return err("the update manifest has no signature");
  return std::optional<UpdateRecord>(
      UpdateRecord{version->text, std::string(current), std::move(*url), std::move(*signature)});
}

}  // namespace fw::plugins
