#include "os/json_strict.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(StrictJson, RejectsWhatNlohmannWouldQuietlyAccept) {
  struct Case {
    std::string text;
    bool usable;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[1,{"c":2}]})", true},
      {" \t\r\n{\"a\":1} \t\r\n", true},
      {R"({"a":1,"a":2})", false},        // nlohmann keeps the last one
      {R"({"a":{"b":1,"b":1}})", false},  // at any depth
      {R"([{"x":1},{"x":2}])", true},     // the same key in two objects
      {"\xEF\xBB\xBF{\"a\":1}", false},   // nlohmann skips a BOM
      {R"({"a":1} x)", false},
      {R"({"a":1}{"b":2})", false},
      {"", false},
      {"{\"a\":1} // note", false},
      {"/* c */ {\"a\":1}", false},
      {"{\"a\":\"\xFF\"}", false},  // not UTF-8
      {"\f{\"a\":1}", false},       // form feed is no JSON white space
  };
  for (const auto& c : cases) {
    auto parsed = os::parse_json_strict(c.text);
    EXPECT_EQ(parsed.has_value(), c.usable) << c.text;
    if (!c.usable) {
      EXPECT_FALSE(parsed.error().empty()) << c.text;
    }
  }
}

TEST(StrictJson, KeepsNumberKindsAndNesting) {
  auto v = os::parse_json_strict(R"({"i":2,"n":-1,"f":2.0,"e":1e2,"list":[{"k":[null,true]}]})");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE((*v)["i"].is_number_unsigned());
  EXPECT_TRUE((*v)["n"].is_number_integer());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  EXPECT_EQ((*v)["list"][0]["k"][1], true);
  EXPECT_EQ(os::parse_json_strict("null").value(), nullptr);
}

}  // namespace
}  // namespace corvane
