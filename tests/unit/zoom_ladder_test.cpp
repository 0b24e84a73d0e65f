/*
 * Checks that zoom::next_level moves to a neighbouring rung by the step's sign alone, stays within
 * 0.5 to 3, and returns 1 for step 0.
 */
#include <gtest/gtest.h>

#include "app/zoom/zoom.hpp"

namespace corvane {
namespace {

TEST(ZoomLadder, OneStepMovesOneRungAtMostAndTheEndsHold) {
  struct Case {
    double current;
    int32_t step;
    double next;
  };
  // Between rungs, 1.3 goes to 1.5 or 1.25; 0.6700005 counts as 0.67, so up gives 0.75.
  const Case cases[] = {
      {1, 1, 1.1},          {1.1, -1, 1},         {3, 1, 3},
      {0.5, -1, 0.5},       {1, 5, 1.1},          {1, -2147483647 - 1, 0.9},
      {1.3, 1, 1.5},        {1.3, -1, 1.25},      {4, 1, 3},
      {4, -1, 3},           {0.67, 1, 0.75},      {0.67, -1, 0.5},
      {0.6700005, 1, 0.75}, {0.6700005, -1, 0.5}, {0.3, 1, 0.5},
      {0.3, -1, 0.5},       {2.5, 0, 1},          {1, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zoom::next_level(c.current, c.step), c.next) << c.current << " step " << c.step;
}

}  // namespace
}  // namespace corvane
