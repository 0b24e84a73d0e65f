/*
 * Pins how a JSON manifest becomes an update record: how versions parse and compare, which
 * pub_date texts pass, and whether read_manifest yields a record, nothing or an error. The first
 * two tests call parse_version and valid_date_time alone, while the third feeds whole manifests to
 * read_manifest with 0.1.0 as the running version. Expected results name linux-x86_64, so the
 * table fits a build for that platform. The tests share no state.
 */
#include "fw/plugins/update_manifest.hpp"

#include <gtest/gtest.h>

namespace fw::plugins {
namespace {

TEST(UpdateVersion, OrdersBySemanticVersionPrecedence) {
  // Each is lower than the next.
  const char* ladder[] = {"0.1.0",      "0.1.1-alpha",  "0.1.1-alpha.1", "0.1.1-alpha.beta",
                          "0.1.1-beta", "0.1.1-beta.2", "0.1.1-beta.11", "0.1.1-rc.1",
                          "0.1.1",      "0.2.0",        "0.10.0",        "1.0.0",
                          "10.0.0"};
  // Comparing neighbours is enough if the order is transitive. Numeric parts must compare as
  // numbers: as text, "0.10.0" would sort before "0.2.0" and beta.11 before beta.2.
  for (size_t i = 0; i + 1 < std::size(ladder); ++i) {
    auto a = parse_version(ladder[i]), b = parse_version(ladder[i + 1]);
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(a && b) << ladder[i] << " " << ladder[i + 1];
    EXPECT_LT(*a, *b) << ladder[i] << " < " << ladder[i + 1];
    EXPECT_GT(*b, *a) << ladder[i + 1] << " > " << ladder[i];
  }
  // Build metadata takes no part in equality.
  EXPECT_EQ(*parse_version("1.2.3+build.5"), *parse_version("1.2.3"));
  EXPECT_EQ(parse_version("v0.2.0")->text, "0.2.0");
  // One lowercase v is dropped, but "V1.2.3" and "vv1.2.3" fail. The twenty-digit major exceeds
  // even an unsigned 64-bit integer and must be refused, not wrapped.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
        "1.2.3 ", " 1.2.3", "1.2.x", "-1.2.3", "99999999999999999999.0.0", "V1.2.3", "vv1.2.3"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(UpdateManifest, DateAndTimeFollowRfc3339) {
  // Second 60 is allowed for leap seconds, and 2024 has a 29 February.
  for (const char* good : {"2026-12-19T05:00:00Z", "2026-12-19t05:00:00z", "2024-02-29T23:59:60Z",
                           "2026-12-19T05:00:00.123456+01:00", "2026-01-31T00:00:00-23:59"}) {
    EXPECT_TRUE(valid_date_time(good)) << good;
  }
  // Shape alone does not pass: 2025 has no 29 February and April no 31st. A fraction needs a
  // digit, an offset its colon, and nothing may follow the zone.
  for (const char* bad : {"", "2026-12-19", "2026-12-19T05:00:00", "2026-12-19 05:00:00Z",
                          "2025-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-04-31T00:00:00Z",
                          "2026-12-19T24:00:00Z", "2026-12-19T05:00:00.Z",
                          "2026-12-19T05:00:00+0100", "2026-12-19T05:00:00Zjunk", "yesterday"}) {
    EXPECT_FALSE(valid_date_time(bad)) << bad;
  }
}

TEST(UpdateManifest, ReadsTheEntryOfThisPlatformOrFailsWithAReason) {
  // A fragment without outer braces; each case adds the opening fields and the closing "}".
  // Windows comes first, so taking the first entry would yield "W" and fail.
  const std::string entry = R"("platforms":{"windows-x86_64":{"url":"https://u/w","signature":"W"},
      "linux-x86_64":{"url":"https://u/l.tar.gz","signature":"L"}})";
  struct Case {
    const char* name;
    std::string manifest;
    std::string outcome;  // "none", the record's "version url signature", or the error
  };
  // Some rows fix the order of checks. A bad pub_date is an error even at version 0.1.0, so dates
  // precede the version comparison; 0.1.0-rc.1 without url or signature gives "none", so those are
  // required only of a newer version.
  const Case cases[] = {
      {"platform entry", R"({"version":"0.2.0","pub_date":"2026-12-19T05:00:00Z",)" + entry + "}",
       "0.2.0 https://u/l.tar.gz L"},
      {"name for version", R"({"name":"0.2.0",)" + entry + "}", "0.2.0 https://u/l.tar.gz L"},
      {"leading v", R"({"version":"v0.2.0",)" + entry + "}", "0.2.0 https://u/l.tar.gz L"},
      {"no platforms", R"({"version":"0.3.0","url":"https://u/p","signature":"S","notes":"n"})",
       "0.3.0 https://u/p S"},
      {"same version", R"({"version":"0.1.0",)" + entry + "}", "none"},
      {"older version", R"({"version":"0.0.9","url":"https://u/p","signature":"S"})", "none"},
      {"pre-release of the running version", R"({"version":"0.1.0-rc.1"})", "none"},
      {"no platform entry",
       R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://u/w","signature":"W"}}})",
       "the update manifest has no entry for linux-x86_64"},
      {"no signature", R"({"version":"0.2.0","url":"https://u/p"})",
       "the update manifest has no signature"},
      {"no signature in the entry",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://u/l"}}})",
       "the update manifest has no signature"},
      {"no url", R"({"version":"0.2.0","signature":"S"})",
       "the update manifest has no package address"},
      {"bad pub_date", R"({"version":"0.2.0","pub_date":"19 Dec 2026",)" + entry + "}",
       "the update manifest's pub_date is not a date and time"},
      {"pub_date of an old release is still checked",
       R"({"version":"0.1.0","pub_date":"2026-02-30T00:00:00Z"})",
       "the update manifest's pub_date is not a date and time"},
      {"no version", R"({"url":"https://u/p","signature":"S"})",
       "the update manifest has no version"},
      {"version not a text", R"({"version":2,"url":"https://u/p","signature":"S"})",
       "the update manifest has no version"},
      {"not a version", R"({"version":"latest",)" + entry + "}",
       "the update manifest's version is not a version: latest"},
      {"not an object", R"(["0.2.0"])", "the update manifest is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto read = read_manifest(c.manifest, "0.1.0");
    std::string outcome;
    // An error and "no update" are separate layers: the outer result must hold a value before the
    // inner optional is tested.
    if (!read) {
      outcome = read.error();
    } else if (!*read) {
      outcome = "none";
    } else {
      outcome = (*read)->version + " " + (*read)->download_url + " " + (*read)->signature;
      EXPECT_EQ((*read)->current_version, "0.1.0") << c.name;
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
  // A repeated key makes the JSON invalid instead of letting one value win. Only the message's
  // prefix is fixed, leaving the detail after it free.
  auto broken = read_manifest(R"({"version":"0.2.0","version":"0.3.0"})", "0.1.0");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("the update manifest is not valid JSON"))
      << broken.error();
}

}  // namespace
}  // namespace fw::plugins
