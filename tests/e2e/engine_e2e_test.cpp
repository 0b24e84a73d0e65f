// The Media Manager in the real program: the stand-in agent of devworld/agent
// started in developer mode, switched on from the driving page (which stands
// in for the shell page at the development address), its page in the photos
// view, and the agent gone when the program ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "harness.hpp"

namespace e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The stand-in page's background.
constexpr const char* kAgentColour = "#3a2e8b";

class MediaManager : public DrivenSuite<1420> {
 protected:
  void SetUp() override {
    server_->reset();
    server_->set_root("/e2e/drive.html");
    char pattern[] = "/tmp/corvane-standin-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    standin_ = pattern;
    control({});
    setenv("CORVANE_ENGINE_SRC", (fs::path(CORVANE_E2E_DEVWORLD) / "agent").c_str(), 1);
    setenv("CORVANE_STANDIN_DIR", standin_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CORVANE_ENGINE_SRC");
    unsetenv("CORVANE_STANDIN_DIR");
    for (pid_t pid : agents()) kill(pid, SIGKILL);  // only if a test failed halfway
    fs::remove_all(standin_);
  }

  void control(json value) {
    value["page_report"] = "http://localhost:1420/report";
    std::ofstream(standin_ / "control.json") << value.dump();
  }
  // The agents started so far, from the reports they write at start.
  std::vector<pid_t> agents() const {
    std::vector<pid_t> out;
    for (auto& e : fs::directory_iterator(standin_)) {
      if (!e.path().filename().string().starts_with("report-")) continue;
      std::ifstream in(e.path());
      std::stringstream s;
      s << in.rdbuf();
      out.push_back(json::parse(s.str())["pid"].get<pid_t>());
    }
    return out;
  }
  static bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    return !text.empty() && text.find(") Z ") == std::string::npos;
  }

  // Switches on and waits until the agent answers.
  pid_t switch_on() {
    EXPECT_EQ(invoke("activate_media_manager"), (json{{"ok", true}, {"value", nullptr}}));
    bool running =
        eventually([] { return invoke("engine_status")["value"]["running"] == true; }, 15s);
    EXPECT_TRUE(running) << invoke("engine_status").dump();
    auto all = agents();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? -1 : all[0];
  }

  fs::path standin_;
};

TEST_F(MediaManager, SwitchedOnThePhotosViewShowsTheAgentsOwnPage) {
  Program app = start();
  auto window = shown_window();
  ASSERT_TRUE(window);
  EXPECT_EQ(invoke("engine_status")["value"],
            json::parse(R"({"activated":false,"running":false,"starting":false,
                            "total":null,"owner":null,"problem":null})"));
  pid_t agent = switch_on();
  ASSERT_GT(agent, 0);
  EXPECT_EQ(invoke("engine_status")["value"]["activated"], true);

  EXPECT_EQ(invoke("open_module", {{"module", "photos"}, {"top", 44}})["ok"], true);
  auto page = server_->wait_report("agent-page", 15s);
  ASSERT_TRUE(page) << "the agent's page never loaded";
  // Signed in through the secret address, then redirected to the page itself.
  std::string href = (*page)["href"];
  EXPECT_TRUE(href.starts_with("http://127.0.0.1:")) << href;
  EXPECT_TRUE(href.ends_with("/")) << href;
  EXPECT_EQ(href.find("secret"), std::string::npos) << href;
  EXPECT_EQ((*page)["ipc"], "object");
  EXPECT_TRUE(eventually(
      [&] { return screen_pixel(window->x + 640, window->y + 500) == kAgentColour; }, 10s))
      << screen_pixel(window->x + 640, window->y + 500).value_or("no screenshot");
}

TEST_F(MediaManager, EndingTheProgramWhileTheAgentIsIdleExitsWithZeroAndStopsIt) {
  Program app = start();
  ASSERT_TRUE(shown_window());
  pid_t agent = switch_on();
  ASSERT_GT(agent, 0);
  ASSERT_TRUE(alive(agent));
  kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait_exit(15s), std::optional<int>(0)) << app.stderr_text();
  EXPECT_TRUE(eventually([&] { return !alive(agent); }, 5s)) << "the agent outlived the program";
}

TEST_F(MediaManager, SwitchedOffTheAgentStops) {
  Program app = start();
  ASSERT_TRUE(shown_window());
  pid_t agent = switch_on();
  ASSERT_GT(agent, 0);
  EXPECT_EQ(invoke("deactivate_media_manager"), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_FALSE(alive(agent));
  EXPECT_EQ(invoke("engine_status")["value"]["activated"], false);
}

// Waits for the quit request: an exit request without a code (SIGTERM here)
// must run the quit confirmation on a thread of its own. Enable it when that
// is wired; it passes with it.
TEST_F(MediaManager, QuittingWhileBusyAsksFirst) {
  control({{"busy", "Importing 12 photos"}});
  Program app = start();
  ASSERT_TRUE(shown_window());
  pid_t agent = switch_on();
  ASSERT_GT(agent, 0);

  auto dialog = [] {
    std::vector<unsigned long> found;
    eventually(
        [&] {
          found = visible_windows("Media Manager is working");
          return !found.empty();
        },
        10s);
    return found.empty() ? 0ul : found[0];
  };
  // The two buttons fill the bottom row, "Quit" on the left: the pointer
  // goes to the middle of quarter 1 or 3. (No window manager runs, so the
  // dialog cannot be given the keyboard focus.)
  auto click = [](unsigned long window, int quarter) {
    auto box = geometry(window);
    ASSERT_TRUE(box);
    run_command("xdotool mousemove --sync " + std::to_string(box->x + box->width * quarter / 4) +
                " " + std::to_string(box->y + box->height - 15) + " click 1");
  };
  kill(app.pid(), SIGTERM);
  unsigned long keep = dialog();
  ASSERT_NE(keep, 0ul) << "no dialog";
  click(keep, 3);
  EXPECT_TRUE(eventually([] { return visible_windows("Media Manager is working").empty(); }, 5s));
  EXPECT_EQ(app.wait_exit(1s), std::nullopt) << "Keep running ended the program";
  EXPECT_TRUE(alive(agent));

  kill(app.pid(), SIGTERM);
  unsigned long quit = dialog();
  ASSERT_NE(quit, 0ul) << "no dialog the second time";
  click(quit, 1);
  EXPECT_EQ(app.wait_exit(15s), std::optional<int>(0)) << app.stderr_text();
  EXPECT_FALSE(alive(agent));
}

// The agent's page asks for a file-open dialog, which the user first cancels
// and then answers with a file typed into its location entry.
TEST_F(MediaManager, TheAgentsPageOpensAFileDialogAndHearsWhatTheUserChose) {
  const fs::path photo = standin_ / "holiday.jpg";
  std::ofstream(photo) << "jpeg";
  control({{"page_dialog", {{"title", "Import photos"}, {"defaultPath", standin_.string()}}}});
  Program app = start();
  ASSERT_TRUE(shown_window()) << app.stderr_text();
  ASSERT_GT(switch_on(), 0);
  auto dialog = [&] {
    std::vector<unsigned long> found;
    eventually(
        [&] {
          found = visible_windows("Import photos");
          return !found.empty();
        },
        15s);
    return found.empty() ? std::string() : std::to_string(found.front());
  };

  ASSERT_EQ(invoke("open_module", {{"module", "photos"}, {"top", 44}})["ok"], true);
  std::string shown = dialog();
  ASSERT_FALSE(shown.empty()) << "no file dialog appeared\n" << app.stderr_text();
  run_command("xdotool windowfocus --sync " + shown + " sleep 0.3 key Escape");
  auto answer = server_->wait_report("agent-dialog", 15s);
  ASSERT_TRUE(answer) << app.stderr_text();
  EXPECT_EQ(*answer, (json{{"ok", true}, {"value", nullptr}}));

  server_->clear_reports();
  ASSERT_EQ(invoke("reload_module", {{"module", "photos"}})["ok"], true);
  shown = dialog();
  ASSERT_FALSE(shown.empty()) << "no file dialog appeared again\n" << app.stderr_text();
  run_command("xdotool windowfocus --sync " + shown +
              " sleep 0.3 key ctrl+l sleep 0.3 type --delay 20 '" + photo.string() + "'");
  run_command("xdotool sleep 0.5 key Return");
  answer = server_->wait_report("agent-dialog", 15s);
  ASSERT_TRUE(answer) << app.stderr_text();
  EXPECT_EQ(*answer, (json{{"ok", true}, {"value", photo.string()}}));
  EXPECT_TRUE(eventually([&] { return visible_windows("Import photos").empty(); }, 5s));
}

}  // namespace
}  // namespace e2e
