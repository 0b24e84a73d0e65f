// The update loop's schedule and decisions on an injected clock.
#include "integration/update_flow.hpp"

namespace corvane::update_testing {
namespace {

TEST_F(UpdateFlow, TheLoopChecksAfterThreeMinutesThenSixHoursAfterEachCheckBegan) {
  FakeClock clock;
  std::vector<std::chrono::seconds> checks;
  server_.on_manifest = [&] {
    checks.push_back(clock.at());
    // The first check takes 100 s: the schedule runs from its start.
    if (checks.size() == 1) clock.elapsed = clock.elapsed.load() + 100s;
  };
  server_.manifest_mode = UpdateServer::Mode::not_found;  // failures keep the schedule too
  ::testing::internal::CaptureStderr();
  updater::update_loop(app(), clock, 400);
  std::string log = ::testing::internal::GetCapturedStderr();
  // Passes at 180, 340, 400, ... 60 s apart after the first check's 100 s.
  EXPECT_EQ(checks, (std::vector<std::chrono::seconds>{180s, 21'820s}));
  EXPECT_TRUE(log.starts_with("[update] the update server answered 404 Not Found")) << log;
  EXPECT_EQ(clock.at(), 180s + 100s + 400 * 60s);
}

TEST_F(UpdateFlow, WhileTheWindowIsVisibleTheLoopAnnouncesEachVersionOnceAndNeverInstalls) {
  offer("0.2.0");
  FakeClock clock;
  // The second check (six hours on) finds the same version, the third a new one.
  server_.on_manifest = [&] {
    if (server_.manifest_hits == 3) offer("0.3.0");
  };
  updater::update_loop(app(), clock, 2 * 360 + 2);
  EXPECT_EQ(server_.manifest_hits, 3);
  EXPECT_EQ(notices(), (std::vector<Notice>{ready_notice("0.2.0"), ready_notice("0.3.0")}));
  EXPECT_EQ(harness_.call("main", "update_ready").value(), json("0.3.0"));
  EXPECT_EQ(read_file(folder_ / "version"), "0.1.0\n");
  EXPECT_FALSE(loop_ended());
}

TEST_F(HiddenUpdateFlow, AWindowThatCannotAnswerCountsAsInUse) {
  harness_.backend().fail_requests("main", "gone");
  offer("0.2.0");
  FakeClock clock;
  updater::update_loop(app(), clock, 3);
  EXPECT_EQ(read_file(folder_ / "version"), "0.1.0\n");
  EXPECT_EQ(waiting_bytes(), server_.package());
}

TEST_F(HiddenUpdateFlow, WhileTheAgentIsBusyTheLoopAnnouncesAndInstallsOnceItIsIdle) {
  FakeAgent agent(*engine::engine_state(app()));
  agent.set_work("Importing 3 photos", 3);  // busy in the first three passes
  offer("0.2.0");
  FakeClock clock;
  std::thread([&, app = app()] { updater::update_loop(app, clock, 10); }).detach();
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(agent.asked, 4);
  EXPECT_EQ(clock.at(), 180s + 3 * 60s);  // installed in the fourth pass
  EXPECT_EQ(read_file(folder_ / "version"), "0.2.0\n");
  EXPECT_EQ(notices(), (std::vector<Notice>{ready_notice("0.2.0")}));
}

TEST_F(HiddenUpdateFlow, TheLoopInstallsWhileHiddenAndIdle) {
  offer("0.2.0");
  FakeClock clock;
  std::thread([&, app = app()] { updater::update_loop(app, clock, 3); }).detach();
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(harness_.stop(), fw::kRestartExitCode);
  EXPECT_EQ(read_file(folder_ / "version"), "0.2.0\n");
  EXPECT_EQ(clock.at(), 180s);  // installed in the first pass
}

}  // namespace
}  // namespace corvane::update_testing
