// Notifications of the real program on a D-Bus session of each test's own:
// an exact-argument notification server (fake_notifications.py), the real
// dunst, the launcher badge seen by dbus-monitor and the title by xdotool.
// The messaging page (devworld) posts the messages, driven through
// module_command as the shell page drives it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "harness.hpp"


namespace e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kMessagingPort = 18402;

class Notifications : public DrivenSuite<1420, kMessagingPort> {
 protected:
  void SetUp() override {
    server_->reset();
    server_->set_root("/e2e/drive.html");
    server_->serve_site(kMessagingPort, "messaging", fs::path(CORVANE_E2E_DEVWORLD) / "messaging",
                        "#2e8b57");
    char dir_template[] = "/tmp/corvane-notify-XXXXXX";
    dir_ = mkdtemp(dir_template);
    bus_ = std::make_unique<PrivateBus>(dir_);
    ASSERT_TRUE(bus_->up());
  }
  void TearDown() override {
    bus_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The fake server, up once it owns its name.
  std::unique_ptr<Child> fake_server(std::vector<std::string> capabilities) {
    std::vector<std::string> argv = {"/usr/bin/python3", CORVANE_E2E_FAKE_NOTIFICATIONS,
                                     (dir_ / "calls.jsonl").string()};
    argv.insert(argv.end(), capabilities.begin(), capabilities.end());
    auto child = std::make_unique<Child>(argv, dir_ / "fake.log");
    EXPECT_TRUE(eventually([&] { return child->output().find("ready") != std::string::npos; }, 10s))
        << child->output();
    return child;
  }
  // The calls the fake server recorded, in order.
  std::vector<json> calls() {
    std::vector<json> out;
    std::istringstream in(read_text(dir_ / "calls.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }
  std::vector<json> calls_of(const std::string& method) {
    auto all = calls();
    std::erase_if(all, [&](const json& c) { return c["method"] != method; });
    return all;
  }

  // The messaging page, shown and ready.
  static bool open_messaging() {
    if (invoke("open_module", {{"module", "messaging"}, {"top", 44}}) != ok(nullptr)) return false;
    return server_
        ->wait_report(
            "messaging", [](const json& seen) { return seen["status"] == "ready, 0 queued"; }, 15s)
        .has_value();
  }
  static json ok(json value) { return {{"ok", true}, {"value", std::move(value)}}; }
  static json post(json message) {
    return invoke(
        "module_command",
        {{"module", "messaging"}, {"command", {{"type", "post-message"}, {"message", message}}}});
  }
  static json to_messaging(json command) {
    return invoke("module_command", {{"module", "messaging"}, {"command", std::move(command)}});
  }

  fs::path dir_;
  std::unique_ptr<PrivateBus> bus_;
};

// The ARGB pixel at (x, y) of the window's first icon (_NET_WM_ICON).
std::optional<uint32_t> icon_pixel(unsigned long window, uint32_t x, uint32_t y) {
  // As numbers, not as the picture xprop draws by default.
  std::string text = run_command("xprop -notype -id " + std::to_string(window) +
                                 " -f _NET_WM_ICON 32c ' = $0+' _NET_WM_ICON");
  auto at = text.find('=');
  if (at == std::string::npos) return std::nullopt;
  std::vector<uint64_t> values;
  std::istringstream in(text.substr(at + 1));
  for (std::string item; std::getline(in, item, ',');) {
    try {
      values.push_back(std::stoull(item));
    } catch (...) {
      return std::nullopt;
    }
  }
  if (values.size() < 2 || x >= values[0] || y >= values[1]) return std::nullopt;
  size_t index = 2 + y * values[0] + x;
  if (index >= values.size()) return std::nullopt;
  return static_cast<uint32_t>(values[index]);
}

json message(const std::string& chat, const std::string& id, const std::string& body) {
  return {{"title", "Ann"}, {"body", body}, {"conversationId", chat}, {"messageId", id}};
}

TEST_F(Notifications, TheServerGetsTheseExactArgumentsAndAClickOpensTheChat) {
  auto fake = fake_server({"actions", "body"});
  Child monitor({"dbus-monitor", "--session", "interface='com.canonical.Unity.LauncherEntry'"},
                dir_ / "monitor.log");
  Program app = start();
  ASSERT_TRUE(shown_window()) << app.stderr_text();
  ASSERT_TRUE(open_messaging()) << app.stderr_text();
  ASSERT_EQ(evaluate("(window.__chats = [], window.__CORVANE_IPC__.listen('open-chat', "
                     "(id) => window.__chats.push(id)).then(() => true))"),
            ok(true));

  ASSERT_EQ(post(message("c1", "m1", "one")), ok(nullptr));
  ASSERT_EQ(post(message("c1", "m2", "two & <three>")), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return calls_of("Notify").size() == 2; }, 10s))
      << app.stderr_text() << fake->output();
  auto notified = calls_of("Notify");
  const std::string icon = app.home()->path() / "data/com.corvane.desktop/notification-icon.png";
  json first = {{"method", "Notify"},
                {"id", 1},
                {"app_name", "Corvane"},
                {"replaces_id", 0},
                {"app_icon", icon},
                {"summary", "Ann"},
                {"body", "one"},
                {"actions", {"default", "Open"}},
                {"hints", {{"desktop-entry", "com.corvane.desktop"}}},
                {"expire_timeout", -1}};
  notified[0].erase("time");
  EXPECT_EQ(notified[0], first);
  json second = first;
  second["replaces_id"] = 1;
  second["body"] = "one\ntwo & <three>\n2 new messages";  // this server reads no markup
  notified[1].erase("time");
  EXPECT_EQ(notified[1], second);
  EXPECT_TRUE(fs::exists(icon));

  // The page counts two unread: title and launcher badge.
  EXPECT_TRUE(eventually([] { return !visible_windows("Corvane \\(2\\)").empty(); }, 10s));
  EXPECT_TRUE(eventually(
      [&] {
        std::string seen = monitor.output();
        return seen.find("string \"application://com.corvane.desktop.desktop\"") !=
                   std::string::npos &&
               seen.find("int64 2") != std::string::npos;
      },
      10s))
      << monitor.output();

  // The desktop entry names the window's class.
  auto windows = visible_windows("Corvane \\(2\\)");
  ASSERT_FALSE(windows.empty());
  // The window icon carries the red badge in its bottom-right quarter (the
  // 32-pixel badge drawn at twice its size on the 128-pixel icon).
  EXPECT_EQ(icon_pixel(windows[0], 64 + 3 * 2, 64 + 15 * 2), 0xFFD93025u);
  std::string wm_class = run_command("xprop -id " + std::to_string(windows[0]) + " WM_CLASS");
  std::string entry =
      read_text(app.home()->path() / "data/applications/com.corvane.desktop.desktop");
  auto at = entry.find("StartupWMClass=");
  ASSERT_NE(at, std::string::npos) << entry;
  std::string startup_class = entry.substr(at + 15, entry.find('\n', at) - at - 15);
  EXPECT_NE(wm_class.find(", \"" + startup_class + "\""), std::string::npos)
      << wm_class << " vs " << startup_class;

  // A NUL in a message reaches the server replaced, the rest intact.
  ASSERT_EQ(post(message("c2", "m3", std::string("before\0after", 12))), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return calls_of("Notify").size() == 3; }, 10s));
  EXPECT_EQ(calls_of("Notify")[2]["body"],
            "before\xEF\xBF\xBD"
            "after");
  EXPECT_EQ(calls_of("Notify")[2]["replaces_id"], 0);

  // The user clicks the first conversation's notification.
  (void)run_command(
      "gdbus call --session --dest org.freedesktop.Notifications --object-path "
      "/org/freedesktop/Notifications --method com.corvane.Test.Click 1 default");
  EXPECT_TRUE(eventually([&] { return evaluate("window.__chats") == ok({"c1"}); }, 10s))
      << evaluate("window.__chats").dump();

  // Opening the second chat in the page reads it: its notification goes.
  ASSERT_EQ(to_messaging({{"type", "open-chat"}, {"conversationId", "c2"}}), ok(nullptr));
  EXPECT_TRUE(eventually(
      [&] {
        auto closed = calls_of("CloseNotification");
        return std::ranges::any_of(closed, [](const json& c) { return c["id"] == 2; });
      },
      10s))
      << read_text(dir_ / "calls.jsonl");
  EXPECT_TRUE(eventually([] { return !visible_windows("Corvane \\(2\\)").empty(); }, 10s));

  // All read: the plain title and the plain icon again.
  ASSERT_EQ(to_messaging({{"type", "open-chat"}, {"conversationId", "c1"}}), ok(nullptr));
  EXPECT_TRUE(eventually([] { return !visible_windows("Corvane").empty(); }, 10s));
  EXPECT_TRUE(eventually(
      [&] {
        auto pixel = icon_pixel(windows[0], 70, 94);
        return pixel && *pixel != 0xFFD93025u;
      },
      10s));
  EXPECT_TRUE(app.running());
}

// dunst's displayed notifications, as `dunstctl count displayed` says.
int dunst_displayed() {
  std::string text = run_command("dunstctl count displayed 2>/dev/null");
  try {
    return std::stoi(text);
  } catch (...) {
    return -1;
  }
}

TEST_F(Notifications, DunstShowsOneNotificationPerConversation) {
  Child dunst({"dunst", "-config", CORVANE_E2E_DUNSTRC}, dir_ / "dunst.log");
  ASSERT_TRUE(eventually([] { return dunst_displayed() == 0; }, 10s)) << dunst.output();
  Program app = start();
  ASSERT_TRUE(shown_window()) << app.stderr_text();
  ASSERT_TRUE(open_messaging()) << app.stderr_text();

  for (int i = 1; i <= 4; ++i)
    ASSERT_EQ(post(message("c1", "m" + std::to_string(i),
                           "line " + std::to_string(i) + " <i>as typed</i>")),
              ok(nullptr));
  ASSERT_EQ(post(message("c2", "m5", "other chat")), ok(nullptr));
  EXPECT_TRUE(eventually([] { return dunst_displayed() == 2; }, 10s))
      << dunst_displayed() << dunst.output() << app.stderr_text();
  // The same message again changes nothing.
  ASSERT_EQ(post(message("c2", "m5", "other chat")), ok(nullptr));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(dunst_displayed(), 2);

  // Closed, they go to dunst's history, which holds each body as it arrived:
  // this dunst reads markup, so the tags a user typed came escaped and show
  // as typed.
  (void)run_command("dunstctl close-all");
  ASSERT_TRUE(eventually([] { return dunst_displayed() == 0; }, 10s));
  json history = json::parse(run_command("dunstctl history"), nullptr, false);
  ASSERT_TRUE(history.is_object()) << run_command("dunstctl history");
  std::vector<std::string> bodies;
  for (const auto& n : history["data"][0]) {
    EXPECT_EQ(n["appname"]["data"], "Corvane");
    bodies.push_back(n["body"]["data"]);
  }
  std::ranges::sort(bodies);
  EXPECT_EQ(bodies,
            (std::vector<std::string>{
                "line 2 &lt;i&gt;as typed&lt;/i&gt;\nline 3 &lt;i&gt;as typed&lt;/i&gt;\nline 4 "
                "&lt;i&gt;as typed&lt;/i&gt;\n4 new messages",
                "other chat"}));
}

// desktop_notify from the page to Notify on the bus, 1,000 times in a row.
TEST_F(Notifications, ABurstOfMessagesStaysFast) {
  auto fake = fake_server({"actions", "body"});
  Program app = start();
  ASSERT_TRUE(shown_window()) << app.stderr_text();
  ASSERT_TRUE(open_messaging()) << app.stderr_text();
  ASSERT_EQ(to_messaging({{"type", "post-burst"}, {"count", 1000}}), ok(nullptr));
  auto done = server_->wait_report(
      "messaging",
      [](const json& seen) { return seen["status"].get<std::string>().starts_with("burst"); }, 60s);
  ASSERT_TRUE(done) << app.stderr_text();
  auto notified = calls_of("Notify");
  ASSERT_EQ(notified.size(), 1000u);
  // Between two Notify calls the page got its answer and sent the next one.
  std::vector<double> gaps;
  for (size_t i = 1; i < notified.size(); ++i)
    gaps.push_back((notified[i]["time"].get<double>() - notified[i - 1]["time"].get<double>()) /
                   1000.0);
  std::ranges::sort(gaps);
  double p50 = gaps[gaps.size() / 2], p99 = gaps[gaps.size() * 99 / 100];
  std::cout << "page: " << (*done)["status"].get<std::string>()
            << "; server, Notify to Notify: p50 " << p50 << " ms, p99 " << p99 << " ms\n";
  std::string status = (*done)["status"];
  double page_p50 = std::stod(status.substr(status.find("p50 ") + 4));
  // The measured figure is in docs/benchmarks.md (well under 5 ms on an idle
  // machine); CI runs this beside other suites, so the check here only
  // catches a message path that blocks (a bus call waiting out a time-out).
  EXPECT_LT(page_p50, 50.0) << status;
}

}  // namespace
}  // namespace e2e
