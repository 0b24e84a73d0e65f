/*
 * Tests the JSON text that keeps the engine's port and the generator of its secret. Reading gives
 * a port only for an object whose "port" is an integer from 1 to 65535; other input, even text
 * that isn't JSON, gives nullopt instead of an error.
 */
#include <gtest/gtest.h>

#include "app/engine/state.hpp"

namespace corvane {
namespace {

TEST(EnginePortFile, OnlyAnIntegerPortInRangeCountsAsStored) {
  // Numbers that are too large must be refused, not cut to 16 bits: 70000 would turn into 4464,
  // and 65536 into 0.
  const std::pair<const char*, std::optional<uint16_t>> cases[] = {
      {R"({"port":48765})", 48765},
      {R"({"other":[1],"port":1})", 1},
      {R"({"port":65535})", 65535},
      {R"({"port":65536})", std::nullopt},
      {R"({"port":70000})", std::nullopt},
      {R"({"port":-1})", std::nullopt},
      {R"({"port":"48765"})", std::nullopt},
      {R"({"port":48765.0})", std::nullopt},
      {R"({"port":4.8765e4})", std::nullopt},
      {R"({"port":null})", std::nullopt},
      {R"({"port":0})", std::nullopt},  // no agent can serve on port 0
      {R"({"port":18446744073709551616})", std::nullopt},
      {R"([48765])", std::nullopt},
      {R"({})", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (auto [text, port] : cases) EXPECT_EQ(engine::stored_port(text), port) << text;
}

TEST(EnginePortFile, IsWrittenCompactWithoutALineEnd) {
  EXPECT_EQ(engine::engine_json_text(48765), R"({"port":48765})");
  EXPECT_EQ(engine::engine_json_text(1), R"({"port":1})");
}

TEST(EngineSecret, IsSixtyFourLowercaseHexDigitsAndNewEachTime) {
  std::string a = engine::make_secret(), b = engine::make_secret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace corvane
