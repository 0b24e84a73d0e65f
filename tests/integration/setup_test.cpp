/*
 * Starts the application on a headless backend with a chosen command line and a prepared data
 * folder, then checks what start-up leaves behind: the main window's visibility and theme, the
 * engine's port and secret, engine.json and what a module's page may call. A test writes its files
 * and variables first, calls start() and reads the results through the harness; the tests that
 * start more than once reset the harness in between. Real sockets occupy ports where the choice of
 * a port has to hold against the operating system's own bind rules.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/engine/state.hpp"
#include "app/setup.hpp"
#include "os/loopback.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Harness;
using testing::read_file;
using testing::TempEnv;
using testing::write_file;

class SetupTest : public ::testing::Test {
 protected:
  fs::path engine_file() const { return env.data_dir() / "engine.json"; }
  // Dereferences the harness as well as the state found in it, so it may be called only after
  // start(). Values needed beyond harness.reset() are copied first, as first_secret is below.
  engine::Engine& engine() { return *engine::engine_state(harness->app()); }
  // emplace destroys a harness that is still there before it builds the next one, so two
  // applications never share the environment.
  Harness& start(std::vector<std::string> args = {"corvane"}) { return harness.emplace(args); }

  // Declared before the harness and so destroyed after it: the application is torn down while its
  // temporary environment still exists.
  TempEnv env;
  std::optional<Harness> harness;
};

// A socket that keeps listening on 127.0.0.1 (or every address) for the whole
// test, optionally with address reuse allowed on its side.
struct Listener {
  explicit Listener(bool reuse = false, uint32_t address = INADDR_LOOPBACK) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // The option only counts for a bind that follows it, so it has to be set here.
    if (reuse) {
      EXPECT_EQ(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    }
    // The zeroed address leaves the port at 0, which lets the system pick a free one. The number
    // is known only after bind, hence the getsockname below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
  }
  // Frees the port. The descriptor belongs to this object, so tests hand a Listener on by
  // reference or pointer; a copy would close it a second time.
  ~Listener() { close(fd); }
  int fd;
  uint16_t port;
};

TEST_F(SetupTest, TheWindowStaysHiddenOnlyForAnArgumentThatIsExactlyHidden) {
  // The bool says whether the window is shown, so started_hidden has to answer its opposite.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"corvane"}, true},
      {{"corvane", "--hidden"}, false},
      {{"corvane", "--verbose", "x", "--hidden"}, false},
      {{"--hidden"}, false},  // the program path is compared too
      {{"corvane", "--HIDDEN"}, true},
      {{"corvane", "--hidden=1"}, true},
      {{"corvane", "-hidden"}, true},
      {{"corvane", " --hidden"}, true},
  };
  for (const auto& [args, shown] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(started_hidden(args), !shown);
    start(args);
    auto main = harness->backend().window("main");
    EXPECT_EQ(main->visible, shown);
    // Showing at start also focuses, exactly once; a hidden start must not take the focus.
    EXPECT_EQ(main->focus_count, shown ? 1 : 0);
    harness.reset();
  }
}

TEST_F(SetupTest, AStoredDarkThemeReachesTheHiddenWindow) {
  // Written before start(), because setup reads the stored theme. A window that starts hidden
  // needs it as well, since it can be shown later in the same run.
  write_file(env.data_dir() / "settings.json", R"({"theme":"dark"})");
  start({"corvane", "--hidden"});
  auto main = harness->backend().window("main");
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->theme, fw::Theme::Dark);
}

TEST_F(SetupTest, EngineIsRegisteredWithAPortWrittenToEngineJsonAndReusedNextTime) {
  start();
  uint16_t first = engine().port;
  EXPECT_NE(first, 0);
  // Compared as exact text: no spaces, no newline at the end and no other member.
  EXPECT_EQ(read_file(engine_file()), "{\"port\":" + std::to_string(first) + "}");
  // Setup only settles the port and the secret; no child and no status exist yet.
  EXPECT_FALSE(engine().child.lock()->has_value());
  EXPECT_FALSE(engine().status.lock()->has_value());
  std::string first_secret = engine().secret;
  harness.reset();

  // Extra members stay: a reused port doesn't rewrite the file.
  std::string kept = R"({"note":"kept","port":)" + std::to_string(first) + "}";
  write_file(engine_file(), kept);
  start();
  EXPECT_EQ(engine().port, first);
  EXPECT_EQ(read_file(engine_file()), kept);
  // The port lasts across runs, the secret doesn't: each of the two starts made its own.
  EXPECT_NE(engine().secret, first_secret);
}

TEST_F(SetupTest, AnUnusableOrTakenStoredPortGivesANewPortWrittenAlone) {
  Listener taken;
  // Still taken with reuse allowed on either side, and by a listener on every
  // address.
  Listener taken_reusable(true);
  Listener taken_everywhere(true, INADDR_ANY);
  // Well-formed text with a port in range, so only the attempt to use the port can rule it out.
  // The other member must be gone afterwards.
  auto stored = [](const Listener& l) {
    return R"({"port":)" + std::to_string(l.port) + R"(,"other":1})";
  };
  // Values that are no port (70000 is above 65535, 48765.0 is a float although it is whole, 48765
  // in an array has no name), then text that isn't JSON, then 0, then the ports held by the three
  // listeners.
  const std::string files[] = {
      R"({"port":70000})",      R"({"port":-1})", R"({"port":"48765"})",
      R"({"port":48765.0})",    R"([48765])",     "not json",
      R"({"port":0})",          stored(taken),    stored(taken_reusable),
      stored(taken_everywhere),
  };
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    write_file(engine_file(), text);
    start();
    uint16_t port = engine().port;
    EXPECT_NE(port, 0);
    for (const Listener* l : {&taken, &taken_reusable, &taken_everywhere}) EXPECT_NE(port, l->port);
    // The whole file is replaced, unlike with a reused port, where the extra members stay.
    EXPECT_EQ(read_file(engine_file()), "{\"port\":" + std::to_string(port) + "}");
    harness.reset();
  }
}

// The agent's last connection, closed on the agent's side first, leaves its
// port waiting (TIME_WAIT) for a minute; a quick restart must still reuse it.
TEST_F(SetupTest, AStoredPortWhoseLastConnectionJustClosedIsReused) {
  uint16_t port;
  {
    Listener agent(true);  // as servers do, which the waiting port inherits
    port = agent.port;
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int served = accept(agent.fd, nullptr, nullptr);
    ASSERT_GE(served, 0);
    close(served);  // the side that closes first keeps the port waiting
    char byte;
    // Reading 0 bytes means the served side's close has arrived. Only then may the client close,
    // or the waiting state could end up on the client's port instead.
    ASSERT_EQ(read(client, &byte, 1), 0);
    close(client);
  }
  // Without address reuse the port can't be bound now.
  int plain = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Proves that the port really is waiting. If this bind worked, the rest of the test would pass
  // without having tested anything.
  ASSERT_NE(bind(plain, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(plain);

  const std::string kept = R"({"port":)" + std::to_string(port) + R"(,"note":"kept"})";
  write_file(engine_file(), kept);
  start();
  EXPECT_EQ(engine().port, port);
  EXPECT_EQ(read_file(engine_file()), kept);
}

TEST_F(SetupTest, WithoutADataFolderAPortIsStillChosenAndNothingIsWritten) {
  // A relative XDG_DATA_HOME doesn't count, and without HOME there is nothing to fall back on, so
  // no data folder can be resolved.
  env.set("XDG_DATA_HOME", "relative/ignored");
  env.set("HOME", std::nullopt);
  start();
  EXPECT_NE(engine().port, 0);
  EXPECT_FALSE(fs::exists(env.root() / "data"));
}

TEST_F(SetupTest, TheSecretReachesNoLogLine) {
  ::testing::internal::CaptureStderr();
  start();
  std::string secret = engine().secret;
  // Opening the module puts the secret into the view's address, which makes this the step where a
  // logged address would give it away.
  ASSERT_TRUE(harness->call("main", "open_module", {{"module", "photos"}, {"top", 44}}));
  // Ended before the captured text is read, so that lines written while shutting down are searched
  // too.
  harness.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find(secret), std::string::npos);
}

TEST_F(SetupTest, TheRunTimeGrantsNameTheAgentsPortAlsoWhenItCameFromEngineJson) {
  // A port that is free now, stored so that start() takes it from the file instead of choosing
  // one. The assertion on engine().port below makes sure that it did.
  uint16_t stored = os::assign_loopback_port().value();
  write_file(engine_file(), "{\"port\":" + std::to_string(stored) + "}");
  start();
  ASSERT_EQ(engine().port, stored);
  ASSERT_TRUE(harness->call("main", "open_module", {{"module", "photos"}, {"top", 44}}));
  std::string origin = "http://127.0.0.1:" + std::to_string(stored);
  auto view = harness->backend().view("module-photos");
  EXPECT_EQ(view->url, origin + "/__engine/open?secret=" + engine().secret + "&next=/");

  // The agent's page may zoom and go full screen; the same page served on
  // another port may not.
  EXPECT_TRUE(harness->call("module-photos", "page_zoom", {{"step", 1}}));
  EXPECT_TRUE(harness->call("module-photos", "module_fullscreen", {{"on", false}}));
  // Same host, neighbouring port: 48765 gives 48766. 65535 has no successor, so it gives 1.
  std::string elsewhere =
      "http://127.0.0.1:" + std::to_string(stored == 65535 ? 1 : stored + 1) + "/";
  EXPECT_FALSE(harness->call("module-photos", "page_zoom", {{"step", 1}}, elsewhere));
  EXPECT_FALSE(harness->call("module-photos", "module_fullscreen", {{"on", false}}, elsewhere));
  // The messaging and viewer sites get page_zoom in their views too.
  ASSERT_TRUE(harness->call("main", "open_module", {{"module", "viewer"}, {"top", 44}}));
  EXPECT_TRUE(harness->call("module-viewer", "page_zoom", {{"step", 1}}));
  EXPECT_FALSE(harness->call("module-viewer", "module_fullscreen", {{"on", true}}));
}

}  // namespace
}  // namespace corvane
