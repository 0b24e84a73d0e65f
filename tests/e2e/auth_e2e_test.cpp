// Sign-in with the real program, the real keyring of the session and the
// devworld account server (oidc-provider): the login page is filled in from
// the test as a user would, with the X server's keyboard and pointer.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harness.hpp"

extern char** environ;

namespace e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kMessagingPort = 18402;
constexpr const char* kMessagingTint = "#2e8b57";
constexpr const char* kLoginBackground = "#f4f1ea";
constexpr const char* kLookup =
    "secret-tool lookup service com.corvane.desktop user corvane-sign-in";

// `node devworld/account.mjs`, ended when this goes.
class AccountServer {
 public:
  explicit AccountServer(std::vector<std::string> env_extra = {}) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    for (auto& e : env_extra) env_text.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string script = (fs::path(CORVANE_E2E_DEVWORLD) / "account.mjs").string();
    std::string node = "node";
    char* argv[] = {node.data(), script.data(), nullptr};
    log_ = fs::temp_directory_path() / ("account-" + std::to_string(getpid()) + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ready_ = eventually(
        [&] {
          std::ifstream in(log_);
          std::stringstream s;
          s << in.rdbuf();
          return s.str().find("devworld: account on") != std::string::npos;
        },
        15s);
  }
  ~AccountServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove(log_, ec);
  }
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  fs::path log_;
  bool ready_ = false;
};

std::string stored_item() {
  return run_command(std::string(kLookup) + " 2>/dev/null");
}

void store_item(const std::string& text) {
  run_command("printf %s '" + text +
              "' | secret-tool store --label=x service com.corvane.desktop user corvane-sign-in");
}

void clear_item() {
  run_command("secret-tool clear service com.corvane.desktop user corvane-sign-in");
}

class SignIn : public DrivenSuite<1420, kMessagingPort> {
 protected:
  void SetUp() override {
    server_->reset();
    server_->serve_site(kMessagingPort, "messaging", fs::path(CORVANE_E2E_DEVWORLD) / "messaging",
                        kMessagingTint);
    clear_item();
  }
  void TearDown() override { clear_item(); }

  // Whether the screen shows `colour` at (x, y) of the window, within 15 s.
  static bool shows(const Geometry& w, int x, int y, const std::string& colour,
                    std::chrono::milliseconds timeout = 15s) {
    return eventually([&] { return screen_pixel(w.x + x, w.y + y) == colour; }, timeout);
  }

  // Types the demo password into the login page below the bar, as a user.
  static void type_password(const Geometry& w) {
    int x = w.x + 50, y = w.y + 44 + 24 + 150 + 18;
    run_command("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                " click 1 sleep 0.2 type --delay 30 corvane");
    run_command("xdotool key Return");
  }

  static std::optional<json> messaging_page() {
    return server_->wait_report(
        "messaging", [](const json&) { return true; }, 20s);
  }

  // Polls auth_status until `match` holds; the last status seen otherwise.
  static std::pair<bool, json> status_until(const std::function<bool(const json&)>& match,
                                            std::chrono::milliseconds timeout = 20s) {
    json last;
    bool seen = eventually(
        [&] {
          auto r = invoke("auth_status");
          if (!r["ok"].get<bool>()) return false;
          last = r["value"];
          return match(last);
        },
        timeout);
    return {seen, last};
  }
};

TEST_F(SignIn, ThroughTheRealPagesThenRestoredRenewedAndFinallyRefused) {
  auto account =
      std::make_unique<AccountServer>(std::vector<std::string>{"DEVWORLD_HOSTILE_IFRAME=1"});
  ASSERT_TRUE(account->ready());
  auto home = std::make_shared<Home>();
  std::string first_item;
  {
    Program program = start(home);
    auto window = shown_window();
    ASSERT_TRUE(window);
    // The shell page leaves "Opening Corvane..." for the account server's login page.
    ASSERT_TRUE(shows(*window, 600, 44 + 400, kLoginBackground)) << program.stderr_text();
    // The login page's frame has tried the redirect address by now; the
    // sign-in goes on all the same.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(shows(*window, 600, 44 + 400, kLoginBackground, 1s));
    type_password(*window);
    ASSERT_TRUE(messaging_page()) << program.stderr_text();
    EXPECT_TRUE(shows(*window, 600, 44 + 400, kMessagingTint));
    first_item = stored_item();
    EXPECT_NE(first_item.find(
                  R"("account":{"id":"demo","email":"demo@corvane.test","name":"Demo User"})"),
              std::string::npos)
        << first_item;
    auto log = program.stderr_text();
    EXPECT_EQ(log.find("planted"), std::string::npos) << log;
    EXPECT_EQ(log.find("[auth]"), std::string::npos) << log;
  }

  server_->reset();
  server_->serve_site(kMessagingPort, "messaging", fs::path(CORVANE_E2E_DEVWORLD) / "messaging",
                      kMessagingTint);
  {
    // A restart restores the sign-in without the login page and renews it:
    // the account server rotates the refresh token.
    auto started = std::chrono::steady_clock::now();
    Program program = start(home);
    ASSERT_TRUE(messaging_page()) << program.stderr_text();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    std::printf("[ figure ] start to the signed-in messaging page, stored sign-in: %lld ms\n",
                static_cast<long long>(took.count()));
    EXPECT_TRUE(
        eventually([&] { return !stored_item().empty() && stored_item() != first_item; }, 10s))
        << "the stored sign-in was not renewed";
  }

  // The account server forgot its refresh tokens: the stored one is refused,
  // forgotten, and the login page comes back.
  account.reset();
  account = std::make_unique<AccountServer>();
  ASSERT_TRUE(account->ready());
  {
    Program program = start(home);
    auto window = shown_window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(shows(*window, 600, 44 + 400, kLoginBackground)) << program.stderr_text();
    EXPECT_TRUE(eventually([] { return stored_item().empty(); }, 5s));
    EXPECT_NE(
        program.stderr_text().find("[auth] the stored sign-in was refused: 400 Bad Request: "),
        std::string::npos)
        << program.stderr_text();
  }
}

TEST_F(SignIn, AnAccountServerThatIsDownLeavesTheUserSignedInAndOffline) {
  // An item stored by another tool under the same attributes is ours.
  const std::string item =
      R"({"refresh_token":"kept-token","account":{"id":"u","email":"e@x","name":"N"}})";
  store_item(item);
  Program program = start();
  ASSERT_TRUE(messaging_page()) << program.stderr_text();
  EXPECT_TRUE(eventually(
      [&] {
        return program.stderr_text().find(
                   "[auth] offline: error sending request for url "
                   "(http://127.0.0.1:18401/token)") != std::string::npos;
      },
      10s))
      << program.stderr_text();
  EXPECT_EQ(stored_item(), item);
  EXPECT_EQ(program.stderr_text().find("kept-token"), std::string::npos);
}

TEST_F(SignIn, SignOutOnlineAndOfflineEndsSignedOutWithTheItemAndTheCookiesGone) {
  server_->set_root("/e2e/drive.html");
  {
    // Offline: nothing to visit; the sign-out ends before it answers.
    store_item(R"({"refresh_token":"t","account":{"id":"u","email":null,"name":null}})");
    Program program = start();
    auto [offline, status] = status_until([](const json& s) { return s["offline"] == true; });
    ASSERT_TRUE(offline) << status.dump() << program.stderr_text();
    EXPECT_EQ(invoke("sign_out", {{"top", 44}}), json({{"ok", true}, {"value", nullptr}}));
    auto now = invoke("auth_status")["value"];
    EXPECT_EQ(now["signed_in"], false) << now.dump();
    EXPECT_EQ(now["signing_out"], false) << now.dump();
    EXPECT_EQ(stored_item(), "");
  }

  AccountServer account;
  ASSERT_TRUE(account.ready());
  Program program = start();
  auto window = shown_window();
  ASSERT_TRUE(window);
  ASSERT_EQ(invoke("sign_in", {{"top", 44}}), json({{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(shows(*window, 600, 44 + 400, kLoginBackground)) << program.stderr_text();
  type_password(*window);
  auto [signed_in, status] = status_until([](const json& s) { return s["signed_in"] == true; });
  ASSERT_TRUE(signed_in) << status.dump() << program.stderr_text();
  EXPECT_EQ(status["account"]["email"], "demo@corvane.test");
  ASSERT_FALSE(stored_item().empty());
  // The messaging site keeps a cookie of its own.
  ASSERT_EQ(invoke("open_module", {{"module", "messaging"}, {"top", 44}})["ok"], true);
  ASSERT_TRUE(messaging_page());

  ASSERT_EQ(invoke("sign_out", {{"top", 44}}), json({{"ok", true}, {"value", nullptr}}));
  // The logout page ends on the login page well before the 15 seconds.
  auto [out, after] = status_until(
      [](const json& s) { return s["signing_out"] == false && s["signed_in"] == false; }, 10s);
  ASSERT_TRUE(out) << after.dump();
  EXPECT_EQ(after["account"], nullptr);
  EXPECT_EQ(stored_item(), "");

  ASSERT_EQ(invoke("sign_in", {{"top", 44}}), json({{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(shows(*window, 600, 44 + 400, kLoginBackground));
  auto cookies =
      json::parse(run_command("curl -s http://127.0.0.1:18401/devworld/authorize-cookies"));
  ASSERT_GE(cookies.size(), 2u);
  // The authorize page after the sign-out sees none of the signed-out
  // user's cookies (the messaging site's and the account server's session).
  EXPECT_EQ(cookies.back(), json::array()) << cookies.dump();
  EXPECT_EQ(program.stderr_text().find("couldn't clear"), std::string::npos)
      << program.stderr_text();
}

}  // namespace
}  // namespace e2e
