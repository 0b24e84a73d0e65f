/*
 * Drives the autostart commands through the harness and checks both the JSON answers and the
 * desktop entry left on disk. A switch answers the new state, and a later query has to agree with
 * what the file says. The entry's path hangs off the temporary root of the test's own environment,
 * so one test's entry is not seen by the next.
 */
#include <gtest/gtest.h>

#include "fw/plugins/autostart.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Harness;
using testing::TempEnv;

class AutostartTest : public ::testing::Test {
 protected:
  fs::path entry() const {
    return env.root() / "config" / "autostart" / "com.corvane.desktop.desktop";
  }
  // Takes json instead of bool so that the tests can also pass values of the wrong type.
  fw::Result<json> set(json enabled) {
    return harness.call("main", "set_autostart", {{"enabled", enabled}});
  }
  fw::Result<json> get() { return harness.call("main", "get_autostart"); }

  // Declared before the harness: members are built in this order and destroyed in reverse, so the
  // environment is in place for as long as the program runs.
  TempEnv env;
  Harness harness;
};

TEST_F(AutostartTest, SwitchingOnWritesAnEntryThatStartsThisProgramHidden) {
  EXPECT_EQ(get(), json(false));
  EXPECT_EQ(set(true), json(true));
  EXPECT_EQ(set(true), json(true));
  EXPECT_EQ(get(), json(true));

  std::string text = testing::read_file(entry());
  // The program under test runs inside the test binary, so that is the path the entry must name.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  // The line ends on both sides make this a match of the whole line; an extra argument after
  // --hidden would fail it.
  EXPECT_NE(text.find("\nExec=" + fw::plugins::desktop_exec_value({exe, "--hidden"}) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Name=Corvane\n"), std::string::npos);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));

  EXPECT_EQ(set(false), json(false));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(get(), json(false));
  EXPECT_EQ(set(false), json(false));  // nothing to remove is fine
}

TEST_F(AutostartTest, AnEntrySwitchedOffByTheDesktopCountsAsOffUntilSwitchedOn) {
  fs::create_directories(entry().parent_path());
  // The file exists here, so a query that looked only for the file would wrongly answer true.
  testing::write_file(entry(), "[Desktop Entry]\nExec=corvane --hidden\nHidden=true\n");
  EXPECT_EQ(get(), json(false));
  EXPECT_EQ(set(true), json(true));
  EXPECT_EQ(testing::read_file(entry()).find("Hidden=true"), std::string::npos);
}

TEST_F(AutostartTest, ABadArgumentIsRejectedAndChangesNothing) {
  // A string and a number that could be read as true are still refused; nothing is converted to a
  // boolean.
  for (json bad : {json("true"), json(1), json(nullptr)}) {
    auto answer = set(bad);
    ASSERT_FALSE(answer) << bad;
    EXPECT_NE(answer.error().find("enabled"), std::string::npos) << answer.error();
  }
  EXPECT_FALSE(harness.call("main", "set_autostart", json::object()));
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenRejectsWithTheReason) {
  // A file where the autostart folder should be.
  fs::create_directories(entry().parent_path().parent_path());
  // A regular file in the way makes the folder's creation fail even for root, which missing write
  // permission would not.
  testing::write_file(entry().parent_path(), "");
  auto answer = set(true);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("autostart folder"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace corvane
