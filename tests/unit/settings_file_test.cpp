#include "app/settings/file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

using settings::Settings;

TEST(SettingsFile, LevelsAreTheShortestRoundTripWithPointZeroForIntegers) {
  const std::pair<double, const char*> cases[] = {
      {2, "2.0"},
      {1, "1.0"},
      {0.67, "0.67"},
      {1.25, "1.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-3, "-3.0"},
      // Plain decimal text, never an exponent, over the whole range people
      // and pages use.
      {100000, "100000.0"},
      {1e15, "1000000000000000.0"},
      {1e21, "1000000000000000000000.0"},
      {0.0001, "0.0001"},
      {1e-6, "0.000001"},
      {-2.5e-6, "-0.0000025"},
      {123456.789, "123456.789"},
      {0, "0.0"},
      // Beyond it the exponent form, still a JSON number.
      {1e22, "1e+22"},
      {1e-8, "1e-08"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (auto [level, text] : cases) EXPECT_EQ(settings::format_level(level), text) << level;
}

TEST(SettingsFile, DefaultsAreWrittenByteForByte) {
  EXPECT_EQ(settings::settings_file_text({}),
            "{\n  \"language\": null,\n  \"theme\": null,\n  \"zoom\": {}\n}");
  EXPECT_EQ(settings::settings_json({}), R"({"language":null,"theme":null,"zoom":{}})");
}

TEST(SettingsFile, AFullRecordIsWrittenInFieldOrder) {
  Settings s;
  s.language = "de";
  s.theme = "Dark \"x\"\n";
  s.zoom = {{"messaging", 2}, {"viewer", 0.67}};
  s.media_manager = false;
  EXPECT_EQ(settings::settings_file_text(s),
            "{\n"
            "  \"language\": \"de\",\n"
            "  \"theme\": \"Dark \\\"x\\\"\\n\",\n"
            "  \"zoom\": {\n"
            "    \"messaging\": 2.0,\n"
            "    \"viewer\": 0.67\n"
            "  },\n"
            "  \"media_manager\": false\n"
            "}");
  EXPECT_EQ(settings::settings_json(s),
            R"({"language":"de","theme":"Dark \"x\"\n","zoom":{"messaging":2.0,"viewer":0.67},)"
            R"("media_manager":false})");
}

TEST(SettingsFile, WhatIsWrittenReadsBackTheSame) {
  Settings s;
  s.theme = "light";
  s.zoom = {{"photos", 1.0 / 3}, {"x\u00e9", 3}};
  s.media_manager = true;
  EXPECT_EQ(settings::parse_settings_file(settings::settings_file_text(s)), s);
  s.zoom["nan"] = std::nan("");
  // A level that is not finite is written as null, which the reader refuses.
  EXPECT_FALSE(settings::parse_settings_file(settings::settings_file_text(s)));
}

}  // namespace
}  // namespace corvane
