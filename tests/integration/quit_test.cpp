// The quit confirmation and the photos view's file drops, against the
// stand-in agent and the headless backend's scripted dialogs.

#include <gtest/gtest.h>

#include <thread>

#include "app/engine/client.hpp"
#include "app/engine/quit.hpp"
#include "app/engine/state.hpp"
#include "app/engine/supervise.hpp"
#include "fw/plugins/dialog.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Harness;
using testing::TempEnv;

// env is declared before harness, so it is made first and outlives the app. The constructor body
// runs after both exist, and the tests call start_agent only after that, with the variables in
// place.
class Quit : public ::testing::Test {
 protected:
  Quit() {
    fs::create_directories(env.root() / "standin");
    env.set("CORVANE_ENGINE_SRC", std::string(CORVANE_DEVWORLD) + "/agent");
    env.set("CORVANE_STANDIN_DIR", (env.root() / "standin").string());
    env.set("CORVANE_ENGINE_PYTHON", std::nullopt);
  }
  // Runs while harness is still alive and stops an agent that a test left running, as the one that
  // chooses to keep running does.
  ~Quit() override {
    if (auto e = engine::engine_state(harness.app())) engine::stop_agent(*e);
  }
  // A busy text written here comes back as the first part of the quit dialog's message.
  void control(const json& value) {
    testing::write_file(env.root() / "standin" / "control.json", value.dump());
  }
  engine::Engine& engine() { return *engine::engine_state(harness.app()); }
  // The null answer of start_engine is not taken as proof that the agent is up: the status is
  // polled until it says running, and only then is the child read for its pid. The temporary that
  // lock() answers lasts until the pid has been read.
  pid_t start_agent() {
    EXPECT_EQ(harness.call("main", "start_engine").value(), nullptr);
    EXPECT_TRUE(Harness::eventually(
        [&] { return harness.call("main", "engine_status").value()["running"] == true; }, 10000));
    return (*engine().child.lock())->process.pid();
  }
  // A process that has ended but was not waited for keeps its /proc entry, so true means that the
  // agent has ended and was reaped too.
  static bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

  TempEnv env;
  Harness harness;
};

TEST_F(Quit, WhileBusyAsksAndKeepRunningChangesNothing) {
  control({{"busy", "Importing 12 photos"}});
  pid_t pid = start_agent();
  // With a busy agent confirm_quit needs an answer, which this thread gives in the user's place,
  // so the call has to run on another one.
  std::thread quit([&] { engine::confirm_quit(harness.app()); });
  // The list of dialogs is read only after this wait, since at(0) has nothing to answer while it
  // is empty.
  ASSERT_TRUE(harness.backend().dialogs().wait_shown(1, 10s));
  auto shown = harness.backend().dialogs().shown().at(0);
  EXPECT_EQ(shown.kind, fw::MessageDialog::Kind::Warning);
  EXPECT_EQ(shown.title, "Media Manager is working");
  EXPECT_EQ(shown.text,
            "Importing 12 photos\n\nQuit anyway? It continues the next time Corvane starts.");
  EXPECT_EQ(shown.accept_label, "Quit");
  EXPECT_EQ(shown.decline_label, "Keep running");
  ASSERT_TRUE(harness.backend().dialogs().answer(false));
  quit.join();
  // Still running: the loop answers, and so does the agent.
  EXPECT_EQ(harness.call("main", "engine_status").value()["running"], true);
  EXPECT_FALSE(gone(pid));
}

TEST_F(Quit, WhileBusyQuitExitsWithZeroAndStopsTheAgent) {
  control({{"busy", ""}});  // an empty work text still counts as busy
  pid_t pid = start_agent();
  std::thread quit([&] { engine::confirm_quit(harness.app()); });
  ASSERT_TRUE(harness.backend().dialogs().wait_shown(1, 10s));
  // The message is the work text, a blank line and the question, so an empty work text leaves the
  // two line breaks in front.
  EXPECT_EQ(harness.backend().dialogs().shown().at(0).text,
            "\n\nQuit anyway? It continues the next time Corvane starts.");
  ASSERT_TRUE(harness.backend().dialogs().answer(true));
  quit.join();
  EXPECT_EQ(harness.stop(7), 0);  // the loop had already ended with 0
  EXPECT_TRUE(gone(pid));
}

// No control file is written, so the agent has no work to report. Without a dialog nobody has to
// answer, and confirm_quit can run on the test's own thread. The 0 from stop, instead of the 7
// passed in, shows that the quit had already ended the loop.
TEST_F(Quit, WhileIdleExitsAtOnceWithoutADialog) {
  pid_t pid = start_agent();
  engine::confirm_quit(harness.app());
  EXPECT_EQ(harness.stop(7), 0);
  EXPECT_TRUE(harness.backend().dialogs().shown().empty());
  EXPECT_TRUE(gone(pid));
}

// start_agent is not called, so this takes the path with no process to question or to stop.
TEST_F(Quit, WithTheAgentOffExitsAtOnce) {
  engine::confirm_quit(harness.app());
  EXPECT_EQ(harness.stop(7), 0);
  EXPECT_TRUE(harness.backend().dialogs().shown().empty());
}

// The constructor opens the photos module, so the view module-photos exists before a test sends
// drag events to it.
class PhotosDrop : public ::testing::Test {
 protected:
  PhotosDrop() {
    EXPECT_EQ(harness.call("main", "open_module", {{"module", "photos"}, {"top", 44}}).value(),
              nullptr);
  }
  std::string agent() { return engine::agent_origin(*engine::engine_state(harness.app())); }
  // Keeps only the scripts that name one of the two drag events, so others run in the same view
  // can't upset the comparisons and counts.
  std::vector<std::string> evaluated() {
    std::vector<std::string> drag;
    auto view = harness.backend().view("module-photos");
    for (auto& s : view->evaluated)
      if (s.find("corvane-drag") != std::string::npos ||
          s.find("corvane-drop") != std::string::npos)
        drag.push_back(s);
    return drag;
  }

  TempEnv env;
  Harness harness;
};

TEST_F(PhotosDrop, PassesDragsAndDropsToTheAgentsOwnPageOnly) {
  using Kind = fw::DragDropEvent::Kind;
  // The drop at {200, 100} must go out unchanged at this scale; dividing by 1.5 would give about
  // 133.3 and 66.7.
  harness.backend().set_scale_factor("main", 1.5);
  harness.backend().drag_drop("module-photos", {Kind::Enter, {"/p/a.jpg", "/p/b.jpg"}, {300, 150}});
  // Over runs no script, so the five events give four entries. Enter passes on only the number of
  // paths, 2 here and 1 later; the paths themselves go out with the drop.
  harness.backend().drag_drop("module-photos", {Kind::Over, {}, {310, 150}});
  harness.backend().drag_drop("module-photos", {Kind::Drop, {"/p/a.jpg", "/p/b.jpg"}, {200, 100}});
  harness.backend().drag_drop("module-photos", {Kind::Enter, {"/p/c.jpg"}, {1, 1}});
  harness.backend().drag_drop("module-photos", {Kind::Leave, {}, {}});
  EXPECT_EQ(
      evaluated(),
      (std::vector<std::string>{
          R"(window.dispatchEvent(new CustomEvent("corvane-drag", { detail: {"count":2,"over":true} }));)",
          R"(window.dispatchEvent(new CustomEvent("corvane-drop", { detail: {"paths":["/p/a.jpg","/p/b.jpg"],"position":{"x":200.0,"y":100.0}} }));)",
          R"(window.dispatchEvent(new CustomEvent("corvane-drag", { detail: {"count":1,"over":true} }));)",
          R"(window.dispatchEvent(new CustomEvent("corvane-drag", { detail: {"over":false} }));)",
      }));

  // Pages of another origin in the same view get nothing.
  auto port = engine::engine_state(harness.app())->port;
  // The first three addresses differ from the agent's origin in one part each: port, host name,
  // scheme. The last one begins with the agent's whole origin as text, but what stands before the
  // @ is user information and the host comes after it, so comparing by prefix would wrongly accept
  // it.
  for (std::string away : {"http://127.0.0.1:" + std::to_string(port + 1) + "/",
                           "http://localhost:" + std::to_string(port) + "/",
                           "https://127.0.0.1:" + std::to_string(port) + "/",
                           "http://127.0.0.1:" + std::to_string(port) + "@evil.example/"}) {
    ASSERT_TRUE(harness.backend().navigate("module-photos", away)) << away;
    size_t before = evaluated().size();
    harness.backend().drag_drop("module-photos", {Kind::Drop, {"/p/a.jpg"}, {1, 1}});
    EXPECT_EQ(evaluated().size(), before) << away;
  }
  // The page shown at the time of the event decides: back on the agent's origin, the same view
  // gets scripts again.
  ASSERT_TRUE(harness.backend().navigate("module-photos", agent() + "/library"));
  harness.backend().drag_drop("module-photos", {Kind::Leave, {}, {}});
  EXPECT_EQ(
      evaluated().back(),
      R"(window.dispatchEvent(new CustomEvent("corvane-drag", { detail: {"over":false} }));)");
}

TEST(DialogPlugin, AskBlocksTheCallerUntilTheAnswer) {
  TempEnv env;
  Harness harness;
  auto dialogs = harness.app().plugin<fw::plugins::Dialog>();
  ASSERT_TRUE(dialogs);
  for (bool choice : {true, false}) {
    // -1 stands for no answer yet; the bool from ask is stored as 1 or 0.
    std::atomic<int> answered{-1};
    std::thread asking([&] {
      answered = dialogs->ask(
          harness.app(), {.title = "t", .text = "x", .accept_label = "A", .decline_label = "B"});
    });
    // Dialogs are counted from the start of the harness: the first round, with choice true, waits
    // for one and the second for two.
    ASSERT_TRUE(harness.backend().dialogs().wait_shown(choice ? 1 : 2, 5s));
    // Gives a call that returns too early the time to store its answer. Without the pause the
    // check for -1 could pass by chance.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(answered, -1) << "answered before the user chose";
    ASSERT_TRUE(harness.backend().dialogs().answer(choice));
    asking.join();
    EXPECT_EQ(answered, choice ? 1 : 0);
  }
  // Once the loop is gone, asking declines at once.
  harness.stop();
  EXPECT_FALSE(dialogs->ask(harness.app(), {}));
}

}  // namespace
}  // namespace corvane
