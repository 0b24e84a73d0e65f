#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fw/result.hpp"

// Decoding of command arguments. Every input here comes from a page and is
// untrusted; the first bad argument rejects the call with a text naming the
// argument and the command.
namespace corvane::args {

using nlohmann::json;
using CountMap = std::map<std::string, uint32_t>;

std::string error(std::string_view name, std::string_view command, std::string_view expected);

// A JSON string; missing or anything else is rejected.
fw::Result<std::string> text(const json& args, std::string_view name, std::string_view command);
// A string, or none for null or a missing member.
fw::Result<std::optional<std::string>> optional_text(const json& args, std::string_view name,
                                                     std::string_view command);
// Any JSON number, read as a double.
fw::Result<double> number(const json& args, std::string_view name, std::string_view command);
// A JSON integer (no fraction, no exponent) in the signed 32-bit range.
fw::Result<int32_t> step(const json& args, std::string_view name, std::string_view command);
// A JSON integer in the unsigned 32-bit range.
fw::Result<uint32_t> count(const json& args, std::string_view name, std::string_view command);
// JSON true or false only.
fw::Result<bool> boolean(const json& args, std::string_view name, std::string_view command);
// Any value, null included; only a missing member is rejected.
fw::Result<json> any(const json& args, std::string_view name, std::string_view command);
// An object of counts, or none for null or a missing member.
fw::Result<std::optional<CountMap>> count_map(const json& args, std::string_view name,
                                              std::string_view command);

}  // namespace corvane::args
