/*
 * Runs the argument decoders over small JSON objects and checks which values each one accepts and
 * how a refusal reads. check_table is the shared driver: it parses the text of a case, hands the
 * object to a lambda that fixes the key and the command name, and compares whether an answer came
 * back. The lambdas must pass cmd as the command name, because check_table looks for it in the
 * error text.
 */
#include "app/commands/args.hpp"

#include <gtest/gtest.h>

namespace corvane::args {
namespace {

using nlohmann::json;

struct Case {
  const char* name;
  const char* args;  // the argument object as the page sent it
  bool accepted;
};

// JSON is parsed from text so that 1 and 1.0 stay distinct, as from a page.
template <class F>
void check_table(const std::vector<Case>& cases, F decode) {
  for (const auto& c : cases) {
    // The parser throws on malformed text, so a typing mistake in a table fails the test and
    // cannot pass as a refusal.
    auto answer = decode(json::parse(c.args));
    EXPECT_EQ(answer.has_value(), c.accepted) << c.name << ": " << c.args;
    if (!answer.has_value()) {
      EXPECT_NE(answer.error().find("`cmd`"), std::string::npos) << c.name;
    }
  }
}

// The limits are those of a signed 32-bit integer, and one step beyond either of them is refused.
// The written form counts as well: 1.0 and 1e0 equal 1 but are parsed as floats.
TEST(Args, StepAcceptsOnlyIntegersWrittenAsIntegersInThe32BitRange) {
  check_table(
      {
          {"one", R"({"step":1})", true},
          {"negative", R"({"step":-1})", true},
          {"min", R"({"step":-2147483648})", true},
          {"max", R"({"step":2147483647})", true},
          {"fraction", R"({"step":1.5})", false},
          {"integral float", R"({"step":1.0})", false},
          {"exponent", R"({"step":1e0})", false},
          {"string", R"({"step":"1"})", false},
          {"missing", R"({})", false},
          {"too large", R"({"step":2147483648})", false},
          {"too small", R"({"step":-2147483649})", false},
          {"null", R"({"step":null})", false},
      },
      [](const json& a) { return step(a, "step", "cmd"); });
}

// 4294967296 must be refused and not cut to 32 bits, which would turn it into 0. A boolean is not
// read as 1.
TEST(Args, CountAcceptsTheUnsigned32BitRangeOnly) {
  check_table(
      {
          {"zero", R"({"count":0})", true},
          {"max", R"({"count":4294967295})", true},
          {"negative", R"({"count":-1})", false},
          {"too large", R"({"count":4294967296})", false},
          {"float", R"({"count":3.0})", false},
          {"bool", R"({"count":true})", false},
      },
      [](const json& a) { return count(a, "count", "cmd"); });
}

// One bad value refuses the whole map; the good counts beside it are not kept.
TEST(Args, CountMapTreatsNullAndMissingAsNoneAndRejectsOneBadValue) {
  check_table(
      {
          {"missing", R"({})", true},
          {"null", R"({"perChat":null})", true},
          {"counts", R"({"perChat":{"a":1,"b":0}})", true},
          {"bad value", R"({"perChat":{"a":1,"b":-2}})", false},
          {"float value", R"({"perChat":{"a":1.0}})", false},
          {"array", R"({"perChat":[1]})", false},
      },
      [](const json& a) { return count_map(a, "perChat", "cmd"); });
  // The answer has two layers: the outer one says whether the argument was acceptable, the inner
  // one whether there is a map. Null passes the first and leaves the second empty.
  auto none = count_map(json::parse(R"({"perChat":null})"), "perChat", "cmd");
  EXPECT_FALSE(none->has_value());
  auto some = count_map(json::parse(R"({"perChat":{"a":7}})"), "perChat", "cmd");
  EXPECT_EQ(some->value().at("a"), 7u);
}

// Null separates the decoders: text refuses it, optional_text treats it like a missing key, and
// any accepts it as a value because it asks only that the key is there. number takes integers and
// floats alike.
TEST(Args, TextKindsNumberBooleanAndAny) {
  check_table({{"string", R"({"x":"a"})", true},
               {"null", R"({"x":null})", false},
               {"number", R"({"x":1})", false},
               {"missing", R"({})", false}},
              [](const json& a) { return text(a, "x", "cmd"); });
  check_table({{"string", R"({"x":"a"})", true},
               {"null", R"({"x":null})", true},
               {"missing", R"({})", true},
               {"number", R"({"x":1})", false}},
              [](const json& a) { return optional_text(a, "x", "cmd"); });
  check_table({{"integer", R"({"x":44})", true},
               {"float", R"({"x":44.5})", true},
               {"string", R"({"x":"44"})", false}},
              [](const json& a) { return number(a, "x", "cmd"); });
  check_table({{"true", R"({"x":true})", true},
               {"zero", R"({"x":0})", false},
               {"one", R"({"x":1})", false}},
              [](const json& a) { return boolean(a, "x", "cmd"); });
  check_table({{"null is a value", R"({"x":null})", true},
               {"object", R"({"x":{"a":1}})", true},
               {"missing", R"({})", false}},
              [](const json& a) { return any(a, "x", "cmd"); });
  EXPECT_EQ(number(json::parse(R"({"x":44})"), "x", "cmd").value(), 44.0);
}

// check_table looks only for the command name, so the key is checked here. A command name other
// than cmd shows that the text follows what the caller passed.
TEST(Args, ErrorNamesTheArgumentAndTheCommand) {
  auto answer = step(json::parse(R"({"step":"1"})"), "step", "module_zoom");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("`step`"), std::string::npos);
  EXPECT_NE(answer.error().find("`module_zoom`"), std::string::npos);
}

}  // namespace
}  // namespace corvane::args
