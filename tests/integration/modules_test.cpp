#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/engine/state.hpp"
#include "app/layout/layout.hpp"
#include "app/settings/state.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::TempEnv;

class ModulesTest : public ::testing::Test {
 protected:
  // A window of 900 x 600 logical pixels.
  ModulesTest() { harness.backend().resize("main", {900, 600}); }

  fw::Result<json> open(const std::string& module, json top = 44) {
    return harness.call("main", "open_module", {{"module", module}, {"top", top}});
  }
  fw::Result<json> fullscreen(bool on, const std::string& from = "module-photos") {
    return harness.call(from, "module_fullscreen", {{"on", on}});
  }
  fw::headless::ViewSnapshot view(const std::string& label) {
    auto v = harness.backend().view(label);
    EXPECT_TRUE(v) << label;
    return v.value_or(fw::headless::ViewSnapshot{});
  }
  void expect_bounds(const std::string& label, double y, double width, double height) {
    auto v = view(label);
    EXPECT_EQ(v.position.x, 0) << label;
    EXPECT_EQ(v.position.y, y) << label;
    EXPECT_EQ(v.size.width, width) << label;
    EXPECT_EQ(v.size.height, height) << label;
  }
  Layout layout() { return harness.app().state<LayoutState>().copy(); }
  bool window_fullscreen() { return harness.backend().window("main")->fullscreen; }
  void add_auth_view() {
    fw::WebviewOptions auth;
    auth.label = "auth";
    auth.url = "http://127.0.0.1:18401/authorize";
    auth.bridge = false;
    ASSERT_TRUE(harness.app().window("main")->add_child(std::move(auth)));
  }

  TempEnv env;
  Harness harness;
};

constexpr const char* kLeaveFullscreen =
    "window.dispatchEvent(new CustomEvent('corvane-fullscreen', { detail: { on: false } }))";

TEST_F(ModulesTest, TheFirstOpeningCreatesTheViewBelowTheBarAndHidesTheSignInView) {
  add_auth_view();
  EXPECT_EQ(open("messaging").value(), nullptr);
  auto v = view("module-messaging");
  EXPECT_EQ(v.url, messaging_url());
  EXPECT_TRUE(v.visible);
  EXPECT_FALSE(v.native_drag_drop);
  expect_bounds("module-messaging", 44, 900, 556);
  EXPECT_FALSE(view("auth").visible);
  auto l = layout();
  EXPECT_EQ(l.module, "messaging");
  EXPECT_EQ(l.top, 44);

  ASSERT_TRUE(open("viewer", 44.5));
  EXPECT_EQ(view("module-viewer").url, viewer_url());
  expect_bounds("module-viewer", 44.5, 900, 555.5);
}

TEST_F(ModulesTest, SwitchingShowsTheHiddenViewAgainWithItsPage) {
  ASSERT_TRUE(open("messaging"));
  ASSERT_TRUE(harness.backend().navigate("module-messaging", std::string(messaging_url()) + "c/7"));
  ASSERT_TRUE(open("viewer"));
  EXPECT_FALSE(view("module-messaging").visible);
  EXPECT_TRUE(view("module-viewer").visible);

  harness.backend().resize("main", {1000, 700});
  ASSERT_TRUE(open("messaging", 50));
  auto v = view("module-messaging");
  EXPECT_TRUE(v.visible);
  EXPECT_EQ(v.url, std::string(messaging_url()) + "c/7");
  EXPECT_EQ(v.focus_count, 1);
  expect_bounds("module-messaging", 50, 1000, 650);
  EXPECT_FALSE(view("module-viewer").visible);
  EXPECT_EQ(harness.backend().view_history(),
            (std::vector<std::string>{"main", "module-messaging", "module-viewer"}));
}

TEST_F(ModulesTest, ATopBelowTheWindowGivesHeightZero) {
  ASSERT_TRUE(open("viewer", 900));
  expect_bounds("module-viewer", 900, 900, 0);
}

TEST_F(ModulesTest, PhotosOpensTheAgentsPageWithPortAndSecretAndKeepsNativeDrops) {
  ASSERT_TRUE(open("photos"));
  auto& engine = *engine::engine_state(harness.app());
  auto v = view("module-photos");
  EXPECT_EQ(v.url, "http://127.0.0.1:" + std::to_string(engine.port) +
                       "/__engine/open?secret=" + engine.secret + "&next=/");
  EXPECT_TRUE(v.native_drag_drop);
}

TEST_F(ModulesTest, AnUnknownModuleIsRefusedAndChangesNothing) {
  ASSERT_TRUE(open("photos"));
  ASSERT_TRUE(fullscreen(true));
  for (auto* command : {"open_module", "reload_module"}) {
    auto answer = harness.call("main", command, {{"module", "mail"}, {"top", 44}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "unknown module mail");
  }
  EXPECT_TRUE(layout().fullscreen);
  EXPECT_EQ(layout().module, "photos");
  EXPECT_TRUE(window_fullscreen());
}

TEST_F(ModulesTest, FullScreenCoversTheWindowAndOpeningAnotherModuleLeavesIt) {
  ASSERT_TRUE(open("photos"));
  ASSERT_TRUE(fullscreen(true));
  EXPECT_TRUE(window_fullscreen());
  EXPECT_TRUE(layout().fullscreen);
  expect_bounds("module-photos", 0, 900, 600);
  EXPECT_EQ(view("module-photos").focus_count, 1);

  // Opening photos again keeps it full screen.
  ASSERT_TRUE(open("photos"));
  expect_bounds("module-photos", 0, 900, 600);
  EXPECT_TRUE(window_fullscreen());
  EXPECT_TRUE(view("module-photos").evaluated.empty());

  ASSERT_TRUE(open("viewer"));
  EXPECT_FALSE(window_fullscreen());
  EXPECT_FALSE(layout().fullscreen);
  EXPECT_EQ(view("module-photos").evaluated, std::vector<std::string>{kLeaveFullscreen});
  EXPECT_FALSE(view("module-photos").visible);
  expect_bounds("module-viewer", 44, 900, 556);
}

TEST_F(ModulesTest, LeavingFullScreenReturnsBelowTopAndHidingLeavesTheWindowFullScreen) {
  ASSERT_TRUE(open("photos", 40));
  ASSERT_TRUE(fullscreen(true));
  ASSERT_TRUE(fullscreen(false));
  EXPECT_FALSE(window_fullscreen());
  expect_bounds("module-photos", 40, 900, 560);
  EXPECT_EQ(view("module-photos").focus_count, 1);  // only entering focuses

  ASSERT_TRUE(fullscreen(true));
  EXPECT_EQ(harness.call("main", "hide_modules").value(), nullptr);
  EXPECT_FALSE(view("module-photos").visible);
  EXPECT_TRUE(window_fullscreen());
  EXPECT_TRUE(layout().fullscreen);
  EXPECT_FALSE(layout().module);
}

TEST_F(ModulesTest, OnlyThePhotosViewMayAskForFullScreen) {
  ASSERT_TRUE(open("messaging"));
  // Grant it, so that the refusal comes from the command itself.
  ASSERT_TRUE(harness.app().add_capability(
      R"({"identifier":"test-fs","webviews":["module-messaging"],"remote":{"urls":["http://127.0.0.1:18402/*","https://messaging.corvane.example/*"]},"permissions":["allow-module-fullscreen"]})"));
  auto answer = fullscreen(true, "module-messaging");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "not allowed here");
  EXPECT_FALSE(window_fullscreen());
  EXPECT_FALSE(layout().fullscreen);
  EXPECT_FALSE(fullscreen(true, "main"));  // the shell page isn't even granted it
}

TEST_F(ModulesTest, HideModulesHidesEveryModuleViewAndForgetsTheCurrentOne) {
  ASSERT_TRUE(open("messaging"));
  ASSERT_TRUE(open("viewer"));
  ASSERT_TRUE(harness.call("main", "hide_modules"));
  EXPECT_FALSE(view("module-messaging").visible);
  EXPECT_FALSE(view("module-viewer").visible);
  EXPECT_TRUE(view("main").visible);
  EXPECT_FALSE(layout().module);
}

TEST_F(ModulesTest, ReloadNavigatesAnOpenViewAndForgetsItsReadyMark) {
  auto& ready = settings::settings_state(harness.app()).ready_modules;
  ready.lock()->insert("messaging");
  EXPECT_EQ(harness.call("main", "reload_module", {{"module", "messaging"}}).value(), nullptr);
  EXPECT_TRUE(ready.lock()->contains("messaging"));  // never opened: nothing happens

  ASSERT_TRUE(open("messaging"));
  ASSERT_TRUE(open("photos"));
  ready.lock()->insert("photos");
  ASSERT_TRUE(harness.call("main", "reload_module", {{"module", "messaging"}}));
  ASSERT_TRUE(harness.call("main", "reload_module", {{"module", "photos"}}));
  EXPECT_EQ(view("module-messaging").navigations,
            std::vector<std::string>{std::string(messaging_url())});
  EXPECT_EQ(view("module-photos").navigations, std::vector<std::string>{view("module-photos").url});
  EXPECT_TRUE(ready.lock()->empty());
}

TEST_F(ModulesTest, ModuleGoPushesOnlyPathsOfTheSite) {
  for (const char* path : {"//evil.example/x", "chat/1", "", "https://x.example/"}) {
    auto answer = harness.call("main", "module_go", {{"module", "messaging"}, {"path", path}});
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), "not a path of the site") << path;
  }
  auto closed = harness.call("main", "module_go", {{"module", "messaging"}, {"path", "/c/1"}});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "the module isn't open");

  ASSERT_TRUE(open("messaging"));
  ASSERT_TRUE(
      harness.call("main", "module_go", {{"module", "messaging"}, {"path", "/c/1?x='\"#y"}}));
  EXPECT_EQ(view("module-messaging").evaluated,
            std::vector<std::string>{R"(history.pushState(null, '', "/c/1?x='\"#y"); )"
                                     R"(window.dispatchEvent(new PopStateEvent('popstate'));)"});
}

// The requests that answer a value wait for the loop, so their failures reach
// the page; the others are only posted from the command's task.
TEST_F(ModulesTest, AWindowThatCannotAnswerItsSizeFailsTheOpening) {
  ASSERT_TRUE(open("messaging", 60));
  harness.backend().fail_requests("main", "no display");
  auto answer = open("viewer");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no display");
  EXPECT_FALSE(harness.backend().view("module-viewer"));
  EXPECT_EQ(layout().module, "messaging");
  EXPECT_EQ(layout().top, 60);
}

TEST_F(ModulesTest, ArgumentsOfTheWrongTypeAreRejectedByTheirTasks) {
  for (auto [command, args] : std::initializer_list<std::pair<const char*, json>>{
           {"open_module", {{"module", "messaging"}}},
           {"open_module", {{"module", "messaging"}, {"top", "44"}}},
           {"reload_module", json::object()},
           {"module_go", {{"module", "messaging"}, {"path", 1}}}}) {
    auto answer = harness.call("main", command, args);
    ASSERT_FALSE(answer) << command << args;
    EXPECT_NE(answer.error().find(command), std::string::npos) << answer.error();
  }
  ASSERT_TRUE(open("photos"));
  auto answer = harness.call("module-photos", "module_fullscreen", {{"on", 1}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("module_fullscreen"), std::string::npos) << answer.error();
  EXPECT_FALSE(layout().fullscreen);
  EXPECT_FALSE(harness.backend().view("module-messaging"));
}

}  // namespace
}  // namespace corvane
