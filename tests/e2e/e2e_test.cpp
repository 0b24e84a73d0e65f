// The real program under X: its window, the shell page it shows, and what
// pages can and cannot reach through the bridge. Pages of tests/e2e/pages
// report what they saw to the test server, which is also the development
// address (http://localhost:1420/) and a second origin (port 1421).

#include <gtest/gtest.h>
#include <signal.h>

#include "harness.hpp"

namespace e2e {
namespace {

using nlohmann::json;

std::string encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

constexpr int kMessagingPort = 18402;

// The development ports, and the messaging site of the dev profile.
class E2E : public DrivenSuite<1420, 1421, kMessagingPort> {
 protected:
  void SetUp() override { server_->clear_reports(); }
};

TEST_F(E2E, StartedHiddenTheWindowStaysOffScreenWhileItsPageRuns) {
  server_->set_root("/e2e/loaded.html");
  Program app(program_under_test(), {"--hidden"});
  auto loaded = server_->wait_report("loaded");
  ASSERT_TRUE(loaded) << app.stderr_text();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(visible_windows("Corvane").empty());
  EXPECT_TRUE(app.running());
}

TEST_F(E2E, TheWindowIsShownAt1280By820) {
  server_->set_root("/e2e/loaded.html");
  Program app(program_under_test());
  auto window = shown_window();
  ASSERT_TRUE(window) << app.stderr_text();
  EXPECT_EQ(window->width, 1280);
  EXPECT_EQ(window->height, 820);
}

// Light scheme colour of the bar's bottom border in the shell page's style
// sheet.
constexpr const char* kBarBorder = "#e3e6ec";

// Starts the program and waits for the shell page's bar: its bottom border,
// at the right end, is the shell page's own drawing, and the sign-in view that
// the page opens at once (no one is signed in) begins just below it.
void expect_shell_page_drawn() {
  Program app(program_under_test());
  auto window = shown_window();
  ASSERT_TRUE(window) << app.stderr_text();
  int x = window->x + window->width - 4, y = window->y + 43;
  std::optional<std::string> pixel;
  EXPECT_TRUE(eventually([&] { return (pixel = screen_pixel(x, y)) == kBarBorder; }, 15s))
      << "last pixel " << pixel.value_or("none") << "\n"
      << app.stderr_text();
}

TEST_F(E2E, TheShellPageFromTheDevelopmentAddressIsDrawn) {
  server_->set_root("");
  expect_shell_page_drawn();
}

TEST_F(E2E, TheEmbeddedShellPageIsServedUnderTheAppScheme) {
  // The test page is magenta until it navigates to corvane://localhost/.
  server_->set_root("/e2e/scheme.html");
  expect_shell_page_drawn();
}

TEST_F(E2E, PageCallsRoundTripAreRefusedWhenNotGrantedAndHearEvents) {
  server_->set_root("/e2e/bridge.html");
  Program app(program_under_test());
  auto seen = server_->wait_report("bridge");
  ASSERT_TRUE(seen) << app.stderr_text();
  const json& r = *seen;
  SCOPED_TRACE(r.dump(2));

  EXPECT_EQ(r["reach"]["ipc"], "object");
  EXPECT_EQ(r["reach"]["handler"], "undefined");  // the handler lives in another world
  // Not even the page's own script gets past the interface to the bridge.
  EXPECT_EQ(r["reach"]["taken"], false);

  EXPECT_EQ(r["auth_status"]["ok"], true);
  EXPECT_TRUE(r["auth_status"]["value"].is_object());
  EXPECT_EQ(r["update_ready"], (json{{"ok", true}, {"value", nullptr}}));

  for (const char* command : {"page_zoom", "desktop_set_unread"}) {
    EXPECT_EQ(r[command]["ok"], false) << command;
    EXPECT_NE(r[command]["error"].get<std::string>().find(std::string(command) + " not allowed"),
              std::string::npos)
        << command;
  }
  // Had desktop_set_unread reached the dispatcher, the title would carry the count.
  EXPECT_FALSE(visible_windows("Corvane").empty());
  EXPECT_EQ(r["bad_args"]["ok"], false);

  EXPECT_EQ(r["zoom"]["ok"], true);
  ASSERT_EQ(r["events"]["first"].size(), 1u);
  EXPECT_EQ(r["events"]["first"][0]["module"], "viewer");
  ASSERT_EQ(r["events"]["second"].size(), 2u);
  EXPECT_EQ(r["events"]["second"][1]["level"], 1);

  json nothing = {{"ipc", "undefined"}, {"handler", "undefined"}, {"taken", false}};
  EXPECT_EQ(r["blank"], nothing);
  EXPECT_EQ(r["srcdoc"], nothing);

  auto cross = server_->wait_report("frame-cross");
  ASSERT_TRUE(cross);
  EXPECT_EQ((*cross)["own"], nothing);
  EXPECT_EQ((*cross)["parentIpc"], "blocked");
  EXPECT_EQ((*cross)["parentDocument"], "blocked");
  EXPECT_EQ((*cross)["origin"], "http://127.0.0.1:1421");

  auto sandboxed = server_->wait_report("frame-sandboxed");
  ASSERT_TRUE(sandboxed);
  EXPECT_EQ((*sandboxed)["own"], nothing);
  EXPECT_EQ((*sandboxed)["parentIpc"], "blocked");
}

TEST_F(E2E, LookAlikeOriginsMatchNoGrant) {
  struct Probe {
    const char* name;
    std::string url;
    const char* origin;
  };
  const std::vector<Probe> probes = {
      {"alias", "http://127.0.0.1:1420/e2e/probe.html?name=alias", "http://127.0.0.1:1420"},
      {"port", "http://localhost:1421/e2e/probe.html?name=port", "http://localhost:1421"},
      {"userinfo", "http://localhost:1420@127.0.0.1:1421/e2e/probe.html?name=userinfo",
       "http://127.0.0.1:1421"},
  };
  std::string root = "/e2e/probe.html?name=local";
  for (const auto& p : probes) root += "&next=" + encode(p.url);
  server_->set_root(root);
  Program app(program_under_test());

  auto local = server_->wait_report("probe-local");
  ASSERT_TRUE(local) << app.stderr_text();
  EXPECT_EQ((*local)["result"]["ok"], true) << local->dump();
  for (const auto& p : probes) {
    auto seen = server_->wait_report(std::string("probe-") + p.name);
    ASSERT_TRUE(seen) << p.name << "\n" << app.stderr_text();
    SCOPED_TRACE(seen->dump());
    EXPECT_EQ((*seen)["origin"], p.origin);
    EXPECT_EQ((*seen)["result"]["ok"], false);
    EXPECT_NE((*seen)["result"]["error"].get<std::string>().find("auth_status not allowed"),
              std::string::npos);
  }
}

TEST_F(E2E, ADocumentThatNavigatedAwayDoesNotActForTheNextOne) {
  // An ungranted page goes to a granted one and comes back through history;
  // its calls must be judged as its own, never as the granted page's.
  server_->set_root("http://127.0.0.1:1421/e2e/away-a.html");
  Program app(program_under_test());
  auto b = server_->wait_report("away-b");
  ASSERT_TRUE(b) << app.stderr_text();
  EXPECT_EQ((*b)["own"]["ok"], true) << b->dump();
  auto a = server_->wait_report("away-a-back");
  ASSERT_TRUE(a) << app.stderr_text();
  EXPECT_EQ((*a)["result"]["ok"], false) << a->dump();
  EXPECT_NE((*a)["result"]["error"].get<std::string>().find("origin http://127.0.0.1:1421"),
            std::string::npos)
      << a->dump();
}

TEST_F(E2E, AChildViewIsPlacedBelowTheBarAndEachViewGetsItsOwnClicks) {
  server_->set_root("/e2e/layout.html");
  server_->set_port_root(kMessagingPort, "/e2e/module.html");
  Program app(program_under_test());
  auto window = shown_window();
  ASSERT_TRUE(window) << app.stderr_text();
  auto opened = server_->wait_report("layout-opened");
  ASSERT_TRUE(opened) << app.stderr_text();
  EXPECT_EQ((*opened)["ok"], true) << opened->dump();
  auto module = server_->wait_report("module-loaded");
  ASSERT_TRUE(module);
  EXPECT_EQ((*module)["bridge"], "object");

  int cx = window->x + window->width / 2;
  auto at = [&](int dy) { return screen_pixel(cx, window->y + dy).value_or("none"); };
  EXPECT_TRUE(eventually([&] { return at(46) == "#00ff00"; }, 10s)) << at(46);
  EXPECT_EQ(at(window->height - 2), "#00ff00");
  EXPECT_EQ(at(41), "#204060");

  run_command("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(window->y + 400) +
              " click 1");
  auto inside = server_->wait_report("module-click", 5s);
  ASSERT_TRUE(inside);
  EXPECT_NEAR((*inside)["y"].get<double>(), 400 - 44, 2);
  // Above the child view the layer lets the click through to the main view.
  run_command("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(window->y + 20) +
              " click 1");
  auto above = server_->wait_report("main-click", 5s);
  ASSERT_TRUE(above);
  EXPECT_NEAR((*above)["y"].get<double>(), 20, 2);
}

TEST_F(E2E, APopupMenuReportsTheChosenItemOrNothing) {
  server_->set_root("/e2e/menu.html");
  Program app(program_under_test());
  auto window = shown_window();
  ASSERT_TRUE(window) << app.stderr_text();
  auto wait_menu = [&] {
    return eventually([] { return visible_class_windows("corvane").size() >= 2; }, 10s);
  };
  // The first menu: choose its second entry, a check item.
  ASSERT_TRUE(wait_menu()) << app.stderr_text();
  auto menu = visible_class_windows("corvane");
  std::optional<Geometry> popup;
  for (auto id : menu) {
    auto g = geometry(id);
    if (g && g->width < window->width) popup = g;
  }
  ASSERT_TRUE(popup);
  EXPECT_NEAR(popup->x - window->x, 100, 8);
  EXPECT_NEAR(popup->y - window->y, 120, 8);
  run_command("xdotool key Down Down Return");
  auto first = server_->wait_report("menu-1", 10s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "theme-dark");
  // The second menu is dismissed.
  ASSERT_TRUE(wait_menu());
  run_command("xdotool key Escape");
  auto second = server_->wait_report("menu-2", 10s);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_null());
}

TEST_F(E2E, APopupMenuThatCannotTakeThePointerAnswersNothing) {
  // Another client holds the pointer, so GTK cannot show the menus at all.
  std::string held = run_command(std::string(CORVANE_E2E_GRAB_POINTER) + " 15 &");
  ASSERT_EQ(held.rfind("grabbed ", 0), 0u) << held;
  pid_t grabber = std::stoi(held.substr(8));
  struct Release {
    pid_t pid;
    ~Release() { kill(pid, SIGTERM); }
  } release{grabber};

  server_->set_root("/e2e/menu.html");
  Program app(program_under_test());
  auto first = server_->wait_report("menu-1", 10s);
  ASSERT_TRUE(first) << app.stderr_text();
  EXPECT_TRUE(first->is_null());
  auto second = server_->wait_report("menu-2", 10s);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_null());
}

TEST_F(E2E, MalformedCallsAreAnsweredWithErrorsAndTheProgramGoesOn) {
  server_->set_root("/e2e/hostile.html");
  Program app(program_under_test());
  auto seen = server_->wait_report("hostile", 30s);
  ASSERT_TRUE(seen) << app.stderr_text();
  SCOPED_TRACE(seen->dump());
  const json& answers = (*seen)["answers"];
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].is_string());
  }
  EXPECT_EQ((*seen)["after"]["ok"], true);
  EXPECT_TRUE(app.running()) << app.stderr_text();
}

TEST_F(E2E, ThePagesOwnScriptCannotForgeAnswersOrEvents) {
  server_->set_root("/e2e/forge.html");
  Program app(program_under_test());
  auto seen = server_->wait_report("forge", 30s);
  ASSERT_TRUE(seen) << app.stderr_text();
  const json& r = *seen;
  SCOPED_TRACE(r.dump(2));
  const json genuine_null = {{"ok", true}, {"value", nullptr}};
  EXPECT_EQ(r["control"], genuine_null);
  EXPECT_EQ(r["replies"], json::array({genuine_null, genuine_null}));
  // Only the desktop's own event arrives.
  ASSERT_EQ(r["heard"].size(), 1u);
  EXPECT_EQ(r["heard"][0]["module"], "viewer");
  EXPECT_EQ(r["changedIsPromise"], true);
  EXPECT_EQ(r["changed"], genuine_null);
  EXPECT_EQ(r["planted"]["ok"], false);
  EXPECT_EQ(r["stolen"], false);
  EXPECT_EQ(r["after"]["ok"], true);
  EXPECT_TRUE(r["after"]["value"].contains("signed_in"));
}

TEST_F(E2E, AssigningDocumentDomainIsRefusedAndEndsTheBridge) {
  server_->set_root("/e2e/domain.html");
  Program app(program_under_test());
  auto seen = server_->wait_report("domain");
  ASSERT_TRUE(seen) << app.stderr_text();
  SCOPED_TRACE(seen->dump(2));
  EXPECT_EQ((*seen)["control"]["ok"], true);
  EXPECT_EQ((*seen)["assign"], "SecurityError");
  EXPECT_EQ((*seen)["prototypeSetter"], "SecurityError");
  EXPECT_EQ((*seen)["domain"], "localhost");
  EXPECT_EQ((*seen)["after"]["ok"], false);
  EXPECT_NE((*seen)["after"].value("error", "").find("not available on this page"),
            std::string::npos);

  // The frame at another port joined the domain alone: the page stays closed.
  auto frame = server_->wait_report("domain-frame");
  ASSERT_TRUE(frame) << app.stderr_text();
  EXPECT_EQ((*frame)["origin"], "http://localhost:1421");
  EXPECT_EQ((*frame)["call"], "blocked") << frame->dump();
}

TEST_F(E2E, AnOversizedCallIsRefusedAtOnceAndALargeOneGoesThrough) {
  server_->set_root("/e2e/large.html");
  Program app(program_under_test());
  auto seen = server_->wait_report("large", 30s);
  ASSERT_TRUE(seen) << app.stderr_text();
  SCOPED_TRACE(seen->dump());
  EXPECT_EQ((*seen)["control"], (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ((*seen)["huge"]["ok"], false);
  EXPECT_EQ((*seen)["huge"]["error"], "the call is too large (the limit is 1 MiB)");
  EXPECT_LT((*seen)["hugeMs"].get<double>(), 500);
  EXPECT_EQ((*seen)["after"]["ok"], true);
}

}  // namespace
}  // namespace e2e
