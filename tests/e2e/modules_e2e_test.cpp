// The real program's module views, driven from the development address the
// way the shell page drives them: drive.html runs the calls each test hands
// it. The module sites are the devworld pages, served by the test server with
// a tint per site and an observer that reports what each page shows.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "harness.hpp"

namespace e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kMessagingPort = 18402;
constexpr int kViewerPort = 18403;
// drive.html's background, and the tints the test server gives the sites.
constexpr const char* kShellColour = "#204060";
constexpr const char* kMessagingTint = "#2e8b57";
constexpr const char* kViewerTint = "#8b2e5a";

json ok(json value) {
  return {{"ok", true}, {"value", std::move(value)}};
}

// A server of its own on the development port and both module sites: the
// other suite's server has let go of them, since suites run one by one.
class Modules : public DrivenSuite<1420, kMessagingPort, kViewerPort> {
 protected:
  void SetUp() override {
    server_->reset();
    server_->set_root("/e2e/drive.html");
    fs::path devworld = CORVANE_E2E_DEVWORLD;
    server_->serve_site(kMessagingPort, "messaging", devworld / "messaging", kMessagingTint);
    server_->serve_site(kViewerPort, "viewer", devworld / "viewer", kViewerTint);
  }

  static json open(const std::string& module, double top = 44) {
    return invoke("open_module", {{"module", module}, {"top", top}});
  }

  // The first report of the site's page for which `match` holds.
  static std::optional<json> page(const std::string& site,
                                  const std::function<bool(const json&)>& match) {
    auto found = server_->wait_report(site, match, 15s);
    if (!found)
      ADD_FAILURE() << site << " never showed it; last seen "
                    << server_->last_report(site).value_or("nothing").dump();
    return found;
  }

  // Waits until the screen shows each colour at its point of the window.
  struct Point {
    int x, y;
    const char* colour;
  };
  static bool showing(const Geometry& window, const std::vector<Point>& points) {
    std::string wrong = "no screenshot";
    bool seen = eventually(
        [&] {
          auto shot = Screenshot::take();
          if (!shot) return false;
          wrong.clear();
          for (const Point& p : points) {
            std::string pixel = shot->pixel(window.x + p.x, window.y + p.y);
            if (pixel != p.colour)
              wrong += " (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") is " + pixel +
                       ", not " + p.colour + ";";
          }
          return wrong.empty();
        },
        10s);
    if (!seen) ADD_FAILURE() << "the screen never showed it:" << wrong;
    return seen;
  }
};

auto status_is(std::string status) {
  return [status](const json& seen) { return seen["status"] == status; };
}

TEST_F(Modules, MessagingIsPlacedBelowTheBarAtTheWindowsWidth) {
  Program app = start();
  auto window = shown_window();
  ASSERT_TRUE(window) << app.stderr_text();
  ASSERT_EQ(window->width, 1280);
  ASSERT_EQ(window->height, 820);

  // The first opening creates the view; the second places the existing one.
  for (int top : {44, 120}) {
    SCOPED_TRACE("top " + std::to_string(top));
    ASSERT_EQ(open("messaging", top), ok(nullptr)) << app.stderr_text();
    int height = 820 - top;
    auto sized = page("messaging", [&](const json& seen) {
      return seen["width"] == 1280 && seen["height"] == height && !seen["desktop"].is_null();
    });
    ASSERT_TRUE(sized);
    EXPECT_EQ((*sized)["desktop"], "true");  // the view's start-up script ran first
    EXPECT_EQ((*sized)["visibility"], "visible");

    // The driving page down to the row above `top`, the messaging page from
    // there to the window's bottom right.
    EXPECT_TRUE(showing(*window, {{640, top - 1, kShellColour},
                                  {640, top, kMessagingTint},
                                  {0, top, kMessagingTint},
                                  {1279, 819, kMessagingTint}}));
  }
  EXPECT_EQ(server_->site_loads(kMessagingPort), 1);
}

TEST_F(Modules, AHiddenViewOpenedAtAnotherTopGetsItsNewPlaceAndSize) {
  Program app = start();
  auto window = shown_window();
  ASSERT_TRUE(window) << app.stderr_text();

  ASSERT_EQ(open("messaging", 44), ok(nullptr)) << app.stderr_text();
  ASSERT_TRUE(page("messaging", [](const json& seen) { return seen["height"] == 776; }));
  ASSERT_EQ(invoke("hide_modules"), ok(nullptr));
  ASSERT_TRUE(page("messaging", [](const json& seen) { return seen["visibility"] == "hidden"; }));

  // Placed while hidden: shown, it must have both the new place and size.
  ASSERT_EQ(open("messaging", 100), ok(nullptr)) << app.stderr_text();
  EXPECT_TRUE(page("messaging", [](const json& seen) {
    return seen["visibility"] == "visible" && seen["width"] == 1280 && seen["height"] == 720;
  }));
  EXPECT_TRUE(showing(
      *window, {{640, 99, kShellColour}, {640, 100, kMessagingTint}, {1279, 819, kMessagingTint}}));
}

TEST_F(Modules, SwitchingToTheViewerAndBackKeepsTheHiddenPage) {
  Program app = start();
  auto window = shown_window();
  ASSERT_TRUE(window) << app.stderr_text();

  ASSERT_EQ(open("messaging"), ok(nullptr)) << app.stderr_text();
  auto ready = page("messaging", status_is("ready, 0 queued"));
  ASSERT_TRUE(ready);
  const json doc = (*ready)["doc"];
  // State of the page: what it has received so far.
  const json before = {{"step", "before"}};
  ASSERT_EQ(invoke("module_command", {{"module", "messaging"}, {"command", before}}), ok(nullptr));
  ASSERT_TRUE(page("messaging", [](const json& seen) { return seen["received"].size() == 1; }));

  ASSERT_EQ(open("viewer"), ok(nullptr)) << app.stderr_text();
  EXPECT_TRUE(showing(*window, {{640, 43, kShellColour}, {640, 44, kViewerTint}}));
  EXPECT_TRUE(page("viewer", [](const json& seen) { return seen["visibility"] == "visible"; }));
  EXPECT_TRUE(page("messaging", [&](const json& seen) {
    return seen["doc"] == doc && seen["visibility"] == "hidden";
  }));

  ASSERT_EQ(open("messaging"), ok(nullptr)) << app.stderr_text();
  EXPECT_TRUE(showing(*window, {{640, 43, kShellColour}, {640, 44, kMessagingTint}}));
  EXPECT_TRUE(page("viewer", [](const json& seen) { return seen["visibility"] == "hidden"; }));

  const json after = {{"step", "after"}};
  ASSERT_EQ(invoke("module_command", {{"module", "messaging"}, {"command", after}}), ok(nullptr));
  auto kept = page("messaging", [](const json& seen) { return seen["received"].size() == 2; });
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["doc"], doc);
  EXPECT_EQ((*kept)["received"],
            json::array({R"(event: {"step":"before"})", R"(event: {"step":"after"})"}));
  EXPECT_EQ((*kept)["visibility"], "visible");
  EXPECT_EQ(server_->site_loads(kMessagingPort), 1);
  EXPECT_EQ(server_->site_loads(kViewerPort), 1);
}

TEST_F(Modules, CommandsBeforeReadyComeWithTheAnswerAndLaterOnesAsEvents) {
  Program app = start();
  // Sent the way the shell page sends them, members in its order.
  auto send = [](const std::string& command) {
    return evaluate(
        "window.__CORVANE_IPC__.invoke('module_command', { module: 'messaging', "
        "command: " +
        command + " })");
  };
  ASSERT_EQ(send("{ type: 'open-chat', conversationId: 'c-1' }"), ok(nullptr)) << app.stderr_text();
  ASSERT_EQ(send("'hello'"), ok(nullptr));

  ASSERT_EQ(open("messaging"), ok(nullptr)) << app.stderr_text();
  auto ready = page("messaging", status_is("ready, 2 queued"));
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["received"], json::array({
                                      R"(queued: {"conversationId":"c-1","type":"open-chat"})",
                                      R"(queued: "hello")",
                                  }));

  ASSERT_EQ(send("{ type: 'open-chat', conversationId: 'c-2' }"), ok(nullptr));
  auto later = page("messaging", [](const json& seen) { return seen["received"].size() == 3; });
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["received"][2], R"(event: {"conversationId":"c-2","type":"open-chat"})");
  EXPECT_EQ((*later)["status"], "ready, 2 queued");
  EXPECT_EQ((*later)["doc"], (*ready)["doc"]);
}

TEST_F(Modules, ACommandWaitsWhileTheModuleViewShowsAnotherSite) {
  server_->reset();
  server_->set_root("/e2e/drive.html");
  server_->set_port_root(kMessagingPort, "/e2e/ready.html");
  Program app = start();
  auto send = [](const json& command) {
    return invoke("module_command", {{"module", "messaging"}, {"command", command}});
  };
  ASSERT_EQ(open("messaging"), ok(nullptr)) << app.stderr_text();
  auto first = page("ready-page", [](const json& seen) { return seen.contains("queued"); });
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["queued"], ok(json::array()));

  // While the site is shown, commands go straight to it.
  const json chat = {{"type", "open-chat"}, {"conversationId", "c-1"}};
  ASSERT_EQ(send(chat), ok(nullptr));
  ASSERT_TRUE(page("ready-page", [&](const json& seen) {
    return seen["doc"] == (*first)["doc"] && seen["received"] == json::array({chat});
  }));

  // The page follows a link to another site; the ready mark stays.
  ASSERT_EQ(send({{"go", "http://127.0.0.1:18403/e2e/foreign.html"}}), ok(nullptr));
  ASSERT_TRUE(server_->wait_report("foreign-loaded")) << app.stderr_text();
  std::this_thread::sleep_for(300ms);
  const json secret = {{"type", "open-chat"}, {"conversationId", "c-secret"}};
  ASSERT_EQ(send(secret), ok(nullptr));

  // Back on the site by itself, the new page takes it with its ready call.
  auto back = page("ready-page", [&](const json& seen) {
    return seen.contains("queued") && seen["doc"] != (*first)["doc"];
  });
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["queued"], ok(json::array({secret})));
  EXPECT_FALSE(server_->last_report("foreign-heard"))
      << server_->last_report("foreign-heard")->dump();

  // A reload that the program asks for gives the new page the bridge again.
  ASSERT_EQ(invoke("reload_module", {{"module", "messaging"}}), ok(nullptr));
  auto reloaded = page("ready-page", [&](const json& seen) {
    return seen.contains("queued") && seen["doc"] != (*first)["doc"] &&
           seen["doc"] != (*back)["doc"];
  });
  ASSERT_TRUE(reloaded);
  EXPECT_EQ((*reloaded)["queued"], ok(json::array()));
}

// The page's viewport in CSS pixels shrinks by the view's zoom factor.
auto zoomed_by(double level) {
  return [level](const json& seen) {
    return std::abs(seen["width"].get<double>() - 1280 / level) <= 1 &&
           std::abs(seen["height"].get<double>() - 776 / level) <= 1;
  };
}

TEST_F(Modules, AStoredZoomIsAppliedToANewView) {
  auto home = std::make_shared<Home>();
  // Off the ladder, taken as it is.
  fs::create_directories(home->settings_file().parent_path());
  std::ofstream(home->settings_file()) << R"({"zoom": {"viewer": 1.3}})";
  Program app = start(home);
  // Before the view exists only the stored level changes.
  ASSERT_EQ(invoke("module_zoom", {{"module", "messaging"}, {"step", 1}}), ok(1.1))
      << app.stderr_text();

  struct Case {
    const char* module;
    double level;
  };
  for (const Case& c : {Case{"messaging", 1.1}, Case{"viewer", 1.3}}) {
    SCOPED_TRACE(c.module);
    ASSERT_EQ(open(c.module), ok(nullptr)) << app.stderr_text();
    EXPECT_TRUE(page(c.module, zoomed_by(c.level)));
  }
}

TEST_F(Modules, SettingsWrittenByOneStartAreReadByTheNext) {
  auto home = std::make_shared<Home>();
  const std::string dark = "matchMedia('(prefers-color-scheme: dark)').matches";
  {
    Program first = start(home);
    ASSERT_EQ(evaluate(dark), ok(false)) << first.stderr_text();
    ASSERT_EQ(invoke("set_settings", {{"language", "de"}, {"theme", "dark"}}), ok(nullptr))
        << first.stderr_text();
    ASSERT_EQ(invoke("module_zoom", {{"module", "messaging"}, {"step", 1}}), ok(1.1));
    EXPECT_EQ(read_text(home->settings_file()),
              "{\n"
              "  \"language\": \"de\",\n"
              "  \"theme\": \"dark\",\n"
              "  \"zoom\": {\n"
              "    \"messaging\": 1.1\n"
              "  }\n"
              "}");
    EXPECT_TRUE(eventually([&] { return evaluate(dark) == ok(true); }, 5s));
  }

  Program second = start(home);
  EXPECT_EQ(invoke("get_settings"),
            ok({{"language", "de"}, {"theme", "dark"}, {"zoom", {{"messaging", 1.1}}}}))
      << second.stderr_text();
  EXPECT_EQ(evaluate(dark), ok(true));
  // A view made now gets the stored language and zoom.
  ASSERT_EQ(open("messaging"), ok(nullptr));
  auto shown = page("messaging", [](const json& seen) {
    return zoomed_by(1.1)(seen) && !seen["language"].is_null();
  });
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["language"], "de");
}

}  // namespace
}  // namespace e2e
