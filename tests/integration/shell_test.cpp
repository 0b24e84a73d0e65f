// Close to tray, the tray's handlers, exit requests and the quit.

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include "app/shell/close_to_tray.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/quit.hpp"
#include "app/shell/run_events.hpp"
#include "app/shell/tray.hpp"
#include "fw/headless/backend.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::TempEnv;
using Kind = fw::TrayIconEvent::Kind;
using Button = fw::TrayIconEvent::Button;
using State = fw::TrayIconEvent::ButtonState;

// Unlike a fixture that starts on demand, this one has a running application before the test body
// begins, so files and variables changed in a test are changed under a live application.
class ShellTest : public ::testing::Test {
 protected:
  fs::path marker() const { return env.config_dir() / "closed-to-tray-once"; }
  // Answers a snapshot, not a live view: call it again after each event. The window must exist, as
  // the result is dereferenced unchecked.
  fw::headless::WindowSnapshot main() { return *harness.backend().window("main"); }
  // Waits until the loop has been told to end, then answers its exit code.
  int exit_code_after_quit() {
    EXPECT_TRUE(Harness::eventually([&] { return harness.app().core().exit_started(); }));
    // The first exit code wins, so 99 is only answered when nothing else has ended the loop. A 99
    // in a failed test therefore means that the expected quit gave no code.
    return harness.stop(99);
  }

  TempEnv env;
  Harness harness;
};

TEST_F(ShellTest, SetupBuildsTheTrayWithItsTooltipItemsAndIcon) {
  auto tray = harness.backend().tray("main");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Corvane");
  EXPECT_EQ(tray->title, "Corvane");
  // The left click is kept for bringing the window up, so it must not open the menu.
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_EQ(tray->menu.size(), 3u);
  std::vector<std::pair<std::string, std::string>> items;
  for (auto& item : tray->menu) {
    EXPECT_TRUE(item.enabled);
    items.emplace_back(item.id, item.label);
  }
  // Compares the order as well as the ids and labels.
  EXPECT_EQ(
      items,
      (std::vector<std::pair<std::string, std::string>>{
          {"show", "Show Corvane"}, {"updates", "Check for updates"}, {"quit", "Quit Corvane"}}));
  const auto& icon = harness.app().context().default_window_icon;
  // The icon is optional: both sides must agree on having one before the pixels can be compared.
  ASSERT_EQ(tray->icon.has_value(), icon.has_value());
  if (icon) {
    EXPECT_EQ(tray->icon->rgba, icon->rgba);
  }
}

TEST_F(ShellTest, TheFirstCloseHidesAndWritesTheMarkerLaterClosesOnlyHide) {
  ASSERT_TRUE(main().visible);
  EXPECT_TRUE(harness.backend().close_requested("main"));
  EXPECT_FALSE(main().visible);
  // With a tray to come back from, closing hides the window; minimising is for the case without a
  // tray host.
  EXPECT_FALSE(main().minimized);
  EXPECT_EQ(testing::read_file(marker()), "1");

  // The marker now says the notice was shown.
  EXPECT_FALSE(shell::closed_to_tray_notice_due(harness.app()));
  // The window has to be up again, or the second close would find it hidden already and prove
  // nothing.
  harness.backend().sync([&] { shell::show_main_window(harness.app()); });
  EXPECT_TRUE(harness.backend().close_requested("main"));
  EXPECT_FALSE(main().visible);
  EXPECT_EQ(testing::read_file(marker()), "1");
}

TEST_F(ShellTest, AMarkerOfAnEarlierRunOrALinkInItsPlaceMeansNoNotice) {
  fs::create_directories(env.config_dir());
  // Other text than the "1" the application writes: the file's presence decides, not its content,
  // and the content must survive.
  testing::write_file(marker(), "left by an earlier run");
  EXPECT_FALSE(shell::closed_to_tray_notice_due(harness.app()));
  EXPECT_EQ(testing::read_file(marker()), "left by an earlier run");

  // A dangling link counts as there and is not written through.
  fs::remove(marker());
  // fs::exists follows links and would call this one absent, and an ordinary write would create
  // the file it points to. The last check looks for that file.
  fs::create_symlink(env.root() / "elsewhere", marker());
  EXPECT_FALSE(shell::closed_to_tray_notice_due(harness.app()));
  EXPECT_FALSE(fs::exists(env.root() / "elsewhere"));
}

TEST_F(ShellTest, AFolderThatCannotBeWrittenGivesTheNoticeAtEveryClose) {
  // A file where the data folder should be: nothing can be made below it.
  fs::create_directories(env.config_dir().parent_path());
  // A path below a plain file can't be created whatever rights the user has, so this also fails
  // for root, where a read-only folder would not.
  testing::write_file(env.config_dir(), "");
  // Two rounds, because a notice that can't be recorded is due again the second time.
  for (int close = 0; close < 2; ++close) {
    EXPECT_TRUE(shell::closed_to_tray_notice_due(harness.app()));
    EXPECT_TRUE(harness.backend().close_requested("main"));
    EXPECT_FALSE(main().visible);
  }
}

TEST_F(ShellTest, AnUnresolvableDataFolderHidesWithoutANotice) {
  // Changed after the application has started, so the folder must be looked up at the time of the
  // close. The answer is the reverse of the unwritable folder's: with no path at all, no notice is
  // due.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_FALSE(shell::closed_to_tray_notice_due(harness.app()));
  EXPECT_TRUE(harness.backend().close_requested("main"));
  EXPECT_FALSE(main().visible);
}

TEST_F(ShellTest, WithoutATrayHostClosingMinimisesAndWritesNoMarker) {
  harness.backend().set_tray_host(false);
  EXPECT_TRUE(harness.backend().close_requested("main"));
  // Hidden, the window would have no icon to bring it back, so it stays visible and is only
  // minimised.
  EXPECT_TRUE(main().visible);
  EXPECT_TRUE(main().minimized);
  EXPECT_FALSE(fs::exists(marker()));

  // The tray left click and the show item still bring it back.
  harness.backend().tray_icon_event("main", {Kind::Click, Button::Left, State::Up});
  EXPECT_FALSE(main().minimized);
}

TEST_F(ShellTest, OnlyALeftClickReleasedBringsTheWindowUp) {
  struct Case {
    fw::TrayIconEvent event;
    bool shows;
  };
  // One case that shows, then seven that each differ from it in the kind, the button or the
  // button's state.
  const Case cases[] = {
      {{Kind::Click, Button::Left, State::Up}, true},
      {{Kind::Click, Button::Left, State::Down}, false},
      {{Kind::Click, Button::Right, State::Up}, false},
      {{Kind::Click, Button::Middle, State::Up}, false},
      {{Kind::DoubleClick, Button::Left, State::Up}, false},
      {{Kind::Enter, Button::Left, State::Up}, false},
      {{Kind::Move, Button::Left, State::Up}, false},
      {{Kind::Leave, Button::Left, State::Up}, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(harness.backend().close_requested("main"));
    // Hidden by the close and now minimised too, so that a click has to undo both; showing alone
    // would leave the window minimised.
    harness.backend().sync([&] { (void)harness.app().window("main")->minimize(); });
    // The count runs on through all cases, so only the difference made by this event is compared.
    int focus = main().focus_count;
    harness.backend().tray_icon_event("main", c.event);
    auto after = main();
    EXPECT_EQ(after.visible, c.shows) << static_cast<int>(c.event.kind);
    EXPECT_EQ(after.minimized, !c.shows);
    EXPECT_EQ(after.focus_count, focus + (c.shows ? 1 : 0));
  }
}

TEST_F(ShellTest, TheShowItemBringsTheWindowUpAndUnknownItemsDoNothing) {
  ASSERT_TRUE(harness.backend().close_requested("main"));
  // Ids must match exactly: other case, an empty id and a longer word that begins with "show" are
  // all ignored.
  for (const char* ignored : {"Show", "", "shows"}) {
    harness.backend().tray_menu_item("main", ignored);
    EXPECT_FALSE(main().visible) << ignored;
  }
  harness.backend().tray_menu_item("main", "show");
  EXPECT_TRUE(main().visible);
  EXPECT_FALSE(harness.app().core().exit_started());
}

TEST_F(ShellTest, TheQuitItemEndsTheLoopWithCodeZero) {
  harness.backend().tray_menu_item("main", "quit");
  EXPECT_EQ(exit_code_after_quit(), 0);
}

TEST_F(ShellTest, AnExitRequestWithoutACodeIsHeldBackAndBecomesAQuit) {
  // No code means that nobody has chosen how to end. The handler answers through exit_prevented in
  // this same object, so it is passed by reference and read after sync.
  fw::RunEvent event{fw::RunEvent::Kind::ExitRequested, std::nullopt};
  harness.backend().sync([&] { shell::on_run_event(harness.app(), event); });
  EXPECT_TRUE(event.exit_prevented);
  EXPECT_EQ(exit_code_after_quit(), 0);
}

TEST_F(ShellTest, TheSystemAskingToExitEndsWithCodeZeroThroughTheQuit) {
  // The same path as above, but entered from the backend, so that the event passes through the
  // running loop.
  harness.backend().request_exit();
  EXPECT_EQ(exit_code_after_quit(), 0);
}

TEST_F(ShellTest, AnExitRequestWithACodeGoesThroughUnchanged) {
  // 0 is tried because it is a code too: a test for zero instead of for a missing value would hold
  // it back.
  for (int code : {0, 3}) {
    fw::RunEvent event{fw::RunEvent::Kind::ExitRequested, code};
    harness.backend().sync([&] { shell::on_run_event(harness.app(), event); });
    EXPECT_FALSE(event.exit_prevented) << code;
  }
  EXPECT_FALSE(harness.app().core().exit_started());  // no quit was started
  ASSERT_TRUE(harness.app().exit(3));
  EXPECT_EQ(exit_code_after_quit(), 3);
}

TEST_F(ShellTest, TheTooltipCanBeSetFromAnyThread) {
  std::thread([&] { shell::set_tray_tooltip(harness.app(), "Corvane (3)"); }).join();
  // The change may reach the tray after the call has returned, so joining the thread isn't enough.
  EXPECT_TRUE(Harness::eventually(
      [&] { return harness.backend().tray("main")->tooltip == "Corvane (3)"; }));
  EXPECT_EQ(*harness.app().tray("main")->tooltip(), "Corvane (3)");
}

// The exit routine on a bare framework application whose exit event's
// handler takes its time, as the agent stop does: a quit during the handler
// and one after the loop has gone must end nothing. Run in a child process
// that ends with 7 when all went in order; a routine that ended the process
// itself would end it with 0.
[[noreturn]] void quit_during_and_after_the_exit() {
  fw::Context context;
  context.identifier = "com.corvane.exit-test";
  context.windows.push_back({"main", "index.html", "test"});
  auto backend = std::make_unique<fw::headless::Backend>();
  auto* driver = backend.get();
  auto app = fw::Builder().build(std::move(context), std::move(backend), {"test"});
  // The other exit codes tell where it went wrong: 2 when the application can't be built, 3 when
  // the exit is refused, 8 for a wrong order or code.
  if (!app) std::_Exit(2);
  // Keeps the handler open until the quit on the other thread has returned. A quit that waited for
  // the loop to end would hang here.
  std::latch quit_done(1);
  std::vector<std::string> order;
  int code = -1;
  std::thread loop([&] {
    code = fw::run(*app, [&](const fw::App& a, fw::RunEvent& event) {
      if (event.kind != fw::RunEvent::Kind::Exit) return;
      order.push_back("handler begins");
      // The App is captured by copy because the thread is detached. The latch may be captured by
      // reference, as this function stays until the process ends.
      std::thread([&, a] {
        shell::exit_program(a);
        quit_done.count_down();
      }).detach();
      quit_done.wait();
      // Time for a wrongly started end of the process to happen while the handler is still open;
      // it would show as exit code 0.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      order.push_back("handler ends");
    });
    order.push_back("loop returned");
  });
  driver->wait_ready();
  // 5 differs from the 0 of a plain quit, so the final check shows that the quit in the handler
  // didn't replace the code.
  if (!app->exit(5)) std::_Exit(3);
  loop.join();
  shell::exit_program(*app);  // the loop is gone now
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bool in_order =
      order == std::vector<std::string>{"handler begins", "handler ends", "loop returned"};
  std::_Exit(code == 5 && in_order ? 7 : 8);
}

TEST(ExitDeathTest, AQuitDuringOrAfterTheExitHandlerLeavesTheEndToTheLoopsThread) {
  // The child starts threads of its own, so it runs in a freshly started process instead of a fork
  // of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_during_and_after_the_exit(), ::testing::ExitedWithCode(7), "");
}

// A backend whose loop is gone before it ever ran: nothing else would end
// the process, so the routine does, with code 0.
class GoneBackend final : public fw::Backend {
 public:
  bool on_loop_thread() const override { return false; }
  // Refusing the work is how this backend shows that its loop is gone.
  bool post(std::function<void()>) override { return false; }
  int run(fw::AppCore&) override { return 1; }
  // Does nothing, so an exit routine that relied on stop() alone would leave the process running.
  void stop(int) override {}
  fw::Result<std::shared_ptr<fw::Window>> create_window(fw::AppCore&,
                                                        const fw::WindowConfig&) override {
    return fw::err("no windows");
  }
  void clear_browsing_data(std::function<void(fw::Status)> done) override { done(fw::ok()); }
  fw::Result<std::shared_ptr<fw::Tray>> create_tray(fw::AppCore&, fw::TrayOptions) override {
    return fw::err("no tray");
  }
};

TEST(ExitDeathTest, WithTheLoopGoneAndNoExitUnderWayTheProcessEndsWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fw::Context context;
  context.windows.push_back({"main", "index.html", "test"});
  auto app = fw::Builder().build(std::move(context), std::make_unique<GoneBackend>(), {"test"});
  // Building must succeed although this backend can make neither a window nor a tray.
  ASSERT_TRUE(app);
  EXPECT_EXIT(shell::exit_program(*app), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane
