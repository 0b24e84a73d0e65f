// The update check and download, and the tray's check, against a local update
// server.
#include "integration/update_flow.hpp"

namespace corvane::update_testing {
namespace {

TEST_F(UpdateFlow, ACheckKeepsTheVerifiedPackageMarksItAndTellsTheShellPage) {
  // The running version is 0.1.0, so this offer is newer and the one at the end of the test is
  // not.
  offer("0.2.0");
  auto outcome = updater::check_for_update(app());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, "0.2.0");
  EXPECT_EQ(waiting_bytes(), server_.package());
  EXPECT_EQ(server_.accept, "application/octet-stream");
  EXPECT_EQ(read_file(marker()), "0.2.0");
  // The page can also ask for the waiting version, which serves a page that loads after the event
  // was sent.
  EXPECT_EQ(harness_.call("main", "update_ready").value(), json("0.2.0"));

  // The version that waits is not fetched again, but marked and told again.
  fs::remove(marker());
  EXPECT_EQ(updater::check_for_update(app()).value(), "0.2.0");
  // Two checks, one download: the second check read the manifest and found that version waiting
  // already.
  EXPECT_EQ(server_.package_hits, 1);
  EXPECT_EQ(read_file(marker()), "0.2.0");

  offer("0.3.0");
  EXPECT_EQ(updater::check_for_update(app()).value(), "0.3.0");
  EXPECT_EQ(waiting_bytes(), server_.package());
  EXPECT_EQ(read_file(marker()), "0.3.0");
  // One event for each check that found a version, including the repeated 0.2.0.
  EXPECT_EQ(update_events(), (std::vector<json>{"0.2.0", "0.2.0", "0.3.0"}));

  // Nothing newer: the download, the marker and the notice stay as they are.
  offer("0.1.0");
  auto none = updater::check_for_update(app());
  // The outcome has two layers: the check succeeded, and the version inside it is empty. An error
  // would fail here, "nothing newer" only shows in the next line.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(harness_.call("main", "update_ready").value(), json("0.3.0"));
  EXPECT_EQ(read_file(marker()), "0.3.0");
  EXPECT_EQ(update_events().size(), 3u);
}

TEST_F(UpdateFlow, WithoutADataFolderTheDownloadIsStillKeptAndAnnounced) {
  // No folder can be resolved for the marker now. The download is held in memory, so it must not
  // depend on that.
  env_.set("XDG_CONFIG_HOME", std::nullopt);
  env_.set("HOME", std::nullopt);
  offer("0.2.0");
  EXPECT_EQ(updater::check_for_update(app()).value(), "0.2.0");
  EXPECT_EQ(waiting_bytes(), server_.package());
  EXPECT_EQ(update_events(), (std::vector<json>{"0.2.0"}));
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(UpdateFlow, AFailedCheckStoresNothingAndEndsInBoundedTime) {
  using Mode = UpdateServer::Mode;
  std::string good = testing::make_release("0.2.0");
  std::string flipped = good;
  // One changed bit in the middle; the length stays the same, so only the signature can tell.
  flipped[flipped.size() / 2] ^= 0x20;
  // An empty minisig means that the case's own bytes are signed with the right key. Only the start
  // of the error is given where the rest is the transport's own text.
  struct Case {
    const char* name;
    Mode manifest, package;
    std::string bytes, minisig;
    const char* error_start;
  };
  const Case cases[] = {
      {"manifest 404", Mode::not_found, Mode::normal, good, "",
       "the update server answered 404 Not Found for the update manifest"},
      {"package 404", Mode::normal, Mode::not_found, good, "",
       "the update server answered 404 Not Found for the package"},
      {"stalled server", Mode::stall, Mode::normal, good, "", "couldn't reach the update server: "},
      {"stalled package", Mode::normal, Mode::stall, good, "",
       "couldn't reach the update server: "},
      {"endless package", Mode::normal, Mode::endless, good, "",
       "the package is larger than 4 MiB"},
      {"manifest redirected to a file", Mode::redirect_to_file, Mode::normal, good, "",
       "the update server's redirect was refused: "},
      {"package redirected to a file", Mode::normal, Mode::redirect_to_file, good, "",
       "the update server's redirect was refused: "},
      {"flipped byte", Mode::normal, Mode::normal, flipped, keys().ours->sign_bytes(good, "t"),
       "the package's signature is not valid"},
      {"another key", Mode::normal, Mode::normal, good, keys().theirs->sign_bytes(good, "t"),
       "the package was signed with another key"},
  };
  {
    // Taken because the running application uses the same record. 0.1.5 lies between the running
    // 0.1.0 and the offered 0.2.0, so each check still has to fetch, and a failed one must leave
    // these bytes alone.
    std::lock_guard g(updates().mutex);
    updates().downloaded = updater::Downloaded{{"0.1.5"}, "earlier"};
  }
  for (const auto& c : cases) {
    // The flipped case carries a signature made over the unflipped bytes; the other-key case has
    // untouched bytes and a valid signature by the wrong key.
    server_.offer("0.2.0", c.bytes,
                  c.minisig.empty() ? keys().ours->sign_bytes(c.bytes, "t") : c.minisig);
    server_.manifest_mode = c.manifest;
    server_.package_mode = c.package;
    auto began = std::chrono::steady_clock::now();
    auto outcome = updater::check_for_update(app());
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_TRUE(outcome.error().starts_with(c.error_start)) << c.name << ": " << outcome.error();
    // Matters for the stalled and endless modes, which end only if the client gives up by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s) << c.name;
    // A flag left set would make the next case answer the waiting version at once instead of
    // checking.
    EXPECT_FALSE(updates().checking) << c.name;
    EXPECT_EQ(waiting_bytes(), "earlier") << c.name;
  }
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(update_events().empty());

  server_.manifest_mode = Mode::normal;
  // Has the version and the address but no signature, so the check must stop before it fetches the
  // package.
  server_.set_manifest(R"({"version":"0.2.0","url":")" + server_.url("/corvane.tar.gz") + R"("})");
  auto unsigned_package = updater::check_for_update(app());
  ASSERT_FALSE(unsigned_package);
  EXPECT_EQ(unsigned_package.error(), "the update manifest has no signature");
  // A package address of another scheme is never fetched.
  server_.set_manifest(
      json{{"version", "0.2.0"},
           {"url", "file:///etc/passwd"},
           {"signature", corvane::testing::encode_base64(keys().ours->sign_bytes(good, "t"))}}
          .dump());
  auto refused = updater::check_for_update(app());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("the address of the package is not allowed: "))
      << refused.error();
  // Nine cases less the three that fail at the manifest. The unsigned manifest and the file
  // address add none.
  EXPECT_EQ(server_.package_hits, 6);  // the six cases above that reached the package
}

TEST_F(UpdateFlow, ACheckWhileAnotherRunsAnswersTheWaitingVersionAtOnce) {
  std::atomic<bool> release{false};
  // Set before the first check starts. It holds the manifest answer back, which keeps that check
  // under way for as long as the test needs.
  server_.on_manifest = [&] {
    while (!release) std::this_thread::sleep_for(5ms);
  };
  offer("0.2.0");
  std::thread first([&] { EXPECT_EQ(updater::check_for_update(app()).value(), "0.2.0"); });
  // Once the request has arrived, the first check is certainly running, so the second can't
  // overtake it.
  ASSERT_TRUE(Harness::eventually([&] { return server_.manifest_hits == 1; }));
  auto second = updater::check_for_update(app());
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);  // nothing waits yet
  release = true;
  first.join();
  // The second check sent no request of its own, and it told the page nothing.
  EXPECT_EQ(server_.manifest_hits, 1);
  EXPECT_EQ(update_events().size(), 1u);
}

TEST_F(UpdateFlow, TheTrayCheckTellsWhatItFoundOrOffersTheUpdate) {
  server_.manifest_mode = UpdateServer::Mode::not_found;
  ::testing::internal::CaptureStderr();
  updater::check_updates_now(app());
  // The technical reason goes to the error output; the user gets the plainer notice compared
  // below.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[update] the update server answered 404 Not Found for the update manifest\n");
  server_.manifest_mode = UpdateServer::Mode::normal;
  offer("0.1.0");
  updater::check_updates_now(app());
  // The list holds the notices of both checks so far, the failed one first.
  EXPECT_EQ(notices(), (std::vector<Notice>{
                           {"Couldn't check for updates", "Check the connection and try again."},
                           {"Corvane is up to date", "You have the newest version, 0.1.0."}}));

  // A newer release: downloaded, marked and told before it is offered.
  offer("0.2.0");
  auto& dialogs = harness_.backend().dialogs();
  // With an update to offer, the call returns only after the dialog is answered, so it needs its
  // own thread while the test answers.
  std::thread later([&] { updater::check_updates_now(app()); });
  ASSERT_TRUE(dialogs.wait_shown(1, 10s));
  auto offered = dialogs.shown().at(0);
  EXPECT_EQ(offered.kind, fw::MessageDialog::Kind::Info);
  EXPECT_EQ(offered.title, "Update Corvane");
  EXPECT_EQ(offered.text,
            "Corvane 0.2.0 is ready (you have 0.1.0).\n\nCorvane closes for a moment and starts "
            "again. Otherwise it installs by itself when Corvane isn't in use.");
  EXPECT_EQ(offered.accept_label, "Update now");
  EXPECT_EQ(offered.decline_label, "Later");
  // Read while the dialog is still open: keeping, marking and telling don't wait for the answer.
  EXPECT_EQ(waiting_bytes(), server_.package());
  EXPECT_EQ(read_file(marker()), "0.2.0");
  EXPECT_EQ(update_events(), (std::vector<json>{"0.2.0"}));
  ASSERT_TRUE(dialogs.answer(false));
  later.join();
  // "Later" drops nothing; the version still waits and can be offered again.
  EXPECT_EQ(harness_.call("main", "update_ready").value(), json("0.2.0"));

  // From the tray item, "Update now" installs (the agent is not running).
  harness_.backend().tray_menu_item("main", "updates");
  // Counts the dialogs shown since the start, so 2 is the one from the tray item.
  ASSERT_TRUE(dialogs.wait_shown(2, 10s));
  ASSERT_TRUE(dialogs.answer(true));
  // Installing ends the loop, so the installed version is read only after that.
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(read_file(folder_ / "version"), "0.2.0\n");
  // The second offer used the package that was already waiting.
  EXPECT_EQ(server_.package_hits, 1);
}

}  // namespace
}  // namespace corvane::update_testing
