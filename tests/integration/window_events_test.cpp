/*
 * Checks where child views end up when the main window is resized or rescaled. The fixture gives a
 * 900 by 600 window a sign-in view below a 44 pixel strip, tests open module views through
 * commands, and the harness backend then changes the window's size or scale. Expected bounds are
 * the physical size divided by the scale, with the strip taken off the height.
 */
#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::TempEnv;

class WindowEventsTest : public ::testing::Test {
 protected:
  WindowEventsTest() {
    harness.backend().resize("main", {900, 600});
    fw::WebviewOptions auth;
    auth.label = "auth";
    auth.url = "http://127.0.0.1:18401/authorize";
    auth.bridge = false;
    auth.position = {0, 44};
    auth.size = {900, 556};
    // ASSERT_TRUE returns from its function, which a constructor doesn't allow, so this uses
    // EXPECT_TRUE.
    EXPECT_TRUE(harness.app().window("main")->add_child(std::move(auth)));
  }
  void open(const std::string& module) {
    ASSERT_TRUE(harness.call("main", "open_module", {{"module", module}, {"top", 44}}));
  }
  void expect_bounds(const std::string& label, double y, double width, double height) {
    auto v = harness.backend().view(label);
    // Leaves only this helper, before a missing view would be dereferenced; the calling test goes
    // on.
    ASSERT_TRUE(v) << label;
    EXPECT_EQ(v->position.y, y) << label;
    EXPECT_EQ(v->size.width, width) << label;
    EXPECT_EQ(v->size.height, height) << label;
  }

  // Declared before the harness so that the environment is set when the harness is built and
  // restored only after it is destroyed.
  TempEnv env;
  Harness harness;
};

TEST_F(WindowEventsTest, AResizeAtScaleOneAndAQuarterPlacesTheViewsInLogicalPixels) {
  open("messaging");
  harness.backend().set_scale_factor("main", 1.25);
  harness.backend().resize("main", {1600, 1000});
  // 1600 / 1.25 = 1280 and 1000 / 1.25 - 44 = 756.
  expect_bounds("auth", 44, 1280, 756);
  expect_bounds("module-messaging", 44, 1280, 756);

  // A change of scale alone re-places too.
  harness.backend().set_scale_factor("main", 2);
  expect_bounds("auth", 44, 800, 456);
  expect_bounds("module-messaging", 44, 800, 456);
}

TEST_F(WindowEventsTest, OnlyTheSignInViewAndTheCurrentModuleMove) {
  open("viewer");
  open("messaging");
  ASSERT_TRUE(harness.call("main", "hide_modules"));
  harness.backend().resize("main", {1000, 700});
  expect_bounds("auth", 44, 1000, 656);
  expect_bounds("module-messaging", 44, 900, 556);  // no current module after hiding
  expect_bounds("module-viewer", 44, 900, 556);

  open("viewer");
  harness.backend().resize("main", {1200, 800});
  expect_bounds("module-viewer", 44, 1200, 756);
  expect_bounds("module-messaging", 44, 900, 556);  // hidden, and not current
}

TEST_F(WindowEventsTest, TheFullScreenPhotosViewGetsTheWholeWindow) {
  open("photos");
  ASSERT_TRUE(harness.call("module-photos", "module_fullscreen", {{"on", true}}));
  harness.backend().resize("main", {1920, 1080});
  // Full screen gives up the strip too, so y is 0 and nothing comes off the height; the sign-in
  // view still gets 1080 - 44 = 1036.
  expect_bounds("module-photos", 0, 1920, 1080);
  expect_bounds("auth", 44, 1920, 1036);
}

TEST_F(WindowEventsTest, AWindowThatCannotAnswerLeavesTheViewsWhereTheyAre) {
  open("messaging");
  harness.backend().fail_requests("main", "no display");
  harness.backend().resize("main", {1200, 800});
  expect_bounds("auth", 44, 900, 556);
  expect_bounds("module-messaging", 44, 900, 556);
}

}  // namespace
}  // namespace corvane
