/*
 * Checks the logical area that is left in a window below a given y, starting from the physical
 * size and the scale.
 */
#include "app/modules/geometry.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Geometry, AViewBelowYGetsTheLogicalWidthAndTheHeightLeftClampedAtZero) {
  struct Case {
    double scale;
    fw::PhysicalSize inner;
    double y;
    double x, top, width, height;
  };
  // 1600x1000 at scale 1.25 is 1280x800, so 756 remain below 44. At scale 2 the height is 600; y
  // 700 lies past it, giving height 0 with the top still at 700.
  const Case cases[] = {
      {1, {900, 600}, 44, 0, 44, 900, 556},     {1.25, {1600, 1000}, 44, 0, 44, 1280, 756},
      {1.25, {1600, 1000}, 0, 0, 0, 1280, 800}, {2, {1800, 1200}, 700, 0, 700, 900, 0},
      {1, {900, 600}, 600.5, 0, 600.5, 900, 0},
  };
  for (const auto& c : cases) {
    auto b = modules::below(modules::logical_area(c.scale, c.inner), c.y);
    EXPECT_EQ(b.position.x, c.x);
    EXPECT_EQ(b.position.y, c.top);
    EXPECT_EQ(b.size.width, c.width) << c.scale;
    EXPECT_EQ(b.size.height, c.height) << c.scale << " y " << c.y;
  }
}

}  // namespace
}  // namespace corvane
