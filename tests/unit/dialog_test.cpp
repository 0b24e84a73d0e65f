/*
 * Checks the glob that extension_pattern builds for the file extension it is given.
 */
#include <gtest/gtest.h>

#include "fw/plugins/dialog.hpp"

namespace fw::plugins {
namespace {

TEST(DialogFilters, AnExtensionMatchesEitherCaseAndStarMatchesEverything) {
  // Only ASCII letters become a two-case class; digits, dots and the bytes of é pass through, so
  // mp4 gives *.[mM][pP]4.
  const std::pair<const char*, const char*> cases[] = {
      {"jpg", "*.[jJ][pP][gG]"},
      {"JPG", "*.[jJ][pP][gG]"},
      {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
      {"mp4", "*.[mM][pP]4"},
      {"héic", "*.[hH]\xc3\xa9[iI][cC]"},
      {"*", "*"},
  };
  for (auto [extension, pattern] : cases) EXPECT_EQ(extension_pattern(extension), pattern);
}

}  // namespace
}  // namespace fw::plugins
