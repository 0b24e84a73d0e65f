// The Media Manager against the stand-in agent of devworld/agent (started in
// developer mode, told what to do through its control file) and against raw
// TCP servers that misbehave on purpose.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <barrier>

#include "app/engine/client.hpp"
#include "app/engine/start.hpp"
#include "app/engine/supervise.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Harness;
using testing::TempEnv;
using Clock = std::chrono::steady_clock;

// A loopback server whose every connection gets `serve` on a thread of its
// own; the request read first is kept.
class RawServer {
 public:
  using Serve = std::function<void(int fd, const std::atomic<bool>& stopping)>;
  // Binds to port 0, so the system picks a free port and several servers can run at once; the
  // number is then read back. The socket listens before the constructor returns, so a client can
  // connect straight away.
  explicit RawServer(Serve serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t size = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    // Runs until accept fails, which is how the destructor ends it.
    accept_ = std::thread([this] {
      for (;;) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        // Only the accept thread adds to this list, and the destructor reads it after joining that
        // thread, so it needs no lock.
        connections_.emplace_back([this, client] {
          std::string request;
          char buffer[4096];
          // Reads up to the blank line that ends the headers. The request is taken in before the
          // reply because closing a socket with unread input can reset the connection and lose
          // what was sent.
          while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
          }
          {
            // Stored before the reply goes out, so a test that has its answer finds the request
            // here without waiting.
            std::lock_guard g(mutex_);
            requests_.push_back(request);
          }
          serve_(client, stopping_);
          ::close(client);
        });
      }
    });
  }
  ~RawServer() {
    // The order matters: the flag lets the serving loops end, the shutdown wakes the blocked
    // accept, and the accept thread is joined before the list it appends to is walked. The
    // destructor blocks until each connection's thread is done.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accept_.join();
    for (auto& t : connections_) t.join();
  }
  // Returns a copy made under the lock, since connection threads may still be adding.
  std::vector<std::string> requests() {
    std::lock_guard g(mutex_);
    return requests_;
  }

  // The lambda keeps its own copy of the text, because it runs later on a connection's thread.
  static Serve answer(std::string text) {
    return [text](int fd, const std::atomic<bool>&) {
      (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    };
  }
  // Sends nothing until the server goes.
  static void silent(int, const std::atomic<bool>& stopping) {
    while (!stopping) std::this_thread::sleep_for(10ms);
  }
  // A status line, then one byte every 500 ms, well within each read's limit.
  static void trickle(int fd, const std::atomic<bool>& stopping) {
    (void)::send(fd, "HTTP/1.1 200 OK\r\n", 17, MSG_NOSIGNAL);
    while (!stopping && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(500ms);
  }
  // Closes with a reset instead of an orderly shutdown.
  static void reset(int fd, const std::atomic<bool>&) {
    (void)::send(fd, "HTTP/1.1 200 OK\r\n", 17, MSG_NOSIGNAL);
    // Lingering switched on with a time of zero makes the close that follows in the connection's
    // thread send a reset.
    linger l{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }

  uint16_t port = 0;

 private:
  Serve serve_;
  int fd_ = -1;
  // Set by the thread that destroys the server and read by the connections' threads, hence atomic.
  std::atomic<bool> stopping_{false};
  std::thread accept_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

class AgentClient : public ::testing::Test {
 protected:
  // An Engine of its own that points at `port`, beside the registered one.
  std::optional<std::string> request_to(uint16_t port, std::string_view method = "GET",
                                        std::string_view path = "/api/stats") {
    // Built anew for each call, so the threads of one test don't share an Engine. The secret is a
    // fixed filler of 64 characters, the one the expected request text is built with.
    engine::Engine engine(harness.app(), port, std::string(64, 'f'));
    return engine::agent_request(engine, method, path);
  }
  TempEnv env;
  Harness harness;
};

TEST_F(AgentClient, SendsTheProtocolsBytesAndReadsTheBodyToTheClose) {
  // The reply carries no Content-Length; the end of the body is the server closing the connection.
  RawServer server(RawServer::answer("HTTP/1.1 200 OK\r\nX: y\r\n\r\n{\"work\":\"Importing 12\"}"));
  EXPECT_EQ(request_to(server.port, "POST", "/api/agent/quit-engine"),
            "{\"work\":\"Importing 12\"}");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], engine::agent_request_text("POST", "/api/agent/quit-engine",
                                                             server.port, std::string(64, 'f')));
}

TEST_F(AgentClient, FailsRefusedSilentTricklingAndResetPeersWithinTheirBounds) {
  // The lower bound shows that the client really waited for its limit and did not fail for some
  // other reason; the upper bound shows that it gave up soon after.
  struct Case {
    const char* what;
    RawServer::Serve serve;
    std::chrono::milliseconds at_least, at_most;
  };
  // The silent peer runs into the limit of a single read, about three seconds. The trickling one
  // sends a byte each 500 ms, so no single read is late and only the limit of about five seconds
  // on the whole exchange can end it. The last reply has a body of 2,097,152 bytes and must be
  // refused, not cut short.
  const Case cases[] = {
      {"silent: one read's limit", &RawServer::silent, 2900ms, 3800ms},
      {"trickling: the whole exchange's deadline", &RawServer::trickle, 4900ms, 5800ms},
      {"reset", &RawServer::reset, 0ms, 500ms},
      {"too long", RawServer::answer("HTTP/1.1 200 OK\r\n\r\n" + std::string(2 << 20, 'x')), 0ms,
       1000ms},
  };
  // The cases run side by side, so the test takes about as long as the slowest one and not the
  // sum. The threads refer to `cases`, which outlives them because they are joined below.
  std::vector<std::thread> runs;
  for (const auto& c : cases) {
    runs.emplace_back([&] {
      RawServer server(c.serve);
      auto start = Clock::now();
      EXPECT_EQ(request_to(server.port), std::nullopt) << c.what;
      auto took = Clock::now() - start;
      EXPECT_GE(took, c.at_least) << c.what;
      EXPECT_LE(took, c.at_most) << c.what;
    });
  }
  for (auto& r : runs) r.join();

  // A port where nothing listens: refused at once.
  uint16_t closed_port;
  {
    // Opened and closed again just to learn a port number that nobody listens on any more.
    RawServer gone(&RawServer::silent);
    closed_port = gone.port;
  }
  auto start = Clock::now();
  EXPECT_EQ(request_to(closed_port), std::nullopt);
  EXPECT_LT(Clock::now() - start, 200ms);
}

// The program with the stand-in agent as its developer source.
class StandIn : public ::testing::Test {
 protected:
  // Only prepares the environment. The program starts later, in start(), so that a test can first
  // write the control file, settings or further variables.
  StandIn() {
    fs::create_directories(dir());
    env.set("CORVANE_ENGINE_SRC", std::string(CORVANE_DEVWORLD) + "/agent");
    env.set("CORVANE_STANDIN_DIR", dir().string());
    env.set("CORVANE_ENGINE_PYTHON", std::nullopt);
  }
  // The agent is a separate process and is stopped here while the app still exists; the members
  // are destroyed only after this body. A test may have no harness at this point, hence the check.
  ~StandIn() override {
    if (harness) {
      if (auto e = engine::engine_state(harness->app())) engine::stop_agent(*e);
    }
  }
  // Replaces a harness that is already there, destroying the old one first.
  Harness& start() { return harness.emplace(); }
  // Valid only after start(): both the harness and the engine state are dereferenced unchecked.
  engine::Engine& engine() { return *engine::engine_state(harness->app()); }
  fs::path dir() const { return env.root() / "standin"; }
  // Overwrites the whole file, so keys from an earlier call are gone: writing an empty object
  // takes back an `exit_at_start` set before.
  void control(const json& value) { testing::write_file(dir() / "control.json", value.dump()); }
  // Each agent that started leaves a report of its own in this folder, so the number of reports
  // tells how many were started during the test.
  std::vector<json> reports() const {
    std::vector<json> out;
    for (auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().starts_with("report-") && e.path().extension() == ".json")
        out.push_back(json::parse(testing::read_file(e.path())));
    return out;
  }
  // Reads the slot under its lock. A pid here does not prove a live process: an agent that has
  // ended stays in the slot until the program looks at it.
  std::optional<pid_t> slot_pid() {
    auto child = engine().child.lock();
    if (!child->has_value()) return std::nullopt;
    return (*child)->process.pid();
  }
  // More than a query: asking for the status is also what makes the program notice an ended agent,
  // record the problem or start it again. Where that matters, tests choose the moment of this call
  // with care.
  json status() { return harness->call("main", "engine_status").value(); }
  // Asks anew on each round, so the polling itself also drives that supervision.
  bool wait_status(const std::function<bool(const json&)>& done, int timeout_ms = 10000) {
    return Harness::eventually([&] { return done(status()); }, timeout_ms);
  }
  bool wait_running() {
    return wait_status([](const json& s) { return s["running"] == true; });
  }
  // An ended process keeps its /proc entry until its parent has reaped it, so this is true only
  // once that has happened too.
  static bool process_gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }
  // Ended but not yet reaped: the program has not looked at it yet.
  static bool wait_ended(pid_t pid) {
    // Watches /proc instead of asking for the status, which would reap the process and take away
    // the state waited for.
    return Harness::eventually(
        [&] {
          // The state letter follows the program's name in parentheses, as in "1234 (python3) Z
          // 1200"; Z marks an ended process that has not been reaped.
          auto stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
          return stat.find(") Z ") != std::string::npos;
        },
        10000);
  }

  TempEnv env;
  std::optional<Harness> harness;
};

TEST_F(StandIn, StartsWithACleanEnvironmentAndOnlyTheStandardStreams) {
  // Both are set before the program starts, so they would reach the agent by inheritance. The
  // first must be replaced and the second dropped.
  env.set("HALVORIA_ENGINE", "stale");
  env.set("HALVORIA_SOMETHING", "inherited");
  start();
  EXPECT_EQ(harness->call("main", "start_engine").value(), nullptr);
  ASSERT_TRUE(wait_running()) << status();
  auto all = reports();
  ASSERT_EQ(all.size(), 1u);
  const json& r = all[0];
  EXPECT_EQ(r["pid"], *slot_pid());
  // A fourth descriptor would mean that the agent had inherited an open file or socket of this
  // program.
  EXPECT_EQ(r["fds"], json::array({0, 1, 2}));
  EXPECT_EQ(fs::path(r["cwd"].get<std::string>()), fs::canonical(CORVANE_DEVWORLD "/agent"));
  EXPECT_EQ(r["argv"][0], std::string(CORVANE_DEVWORLD) + "/agent/run_halvoria_agent.py");
  EXPECT_EQ(r["pythonunbuffered"], "1");
  std::vector<std::string> expected = {
      "HALVORIA_ENGINE=1",
      "HALVORIA_ENGINE_PORT=" + std::to_string(engine().port),
      "HALVORIA_ENGINE_SECRET=" + engine().secret,
      "HALVORIA_PARENT_PID=" + std::to_string(::getpid()),
      "HALVORIA_AGENT_BUNDLED=1",
  };
  // The order of the variables doesn't matter, so both lists are sorted. Comparing them whole
  // still catches a variable too many.
  auto env_seen = r["env"].get<std::vector<std::string>>();
  std::sort(env_seen.begin(), env_seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(env_seen, expected);
}

TEST_F(StandIn, StartsWithTheProgramOnlyWhenSwitchedOn) {
  start();
  // That nothing happens can only be checked by waiting a while.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(reports().empty()) << "started while off";
  // The first program has to be gone before the next one reads the settings at its start. The data
  // folder belongs to the fixture's environment and survives.
  harness.reset();

  testing::write_file(env.data_dir() / "settings.json", R"({"media_manager":true})");
  start();
  ASSERT_TRUE(Harness::eventually([&] { return reports().size() == 1; }, 10000));
  EXPECT_TRUE(wait_running());
}

TEST_F(StandIn, ReportsWhatTheRunningAgentSays) {
  // The email is only blanks and is passed over for the name, which is trimmed: " Ada " is
  // reported as "Ada".
  control({{"total", 12}, {"account", {{"connected", true}, {"email", "  "}, {"name", " Ada "}}}});
  start();
  ASSERT_EQ(harness->call("main", "start_engine").value(), nullptr);
  ASSERT_TRUE(wait_running());
  // `activated` stays false while the agent runs: starting the engine does not switch the setting
  // on.
  EXPECT_EQ(
      harness->call_text("main", "engine_status").value(),
      R"({"activated":false,"running":true,"starting":false,"total":12,"owner":"Ada","problem":null})");

  struct Case {
    json busy;
    std::optional<std::string> work;
  };
  // An empty text and null are kept apart: the first gives an empty string, the second no value at
  // all.
  const Case cases[] = {{"Importing 12 photos", "Importing 12 photos"}, {"", ""}, {nullptr, {}}};
  for (const auto& c : cases) {
    // The agent is already running, so it has to pick the new control file up between two
    // requests.
    control({{"busy", c.busy}});
    EXPECT_EQ(engine::agent_busy_work(engine()), c.work) << c.busy;
  }
  // A request without the secret is refused by the agent.
  engine::Engine wrong(harness->app(), engine().port, std::string(64, '0'));
  EXPECT_EQ(engine::agent_request(wrong, "GET", "/api/stats"), std::nullopt);
}

TEST_F(StandIn, ActsOnEachWayTheAgentEnds) {
  struct Case {
    json exit;
    json problem;
  };
  // Exit code 3 has a problem name of its own, without a text. Other ends become a failure whose
  // message tells an exit code from a signal.
  const Case cases[] = {
      {3, "agent_running"},
      {2,
       {{"failed",
         "Media Manager stopped (exit code: 2). Its log is in the .halvoria folder in your home "
         "folder (agent.log)."}}},
      {"segv",
       {{"failed",
         "Media Manager stopped (signal: 11 (SIGSEGV)). Its log is in the .halvoria folder in "
         "your home folder (agent.log)."}}},
  };
  start();
  for (const auto& c : cases) {
    control({{"exit_at_start", c.exit}});
    // The start succeeds although the agent ends at once: it answers for the launch, not for what
    // the process does afterwards.
    ASSERT_EQ(harness->call("main", "start_engine").value(), nullptr) << c.exit;
    // Taken before the status is asked, because that call empties the slot.
    pid_t pid = *slot_pid();
    ASSERT_TRUE(wait_ended(pid)) << c.exit;
    json s = status();
    EXPECT_EQ(s["running"], false);
    EXPECT_EQ(s["starting"], false);
    EXPECT_EQ(s["problem"], c.problem) << c.exit;
    EXPECT_EQ(slot_pid(), std::nullopt);
    // The slot is empty by now, so this answer comes from the remembered problem and not from
    // another look at the process.
    EXPECT_EQ(status()["problem"], c.problem) << "stays until a new start";
  }

  // Exit code 5: the next status finds it ended and starts it again.
  control({{"exit_at_start", 5}});
  ASSERT_EQ(harness->call("main", "start_engine").value(), nullptr);
  pid_t first = *slot_pid();
  ASSERT_TRUE(wait_ended(first));
  // Cleared before the status call, because that call starts the second agent, which would
  // otherwise read the same file and end with code 5 as well.
  control(json::object());
  json s = status();
  EXPECT_EQ(s["problem"], nullptr);
  ASSERT_TRUE(slot_pid().has_value());
  EXPECT_NE(*slot_pid(), first);
  // Either is right, depending on how soon the new agent answers.
  EXPECT_TRUE(s["starting"] == true || s["running"] == true) << s;
  EXPECT_TRUE(wait_running());
}

TEST_F(StandIn, StopsAnAgentThatQuitsByItselfWithoutAKill) {
  // The agent takes two seconds to quit. The bounds below show that the stop waits for it and
  // returns soon after, well short of the eight seconds after which it would kill.
  control({{"quit_delay_ms", 2000}});
  start();
  ASSERT_EQ(harness->call("main", "start_engine").value(), nullptr);
  ASSERT_TRUE(wait_running());
  pid_t pid = *slot_pid();
  auto began = Clock::now();
  engine::stop_agent(engine());
  auto took = Clock::now() - began;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3500ms);
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(slot_pid(), std::nullopt);
}

TEST_F(StandIn, KillsAnAgentThatIgnoresTheQuitAfterEightSecondsOrAtOnceWhenRefused) {
  start();
  struct Case {
    const char* quit;
    std::chrono::milliseconds at_least, at_most;
  };
  // A refused quit leaves nothing to wait for, so the kill follows at once. An ignored one uses up
  // the whole eight seconds, with 100 ms of tolerance below and 1.5 s above.
  const Case cases[] = {{"refuse", 0ms, 1000ms}, {"ignore", 7900ms, 9500ms}};
  for (const auto& c : cases) {
    control({{"quit", c.quit}});
    ASSERT_EQ(harness->call("main", "start_engine").value(), nullptr);
    ASSERT_TRUE(wait_running());
    pid_t pid = *slot_pid();
    auto began = Clock::now();
    engine::stop_agent(engine());
    auto took = Clock::now() - began;
    EXPECT_GE(took, c.at_least) << c.quit;
    EXPECT_LT(took, c.at_most) << c.quit;
    // Checked right after the stop without polling: the process must be reaped by the time the
    // call returns.
    EXPECT_TRUE(process_gone(pid)) << c.quit;
  }
}

TEST_F(StandIn, TwoStartsReleasedTogetherMakeExactlyOneAgent) {
  start();
  // Holds both threads until each has arrived, so that the two starts overlap as closely as
  // possible.
  std::barrier ready(2);
  std::vector<std::thread> starts;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 2; ++i)
    starts.emplace_back([&] {
      ready.arrive_and_wait();
      if (engine::start_agent(engine())) ++succeeded;
    });
  for (auto& t : starts) t.join();
  // The start that comes second succeeds as well: finding an agent already there counts as
  // success, not as an error.
  EXPECT_EQ(succeeded, 2);
  ASSERT_TRUE(wait_running());
  auto all = reports();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["pid"], *slot_pid());
}

TEST_F(StandIn, SwitchingOnAndOffStartsAndStopsTheAgentAndAnnouncesIt) {
  start();
  // Listening begins before the first switch, so that its event is not missed.
  harness->backend().listen("main", "media-manager-changed");
  ASSERT_EQ(harness->call("main", "activate_media_manager").value(), nullptr);
  ASSERT_TRUE(wait_running());
  EXPECT_EQ(status()["activated"], true);
  // The setting has to be on disk and not only in memory. The match includes the space after the
  // colon, so it depends on how the file is formatted.
  EXPECT_NE(testing::read_file(env.data_dir() / "settings.json").find("\"media_manager\": true"),
            std::string::npos);
  pid_t pid = *slot_pid();

  ASSERT_EQ(harness->call("main", "open_module", {{"module", "photos"}, {"top", 44}}).value(),
            nullptr);
  ASSERT_TRUE(harness->backend().view("module-photos").has_value());
  // Asked from the agent's own page, which gets its answer before the view closes.
  ASSERT_EQ(harness
                ->call("module-photos", "deactivate_media_manager", json::object(),
                       engine::agent_origin(engine()) + "/")
                .value(),
            nullptr);
  // Checked without a wait: the agent is stopped before the deactivation answers.
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(status(), json::parse(R"({"activated":false,"running":false,"starting":false,
                                      "total":null,"owner":null,"problem":null})"));
  // The view closes only after the answer, so this has to be polled. A view that is gone and one
  // marked closed both count.
  EXPECT_TRUE(Harness::eventually([&] {
    return !harness->backend().view("module-photos") ||
           harness->backend().view("module-photos")->closed;
  }));
  auto events = harness->backend().view("main")->events;
  std::vector<json> changed;
  for (auto& [name, payload] : events)
    if (name == "media-manager-changed") changed.push_back(payload);
  // One event for each switch, in order, with the new state as its payload; a repeated
  // announcement would fail.
  EXPECT_EQ(changed, (std::vector<json>{true, false}));
}

TEST_F(StandIn, OverlappingSwitchesLeaveTheSettingAndTheAgentAgreeing) {
  start();
  // Several rounds, since the threads may interleave differently each time.
  for (int round = 0; round < 3; ++round) {
    std::thread on([&] { (void)harness->call("main", "activate_media_manager"); });
    std::thread off([&] { (void)harness->call("main", "deactivate_media_manager"); });
    on.join();
    off.join();
    // Either switch may come last, so no particular outcome is expected, only that the setting and
    // the slot match.
    bool setting = status()["activated"] == true;
    bool agent = slot_pid().has_value();
    EXPECT_EQ(setting, agent) << "round " << round;
    // Leaves no agent behind, so that the next round can't pass on account of this one.
    if (agent) engine::stop_agent(engine());
  }
}

TEST(StartAgent, WithoutBundleOrSourceTheMediaManagerIsMissing) {
  TempEnv env;
  env.set("CORVANE_ENGINE_SRC", std::nullopt);
  Harness harness;
  // The activation is rejected, but the setting has been switched on all the same, as `activated`
  // in the status below shows.
  auto activated = harness.call("main", "activate_media_manager");
  ASSERT_FALSE(activated.has_value());
  EXPECT_EQ(activated.error(), "This build of the app has no Media Manager.");
  EXPECT_EQ(
      harness.call_text("main", "engine_status").value(),
      R"({"activated":true,"running":false,"starting":false,"total":null,"owner":null,"problem":"missing"})");

  // The variables are read at each start, so the same harness sees the change. The folder named
  // here is never created.
  env.set("CORVANE_ENGINE_SRC", (env.root() / "empty").string());
  auto started = harness.call("main", "start_engine");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(),
            "CORVANE_ENGINE_SRC has no run_halvoria_agent.py: " + (env.root() / "empty").string());
  // The status repeats the very text that the start was rejected with.
  EXPECT_EQ(harness.call("main", "engine_status").value()["problem"],
            json({{"failed", started.error()}}));

  env.set("CORVANE_ENGINE_SRC", std::string(CORVANE_DEVWORLD) + "/agent");
  // The source is right this time and the interpreter's path is not, so the failure comes from
  // launching the process and carries the system's message.
  env.set("CORVANE_ENGINE_PYTHON", (env.root() / "no-python").string());
  started = harness.call("main", "start_engine");
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with("Couldn't start Media Manager: No such file"))
      << started.error();
}

// The bundle unpacked into the local data folder, once per bundle.
class Bundle : public ::testing::Test {
 protected:
  // Packs one folder called `top` with a single program in it and overwrites the bundle. The
  // ASSERT at the end leaves only this helper, not the test that calls it.
  void make_bundle(const std::string& top, const std::string& content) {
    fs::path src = env.root() / "src";
    fs::remove_all(src);
    fs::create_directories(src / top);
    testing::write_file(src / top / "halvoria-agent", content);
    fs::create_directories(bundle.parent_path());
    // The archive is packed relative to `src`, so its paths begin with `top`, which is the name
    // the unpacking looks for.
    std::string cmd = "tar -czf '" + bundle.string() + "' -C '" + src.string() + "' " + top;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  fs::path program() const { return local / "agent/halvoria-agent/halvoria-agent"; }

  TempEnv env;
  // This initialiser and the next one use `env`, so both have to stay declared after it.
  fs::path bundle = env.root() / "resources/agent/halvoria-agent.tar.gz";
  fs::path local = env.root() / "local";
};

TEST_F(Bundle, UnpacksOnceAndAgainWhenTheBundleChanges) {
  make_bundle("halvoria-agent", "v1");
  auto first = engine::prepare_bundle(bundle, local);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, program());
  EXPECT_EQ(testing::read_file(program()), "v1");
  struct stat st {};
  ::stat(bundle.c_str(), &st);
  // The stamp is made from the bundle's size and its modification time in whole seconds; it is
  // what later calls compare to decide whether to unpack again.
  EXPECT_EQ(testing::read_file(local / "agent/unpacked-from"),
            engine::bundle_stamp(st.st_size, st.st_mtim.tv_sec));
  // The working folder used while unpacking must not be left behind.
  EXPECT_FALSE(fs::exists(local / "agent/unpacking"));

  // Unchanged: nothing is touched (a local edit survives).
  testing::write_file(program(), "edited");
  ASSERT_TRUE(engine::prepare_bundle(bundle, local).has_value());
  // Unpacking again would have put "v1" back, so the edit doubles as a marker that nothing was
  // written.
  EXPECT_EQ(testing::read_file(program()), "edited");

  // A stamp with a line end no longer matches.
  testing::write_file(local / "agent/unpacked-from",
                      engine::bundle_stamp(st.st_size, st.st_mtim.tv_sec) + "\n");
  // The stamp is compared as it stands, without trimming, so one added line end is enough to
  // unpack again and overwrite the edit.
  ASSERT_TRUE(engine::prepare_bundle(bundle, local).has_value());
  EXPECT_EQ(testing::read_file(program()), "v1");

  // A new bundle of another size replaces the unpacked agent.
  make_bundle("halvoria-agent", "version two");
  ASSERT_TRUE(engine::prepare_bundle(bundle, local).has_value());
  EXPECT_EQ(testing::read_file(program()), "version two");
}

TEST_F(Bundle, RefusesAnIncompleteOrBrokenBundle) {
  // The archive itself unpacks without error; it is the expected folder inside that is missing,
  // which is why it gets a message of its own.
  make_bundle("other-name", "v1");
  auto incomplete = engine::prepare_bundle(bundle, local);
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_EQ(incomplete.error(), "The bundled Media Manager is incomplete.");

  testing::write_file(bundle, "not a gzip file at all");
  auto broken = engine::prepare_bundle(bundle, local);
  ASSERT_FALSE(broken.has_value());
  // Only the beginning is fixed; the rest is the reason given by the failed unpacking.
  EXPECT_TRUE(broken.error().starts_with("Couldn't unpack Media Manager: ")) << broken.error();

  // A bundle that isn't there is reported as unreadable, before any unpacking is tried.
  auto missing = engine::prepare_bundle(env.root() / "none.tar.gz", local);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Can't read the bundled Media Manager.");
}

}  // namespace
}  // namespace corvane
