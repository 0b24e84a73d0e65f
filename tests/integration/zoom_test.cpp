/*
 * Drives zoom steps through the module_zoom and page_zoom commands and checks where a level shows
 * up: the answer, the stored settings, settings.json, the zoom-changed event and the open view.
 * The stored map holds only modules away from 1.0, so stepping back to 1.0 erases the entry. A
 * failing view request ends a step before anything is stored or announced, while a failing save is
 * only logged. The last test covers the start-up script that new module views get.
 */
#include <gtest/gtest.h>

#include "app/settings/file.hpp"
#include "app/settings/store.hpp"
#include "app/zoom/zoom.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Harness;
using testing::read_file;
using testing::TempEnv;
using testing::write_file;

class ZoomTest : public ::testing::Test {
 protected:
  // Subscribes before any step is taken, since the tests count events from the first one on.
  ZoomTest() { harness.backend().listen("main", "zoom-changed"); }

  // The step is raw JSON rather than an int so that tests can send values of the wrong type.
  fw::Result<json> zoom(const std::string& module, json step) {
    return harness.call("main", "module_zoom", {{"module", module}, {"step", step}});
  }
  std::map<std::string, double> stored() {
    return settings::settings_state(harness.app()).settings.copy().zoom;
  }
  std::string file() { return read_file(env.data_dir() / "settings.json"); }
  std::vector<std::pair<std::string, json>> events() {
    return harness.backend().view("main")->events;
  }
  void open(const std::string& module) {
    ASSERT_TRUE(harness.call("main", "open_module", {{"module", module}, {"top", 44}}));
  }

  TempEnv env;
  Harness harness;
};

TEST_F(ZoomTest, AStepIsStoredSavedAnnouncedAndAReturnToOneRemovesTheEntry) {
  // Compares text because the JSON numbers 1 and 1.0 are equal, and the answer must keep its
  // decimal point.
  EXPECT_EQ(
      harness.call_text("main", "module_zoom", {{"module", "messaging"}, {"step", 1}}).value(),
      "1.1");
  EXPECT_EQ(stored(), (std::map<std::string, double>{{"messaging", 1.1}}));
  EXPECT_NE(file().find("\"zoom\": {\n    \"messaging\": 1.1\n  }"), std::string::npos) << file();

  EXPECT_EQ(
      harness.call_text("main", "module_zoom", {{"module", "messaging"}, {"step", -1}}).value(),
      "1.0");
  EXPECT_TRUE(stored().empty());
  EXPECT_NE(file().find("\"zoom\": {}"), std::string::npos) << file();

  const std::vector<std::pair<std::string, json>> expected = {
      {"zoom-changed", {{"module", "messaging"}, {"level", 1.1}}},
      {"zoom-changed", {{"module", "messaging"}, {"level", 1.0}}}};
  EXPECT_EQ(events(), expected);
}

TEST_F(ZoomTest, AtTheEndsTheLevelHoldsButIsStillSavedAndAnnounced) {
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(zoom("viewer", 1));
  EXPECT_EQ(zoom("viewer", 1).value(), 3.0);
  EXPECT_NE(file().find("\"viewer\": 3.0"), std::string::npos);
  EXPECT_EQ(events().back().second, (json{{"module", "viewer"}, {"level", 3.0}}));
  // Nine calls in the loop and one after it: each call announces once, even when the level can't
  // go higher.
  EXPECT_EQ(events().size(), 10u);
  // The payload is a record: module first, the level as in the file.
  EXPECT_EQ(harness.backend().view("main")->event_texts.back().second,
            R"({"module":"viewer","level":3.0})");
}

TEST_F(ZoomTest, AnOpenViewGetsEachLevelAndANewViewTheStoredOne) {
  open("messaging");
  ASSERT_TRUE(zoom("messaging", 1));
  ASSERT_TRUE(zoom("messaging", 1));
  // Two steps from 1.0 pass 1.1 and reach 1.25, so steps walk a list of levels and don't add a
  // fixed amount.
  EXPECT_EQ(harness.backend().view("module-messaging")->zoom, 1.25);

  // A module whose view isn't open: only the stored level changes.
  EXPECT_EQ(zoom("viewer", -1).value(), 0.9);
  open("viewer");
  EXPECT_EQ(harness.backend().view("module-viewer")->zoom, 0.9);
}

TEST_F(ZoomTest, PageZoomStepsTheCallingModuleAndRefusesOtherViews) {
  open("messaging");
  EXPECT_EQ(harness.call("module-messaging", "page_zoom", {{"step", 1}}).value(), 1.1);
  EXPECT_EQ(stored(), (std::map<std::string, double>{{"messaging", 1.1}}));
  // Granted to the view, but only a module view may use it.
  auto& app = harness.app();
  ASSERT_TRUE(app.add_capability(R"({"identifier":"test-main-zoom","webviews":["main"],)"
                                 R"("local":true,"permissions":["allow-page-zoom"]})"));
  auto refused = harness.call("main", "page_zoom", {{"step", 1}});
  ASSERT_FALSE(refused);
  // The text shows that the command itself refused the caller, not the permission check, which the
  // added capability satisfies.
  EXPECT_EQ(refused.error(), "not a module");
  EXPECT_EQ(stored(), (std::map<std::string, double>{{"messaging", 1.1}}));
}

TEST_F(ZoomTest, StepsThatAreNotThirtyTwoBitIntegersAreRejectedAndChangeNothing) {
  // 1.0 is refused although it is whole, because its JSON type is floating point; 2147483648 is
  // one above the largest 32-bit integer.
  for (json step : {json(1.5), json(1.0), json("1"), json(2147483648LL), json(nullptr)}) {
    auto answer = zoom("messaging", step);
    ASSERT_FALSE(answer) << step;
    EXPECT_NE(answer.error().find("step"), std::string::npos);
  }
  EXPECT_FALSE(harness.call("main", "module_zoom", {{"module", "messaging"}}));
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(events().empty());
  // The smallest 32-bit integer is accepted and moves a single level down from 1.0, just as -1
  // would.
  EXPECT_EQ(zoom("messaging", -2147483648LL).value(), 0.9);
}

TEST_F(ZoomTest, AFailedViewRequestAnswersItsTextAndStoresNothing) {
  open("messaging");
  harness.backend().fail_requests("module-messaging", "the view is gone");
  auto answer = zoom("messaging", 1);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the view is gone");
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(events().empty());
  // The file is first written by a save, so its absence shows that the step never got that far.
  EXPECT_FALSE(fs::exists(env.data_dir() / "settings.json"));
}

TEST_F(ZoomTest, AFailedSaveIsLoggedAndTheStepStillSucceeds) {
  // The folder has to go first, because a file can't be created at a path that a directory holds.
  // With a plain file there, opening settings.json beneath it fails with ENOTDIR, which is number
  // 20 on Linux.
  fs::remove_all(env.data_dir());
  write_file(env.data_dir(), "not a folder");
  ::testing::internal::CaptureStderr();
  auto answer = zoom("photos", 1);
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.value(), 1.1);
  EXPECT_EQ(logged, "[settings] couldn't save the zoom: Not a directory (os error 20)\n");
  // The level stays in memory even though it didn't reach the disk.
  EXPECT_EQ(stored(), (std::map<std::string, double>{{"photos", 1.1}}));
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(ZoomTest, LevelsFromTheFileAreSteppedFromWhereTheyAre) {
  auto& state = settings::settings_state(harness.app());
  // The temporary lock is released at the end of this statement, before the steps below need the
  // settings.
  state.settings.lock()->zoom = {{"messaging", 1.3}, {"viewer", 4}, {"photos", 0.67}};
  // A level between two entries goes to the next one in the step's direction: 1.3 up gives 1.5 and
  // 0.67 up gives 0.75. A level above the top, such as 4, comes down to 3.0.
  EXPECT_EQ(zoom("messaging", 1).value(), 1.5);
  EXPECT_EQ(zoom("viewer", -1).value(), 3.0);
  EXPECT_EQ(zoom("photos", 1).value(), 0.75);
  // Step 0 resets to 1.0, which also drops photos from the map checked below.
  EXPECT_EQ(zoom("photos", 0).value(), 1.0);
  EXPECT_EQ(stored(), (std::map<std::string, double>{{"messaging", 1.5}, {"viewer", 3}}));
}

TEST_F(ZoomTest, TheModuleViewsStartUpScriptCarriesTheMarkerTheZoomScriptAndTheLanguage) {
  open("messaging");
  const std::string plain =
      "window.__CORVANE_DESKTOP__ = true; " + std::string(zoom::page_zoom_script());
  EXPECT_EQ(harness.backend().view("module-messaging")->init_scripts,
            std::vector<std::string>{plain});
  EXPECT_TRUE(plain.find("\"page_zoom\"") != std::string::npos);

  // The quote in the language shows that the value is escaped as a string literal before it goes
  // into the script. The viewer is opened afterwards because the script is put together when a
  // view is opened.
  ASSERT_TRUE(harness.call("main", "set_settings", {{"language", "de\"x"}}));
  open("viewer");
  EXPECT_EQ(harness.backend().view("module-viewer")->init_scripts,
            std::vector<std::string>{plain + R"( window.__CORVANE_LANGUAGE__ = "de\"x";)"});
}

}  // namespace
}  // namespace corvane
