/*
 * Turns the named members of a command's JSON arguments into C++ values, or into an error text for
 * the caller to reject with. Each decoder looks its member up, then tests the JSON type, and reads
 * the value only after that, so the typed reads cannot throw on a wrong type. Nothing is coerced:
 * the text "1" is not a number, and 1 is not true.
 */
#include "app/commands/args.hpp"

#include <limits>

namespace corvane::args {

std::string error(std::string_view name, std::string_view command, std::string_view expected) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(command) +
         "`: " + std::string(expected);
}

namespace {

// Arguments that are not an object have no members, so a decoder reports them as missing or, when
// optional, as none. The pointer leads into args and is good only while args lives. A member that
// holds null still gives a pointer, which keeps null apart from missing.
const json* member(const json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

// nlohmann keeps a number written with a fraction or an exponent as a float,
// so "is integer" here means "written as an integer".
std::optional<int64_t> as_integer(const json& v, int64_t lo, int64_t hi) {
  // Goes first because is_number_integer is true for unsigned values as well. Only hi is tested
  // here: lo is 0 or below for the callers, and an unsigned value cannot be under it. With hi at
  // 4294967295, 4294967296 gives none.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

constexpr const char* kMissing = "missing required key ";

}  // namespace

fw::Result<std::string> text(const json& args, std::string_view name, std::string_view command) {
  const json* v = member(args, name);
  if (!v) return fw::err(error(name, command, std::string(kMissing) + std::string(name)));
  if (!v->is_string()) return fw::err(error(name, command, "expected a string"));
  return v->get<std::string>();
}

fw::Result<std::optional<std::string>> optional_text(const json& args, std::string_view name,
                                                     std::string_view command) {
  const json* v = member(args, name);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fw::err(error(name, command, "expected a string or null"));
  return std::optional<std::string>(v->get<std::string>());
}

fw::Result<double> number(const json& args, std::string_view name, std::string_view command) {
  const json* v = member(args, name);
  if (!v) return fw::err(error(name, command, std::string(kMissing) + std::string(name)));
  if (!v->is_number()) return fw::err(error(name, command, "expected a number"));
  return v->get<double>();
}

fw::Result<int32_t> step(const json& args, std::string_view name, std::string_view command) {
  const json* v = member(args, name);
  if (!v) return fw::err(error(name, command, std::string(kMissing) + std::string(name)));
  // The range test makes the narrowing cast below exact: 2147483648 is refused, not wrapped to a
  // negative number.
  auto i = as_integer(*v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!i)
    return fw::err(error(name, command, "expected an integer from -2147483648 to 2147483647"));
  return static_cast<int32_t>(*i);
}

fw::Result<uint32_t> count(const json& args, std::string_view name, std::string_view command) {
  const json* v = member(args, name);
  if (!v) return fw::err(error(name, command, std::string(kMissing) + std::string(name)));
  auto i = as_integer(*v, 0, std::numeric_limits<uint32_t>::max());
  if (!i) return fw::err(error(name, command, "expected an integer from 0 to 4294967295"));
  return static_cast<uint32_t>(*i);
}

fw::Result<bool> boolean(const json& args, std::string_view name, std::string_view command) {
  const json* v = member(args, name);
  if (!v) return fw::err(error(name, command, std::string(kMissing) + std::string(name)));
  if (!v->is_boolean()) return fw::err(error(name, command, "expected true or false"));
  return v->get<bool>();
}

fw::Result<json> any(const json& args, std::string_view name, std::string_view command) {
  const json* v = member(args, name);
  if (!v) return fw::err(error(name, command, std::string(kMissing) + std::string(name)));
  return *v;
}

fw::Result<std::optional<CountMap>> count_map(const json& args, std::string_view name,
                                              std::string_view command) {
  const json* v = member(args, name);
  if (!v || v->is_null()) return std::optional<CountMap>();
  if (!v->is_object()) return fw::err(error(name, command, "expected an object of counts or null"));
  CountMap out;
  // One bad count refuses the whole map, and the error names the key at fault. An empty object
  // gives an empty map, which differs from none.
  for (auto it = v->begin(); it != v->end(); ++it) {
    auto i = as_integer(it.value(), 0, std::numeric_limits<uint32_t>::max());
    if (!i)
      return fw::err(error(
          name, command, "the count of " + it.key() + " must be an integer from 0 to 4294967295"));
    out.emplace(it.key(), static_cast<uint32_t>(*i));
  }
  return std::optional<CountMap>(std::move(out));
}

}  // namespace corvane::args
