/*
 * Checks that os::valid_utf8 returns well-formed text unchanged and puts one replacement character
 * in place of each maximal invalid subpart.
 */
#include "os/utf8.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ValidUtf8, KeepsWellFormedTextAndReplacesEachInvalidSubpart) {
  // U+FFFD encoded as UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  // E2 82 begins a valid sequence, so both bytes become one R; 80 cannot follow E0, so E0 80 AF
  // becomes three.
  const Case cases[] = {
      {"", ""},
      {"plain ascii/path", "plain ascii/path"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xC3", R},                          // cut short
      {"\xC0\xAF", R + R},                  // overlong '/'
      {"\xE0\x80\xAF", R + R + R},          // overlong, three bytes
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
      {"\xE2\x82"
       "x",
       R + "x"},  // one maximal invalid subpart
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(os::valid_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane
