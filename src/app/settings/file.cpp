#include "app/settings/file.hpp"

#include <charconv>
#include <cmath>

#include "os/json_strict.hpp"

namespace corvane::settings {

using nlohmann::json;

namespace {

// The range of magnitudes written without an exponent.
constexpr double kPlainFrom = 1e-7;
constexpr double kPlainBelow = 1e22;

std::string string_literal(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string optional_string(const std::optional<std::string>& text) {
  return text ? string_literal(*text) : "null";
}

}  // namespace

std::string format_level(double level) {
  if (!std::isfinite(level)) return "null";
  // Plain decimal text wherever it stays short enough to read; only levels
  // no one sets by hand take the exponent form, which is a number already.
  double size = std::abs(level);
  bool plain = size == 0 || (size >= kPlainFrom && size < kPlainBelow);
  char buffer[128];
  auto [end, ec] =
      plain ? std::to_chars(buffer, buffer + sizeof buffer, level, std::chars_format::fixed)
            : std::to_chars(buffer, buffer + sizeof buffer, level);
  std::string out(buffer, ec == std::errc() ? end : buffer);
  // "2" would read back as an integer.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string settings_file_text(const Settings& s) {
  std::string out = "{\n";
  out += "  \"language\": " + optional_string(s.language) + ",\n";
  out += "  \"theme\": " + optional_string(s.theme) + ",\n";
  out += "  \"zoom\": ";
  if (s.zoom.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    for (const auto& [module, level] : s.zoom) {
      if (!first) out += ",\n";
      first = false;
      out += "    " + string_literal(module) + ": " + format_level(level);
    }
    out += "\n  }";
  }
  if (s.media_manager)
    out += std::string(",\n  \"media_manager\": ") + (*s.media_manager ? "true" : "false");
  out += "\n}";
  return out;
}

std::string settings_json(const Settings& s) {
  std::string out = "{\"language\":" + optional_string(s.language);
  out += ",\"theme\":" + optional_string(s.theme);
  out += ",\"zoom\":{";
  bool first = true;
  for (const auto& [module, level] : s.zoom) {
    if (!first) out += ",";
    first = false;
    out += string_literal(module) + ":" + format_level(level);
  }
  out += "}";
  if (s.media_manager)
    out += std::string(",\"media_manager\":") + (*s.media_manager ? "true" : "false");
  out += "}";
  return out;
}

std::optional<Settings> parse_settings_file(std::string_view text) {
  auto value = os::parse_json_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  Settings s;
  for (auto it = value->begin(); it != value->end(); ++it) {
    const json& v = it.value();
    if (it.key() == "language" || it.key() == "theme") {
      auto& field = it.key() == "language" ? s.language : s.theme;
      if (v.is_string())
        field = v.get<std::string>();
      else if (!v.is_null())
        return std::nullopt;
    } else if (it.key() == "zoom") {
      if (!v.is_object()) return std::nullopt;
      for (auto level = v.begin(); level != v.end(); ++level) {
        if (!level.value().is_number()) return std::nullopt;
        s.zoom[level.key()] = level.value().get<double>();
      }
    } else if (it.key() == "media_manager") {
      if (v.is_boolean())
        s.media_manager = v.get<bool>();
      else if (!v.is_null())
        return std::nullopt;
    }
  }
  return s;
}

}  // namespace corvane::settings
