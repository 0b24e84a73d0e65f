#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/modules/module_commands.hpp"
#include "app/settings/state.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::TempEnv;

class ModuleCommandsTest : public ::testing::Test {
 protected:
  void open(const std::string& module) {
    ASSERT_TRUE(harness.call("main", "open_module", {{"module", module}, {"top", 44}}));
  }
  fw::Result<json> send(const std::string& module, json command) {
    return harness.call("main", "module_command", {{"module", module}, {"command", command}});
  }
  std::string ready(const std::string& label = "module-messaging") {
    return harness.call_text(label, "desktop_ready").value();
  }
  std::vector<std::string> evaluated() {
    return harness.backend().view("module-messaging")->evaluated;
  }
  static std::string delivered(const std::string& detail) {
    return "window.dispatchEvent(new CustomEvent('corvane-desktop', { detail: " + detail + " }));";
  }

  TempEnv env;
  Harness harness;
};

TEST_F(ModuleCommandsTest, CommandsWaitForTheReadyPageAndAreTakenOnceInOrder) {
  EXPECT_EQ(send("messaging", {{"type", "open-chat"}, {"conversationId", "c1"}}).value(), nullptr);
  ASSERT_TRUE(send("messaging", "second"));
  open("messaging");
  EXPECT_TRUE(evaluated().empty());  // a view alone is not ready

  EXPECT_EQ(ready(), R"([{"conversationId":"c1","type":"open-chat"},"second"])");
  EXPECT_EQ(ready(), "[]");

  // Now straight to the page, members sorted whatever the sender's order.
  ASSERT_TRUE(send("messaging", json::parse(R"({"z":{"b":1,"a":[{"y":2,"x":1}]},"a":null})")));
  ASSERT_TRUE(send("messaging", 42));
  EXPECT_EQ(evaluated(),
            (std::vector<std::string>{delivered(R"({"a":null,"z":{"a":[{"x":1,"y":2}],"b":1}})"),
                                      delivered("42")}));
  EXPECT_EQ(ready(), "[]");
}

TEST_F(ModuleCommandsTest, TheShellPagesReadyCallChangesNoQueue) {
  ASSERT_TRUE(send("messaging", "x"));
  ASSERT_TRUE(harness.app().add_capability(
      R"({"identifier":"test-ready","webviews":["main"],"permissions":["allow-desktop-ready"]})"));
  EXPECT_EQ(ready("main"), "[]");
  EXPECT_TRUE(settings::settings_state(harness.app()).ready_modules.lock()->empty());
  open("messaging");
  EXPECT_EQ(ready(), R"(["x"])");
}

TEST_F(ModuleCommandsTest, AReloadedOrClosedViewQueuesAgainUntilItsPageIsReady) {
  open("messaging");
  EXPECT_EQ(ready(), "[]");
  ASSERT_TRUE(harness.call("main", "reload_module", {{"module", "messaging"}}));
  ASSERT_TRUE(send("messaging", "after reload"));
  EXPECT_TRUE(evaluated().empty());
  EXPECT_EQ(ready(), R"(["after reload"])");

  // Marked ready, but the view is gone.
  ASSERT_TRUE(harness.app().webview("module-messaging")->close());
  ASSERT_TRUE(send("messaging", nullptr));
  open("messaging");
  EXPECT_EQ(ready(), "[null]");
}

TEST_F(ModuleCommandsTest, ForgettingWithoutANameClearsEveryMarkButNoQueue) {
  auto& state = settings::settings_state(harness.app());
  *state.ready_modules.lock() = {"messaging", "viewer"};
  ASSERT_TRUE(send("viewer", "v"));  // ready, but no view: queued
  modules::forget_ready_module(harness.app(), "viewer");
  EXPECT_EQ(*state.ready_modules.lock(), std::set<std::string>{"messaging"});
  modules::forget_ready_module(harness.app(), std::nullopt);
  EXPECT_TRUE(state.ready_modules.lock()->empty());
  EXPECT_EQ(state.pending_commands.lock()->at("viewer"), std::vector<json>{"v"});
}

TEST_F(ModuleCommandsTest, AViewShowingAnotherSiteKeepsItsCommandsQueued) {
  const std::string site(messaging_url());
  struct Case {
    std::string shown;
    bool delivered;
  };
  const Case cases[] = {
      {site + "inbox?c=1", true},
      {"https://elsewhere.example/", false},
      // Look-alikes of the site: another scheme, port or host.
      {"https" + site.substr(site.find(':')), false},
      {"http://127.0.0.1:18499/", false},
      {"http://127.0.0.1.elsewhere.example:18402/", false},
      {"about:blank", false},
  };
  open("messaging");
  EXPECT_EQ(ready(), "[]");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // A link the page followed: the ready mark stays.
    ASSERT_TRUE(harness.backend().navigate("module-messaging", c.shown));
    size_t before = evaluated().size();
    ASSERT_TRUE(send("messaging", {{"conversationId", c.shown}}));
    EXPECT_EQ(evaluated().size(), before + (c.delivered ? 1 : 0));
  }
  // Back on the site, its page takes what waited, in order.
  ASSERT_TRUE(harness.backend().navigate("module-messaging", site));
  EXPECT_EQ(ready(), json::array({{{"conversationId", cases[1].shown}},
                                  {{"conversationId", cases[2].shown}},
                                  {{"conversationId", cases[3].shown}},
                                  {{"conversationId", cases[4].shown}},
                                  {{"conversationId", cases[5].shown}}})
                         .dump());
}

TEST_F(ModuleCommandsTest, ACommandMustBeGivenEvenIfNull) {
  auto answer = harness.call("main", "module_command", {{"module", "messaging"}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("command"), std::string::npos);
  EXPECT_TRUE(settings::settings_state(harness.app()).pending_commands.lock()->empty());
}

}  // namespace
}  // namespace corvane
