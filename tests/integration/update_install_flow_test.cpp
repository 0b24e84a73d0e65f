// Installing a waiting update: asked, unattended, at start, failed, restarted.
#include "integration/update_flow.hpp"

namespace corvane::update_testing {
namespace {

// Goes through both answers to the busy question: declining must leave everything ready, so that a
// second request can ask again and install.
TEST_F(UpdateFlow, WhileTheAgentIsBusyTheUserIsAskedFirst) {
  FakeAgent agent(*engine::engine_state(app()));
  // The default of 1,000,000 busy answers keeps the agent busy for the whole test, so the second
  // request asks as well.
  agent.set_work("Importing 3 photos");
  offer("0.2.0");
  ASSERT_TRUE(updater::check_for_update(app()));
  auto& dialogs = harness_.backend().dialogs();
  // The command answers before the question is decided, so the test has to wait for the dialog.
  EXPECT_EQ(harness_.call("main", "install_update").value(), json(nullptr));
  ASSERT_TRUE(dialogs.wait_shown(1, 10s));
  auto asked = dialogs.shown().at(0);
  EXPECT_EQ(asked.kind, fw::MessageDialog::Kind::Warning);
  EXPECT_EQ(asked.title, "Media Manager is working");
  EXPECT_EQ(asked.text,
            "Importing 3 photos\n\nUpdate anyway? It continues after Corvane starts again.");
  EXPECT_EQ(asked.accept_label, "Update now");
  ASSERT_TRUE(dialogs.answer(false));
  // "Later": the download, the marker and the page's notice stay.
  ASSERT_TRUE(Harness::eventually([&] { return dialogs.open_count() == 0; }));
  // Gives the install thread time to act after the dialog has closed; a wrong install would show
  // in the version file below.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(harness_.call("main", "update_ready").value(), json("0.2.0"));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_EQ(read_file(folder_ / "version"), "0.1.0\n");

  EXPECT_EQ(harness_.call("main", "install_update").value(), json(nullptr));
  ASSERT_TRUE(dialogs.wait_shown(2, 10s));
  ASSERT_TRUE(dialogs.answer(true));
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(read_file(folder_ / "version"), "0.2.0\n");
}

TEST_F(UpdateFlow, AnInstallSwapsTheReleaseInAndRestartsIntoIt) {
  offer("0.2.0");
  ASSERT_TRUE(updater::check_for_update(app()));
  // A successful install ends the application's loop, so it runs on its own thread and the test
  // watches the loop instead of waiting for the call.
  std::thread([app = app()] { updater::install_downloaded_update(app); }).detach();
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(harness_.stop(), fw::kRestartExitCode);

  EXPECT_EQ(read_file(folder_ / "version"), "0.2.0\n");
  EXPECT_FALSE(fs::exists(marker()));
  // The replaced release is kept beside the folder, so a new one that can't start can be swapped
  // back.
  EXPECT_TRUE(fs::exists(folder_.parent_path() / ".corvane.previous"));

  // The restart runs the installed program with the original arguments.
  EXPECT_EQ(restart_output(), "0.2.0\n");
}

TEST_F(UpdateFlow, ANewReleaseThatCannotStartIsPutBackAndTheOldOneStarts) {
  // Correctly signed and of the offered version, so the install accepts it; only the attempt to
  // execute `corvane` fails.
  std::string package = corvane::testing::make_package(
      "corvane-0.2.0", {{"corvane", "not a program"}, {"version", "0.2.0"}});
  server_.offer("0.2.0", package, keys().ours->sign_bytes(package, "t"));
  auto before = snapshot(folder_);
  ASSERT_TRUE(updater::check_for_update(app()));
  std::thread([app = app()] { updater::install_downloaded_update(app); }).detach();
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  // The bad release is in place by now: the install itself doesn't find out that it can't run.
  EXPECT_EQ(read_file(folder_ / "corvane"), "not a program");

  EXPECT_EQ(restart_output(),
            "[update] couldn't start the new release: Exec format error (os error 8)\nold\n");
  // Back to the state before, including the `agent` file that the new package lacks.
  EXPECT_EQ(snapshot(folder_), before);
}

TEST_F(UpdateFlow, AFailedInstallIsLoggedWithdrawnAndLeavesTheInstallationAsItWas) {
  struct Case {
    const char* name;
    std::string package_version;  // of the signed package offered as 0.2.0
    bool tamper_waiting;
    bool unmark;
    const char* error;
  };
  const Case cases[] = {
      {"another release under a newer version", "0.1.5", false, false,
       "the package is of version 0.1.5, not 0.2.0"},
      {"bytes changed after the download", "0.2.0", true, false,
       "the package's signature is not valid"},
      {"unmarked folder", "0.2.0", false, true,
       "Corvane isn't installed in a folder it can update"},
  };
  // Taken of the parent folder, so leftovers beside the installation would show too.
  auto before = snapshot(folder_.parent_path());
  for (const auto& c : cases) {
    // A waiting 0.2.0 isn't fetched twice, so each round relies on the failed install before it
    // having dropped its download.
    offer("0.2.0", c.package_version);
    ASSERT_TRUE(updater::check_for_update(app())) << c.name;
    if (c.tamper_waiting) {
      std::lock_guard g(updates().mutex);
      // One flipped bit in the stored bytes: the signature was accepted at the download and must
      // be checked again at the install.
      updates().downloaded->bytes[100] ^= 1;
    }
    auto marker_file = folder_ / std::string(fw::plugins::kInstallationMarker);
    if (c.unmark) fs::remove(marker_file);
    // Counted after the check, which sends an event of its own, so the one extra event below is
    // the withdrawal.
    size_t events = update_events().size();
    ::testing::internal::CaptureStderr();
    updater::install_downloaded_update(app());
    std::string log = ::testing::internal::GetCapturedStderr();
    if (c.unmark) write_file(marker_file, "");

    EXPECT_TRUE(log.starts_with(std::string("[update] install: ") + c.error)) << c.name << log;
    EXPECT_EQ(notices().back(), Notice("Corvane couldn't update", "It tries again later."))
        << c.name;
    EXPECT_EQ(update_events().size(), events + 1) << c.name;
    EXPECT_EQ(update_events().back(), json(nullptr)) << c.name;
    EXPECT_EQ(harness_.call("main", "update_ready").value(), json(nullptr)) << c.name;
    EXPECT_FALSE(fs::exists(marker())) << c.name;
    EXPECT_FALSE(updates().installing) << c.name;
    EXPECT_EQ(snapshot(folder_.parent_path()), before) << c.name;
  }
  EXPECT_FALSE(loop_ended());
}

TEST_F(UpdateFlow, InstallUpdateAnswersNullAtOnceAndFindsNothingToInstall) {
  EXPECT_EQ(harness_.call("main", "install_update").value(), json(nullptr));
  // The thread it started finds nothing waiting and leaves the flag clear.
  EXPECT_TRUE(Harness::eventually([&] { return !updates().installing; }));
}

TEST_F(UpdateFlow, AtStartAStalledServerIsLoggedAndTheStartGoesOn) {
  // An empty marker is enough: its presence, not its text, leads to the check at start.
  write_file(marker(), "");
  server_.manifest_mode = UpdateServer::Mode::stall;
  ::testing::internal::CaptureStderr();
  auto began = std::chrono::steady_clock::now();
  updater::background_start(app());
  std::string log = ::testing::internal::GetCapturedStderr();
  // The server stalls for 10 s, so finishing under 8 s shows that the updater's own limit ended
  // the request.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  EXPECT_TRUE(log.starts_with("[update] at start: couldn't reach the update server: ")) << log;
  EXPECT_TRUE(fs::exists(marker()));  // the next start tries again

  // Nothing newer: the marker goes and nothing is installed.
  server_.manifest_mode = UpdateServer::Mode::normal;
  // The same version as the installed one, so not newer.
  offer("0.1.0");
  updater::background_start(app());
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(read_file(folder_ / "version"), "0.1.0\n");
}

TEST_F(UpdateFlow, AtStartAPendingUpdateIsInstalledBeforeAnythingElse) {
  write_file(marker(), "0.2.0");
  offer("0.2.0");
  std::thread([app = app()] { updater::background_start(app); }).detach();
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(harness_.stop(), fw::kRestartExitCode);
  EXPECT_EQ(read_file(folder_ / "version"), "0.2.0\n");
}

}  // namespace
}  // namespace corvane::update_testing
