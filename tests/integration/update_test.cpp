/*
 * Runs the self-update of a headless application against an HTTP server in the same process and
 * checks what it leaves behind: files, stored state, events, notices and dialogs. The fixture lays
 * out an installed 0.1.0 and gives the updater the server's address and one public key. A test
 * then puts a package on offer, sets failure switches if needed, and calls a check, an install,
 * the start-up step or the loop. A package that passes the check waits in the shared Updates
 * state, with a marker file beside it, until an install moves it into the folder and ends the
 * application's loop.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/engine/state.hpp"
#include "app/update/check.hpp"
#include "app/update/install.hpp"
#include "app/update/loop.hpp"
#include "app/update/state.hpp"
#include "app/update/tray_check.hpp"
#include "app/update/updater.hpp"
#include "fw/plugins/update_install.hpp"
#include "fw/restart.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"
#include "support/minisign_tool.hpp"
#include "support/package.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Harness;
using testing::read_file;
using testing::write_file;

// The update server: a manifest at /latest.json naming /corvane.tar.gz, with
// switches for the ways a real one fails.
class UpdateServer {
 public:
  enum class Mode { normal, stall, endless, redirect_to_file, not_found };

  // The port is bound first, so url() is right as soon as the constructor returns. The wait for
  // is_running() lets requests go out at once and means that stop() in the destructor meets a
  // running listener.
  UpdateServer() {
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      ++manifest_hits;
      // Called after the count went up, before the body is made and without mutex_ held. A hook
      // can therefore recognise the third request by a count of 3 and call offer() to change what
      // this answer carries.
      if (on_manifest) on_manifest();
      serve(manifest_mode, res, [this] { return manifest_text(); });
    });
    server_.Get("/corvane.tar.gz", [this](const httplib::Request& req, httplib::Response& res) {
      ++package_hits;
      accept = req.get_header_value("Accept");
      serve(package_mode, res, [this] { return package(); });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~UpdateServer() {
    // Must come before stop(): a stalled or endless handler ends early only when it sees this
    // flag, and the join could otherwise wait up to 10 s for a stall.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Offers `version` with `package` and its minisign file.
  void offer(const std::string& version, std::string package, const std::string& minisig) {
    // The signature field is the whole minisign file in base64. One lock covers both strings, but
    // the client fetches them in two requests, so an offer made in between pairs the old manifest
    // with the new package.
    std::lock_guard g(mutex_);
    manifest_ =
        json{
            {"version", version},
            {"pub_date", "2026-12-19T05:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", url("/corvane.tar.gz")}, {"signature", testing::encode_base64(minisig)}}}}}}
            .dump();
    package_ = std::move(package);
  }
  void set_manifest(std::string text) {
    std::lock_guard g(mutex_);
    manifest_ = std::move(text);
  }
  std::string manifest_text() {
    std::lock_guard g(mutex_);
    return manifest_;
  }
  std::string package() {
    std::lock_guard g(mutex_);
    return package_;
  }

  std::atomic<Mode> manifest_mode{Mode::normal};
  std::atomic<Mode> package_mode{Mode::normal};
  std::atomic<int> manifest_hits{0};
  std::atomic<int> package_hits{0};
  std::string accept;
  std::function<void()> on_manifest;

 private:
  // `body` is called only in normal mode, so the text served is the one on offer at that moment.
  void serve(Mode mode, httplib::Response& res, const std::function<std::string()>& body) {
    switch (mode) {
      case Mode::normal:
        res.set_content(body(), "application/octet-stream");
        return;
      case Mode::not_found:
        res.status = 404;
        return;
      case Mode::redirect_to_file:
        // Points from HTTP to a local file, which the updater must refuse to follow.
        res.set_redirect("file:///etc/passwd");
        return;
      case Mode::stall:
        // Nothing arrives, not even the answer's head.
        for (int i = 0; i < 200 && !stopping_; ++i) std::this_thread::sleep_for(50ms);
        // Comes after 200 waits of 50 ms, that is 10 s, or sooner when the server is being
        // destroyed.
        res.status = 503;
        return;
      case Mode::endless:
        res.set_chunked_content_provider(
            "application/octet-stream", [this](size_t, httplib::DataSink& sink) {
              // 64 chunks of 64 KiB make up the 4 MiB that the fixture allows, so one more passes
              // the limit. Returning false ends the answer.
              static const std::string chunk(64 * 1024, 'x');
              return !stopping_ && sink.write(chunk.data(), chunk.size());
            });
        return;
    }
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::string manifest_;
  std::string package_;
};

// The media agent's busy query on the Engine's port: busy with `work` while
// it is set, for the next `busy_answers` queries.
class FakeAgent {
 public:
  explicit FakeAgent(const engine::Engine& engine) {
    server_.Get("/api/agent/busy", [this](const httplib::Request&, httplib::Response& res) {
      ++asked;
      std::lock_guard g(mutex_);
      // The count falls only while work is set. Starting from 3, the comparison sees 3, 2 and 1
      // and answers busy, then 0 and answers idle.
      if (work && busy_answers-- > 0)
        res.set_content(json{{"busy", true}, {"work", *work}}.dump(), "application/json");
      else
        res.set_content(R"({"busy":false})", "application/json");
    });
    EXPECT_TRUE(server_.bind_to_port("127.0.0.1", engine.port));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeAgent() {
    server_.stop();
    thread_.join();
  }
  void set_work(std::optional<std::string> text, int answers = 1'000'000) {
    std::lock_guard g(mutex_);
    work = std::move(text);
    busy_answers = answers;
  }
  std::atomic<int> asked{0};

 private:
  std::optional<std::string> work;
  int busy_answers = 0;
  std::mutex mutex_;
  httplib::Server server_;
  std::thread thread_;
};

// The updater gets the public key of `ours`; `theirs` makes signatures that are well formed but
// must be turned down.
class MinisignKeys {
 public:
  MinisignKeys() {
    fs::create_directories(root / "ours");
    fs::create_directories(root / "theirs");
    ours = std::make_unique<testing::MinisignKey>(root / "ours");
    theirs = std::make_unique<testing::MinisignKey>(root / "theirs");
  }
  ~MinisignKeys() { fs::remove_all(root); }
  fs::path root = fs::temp_directory_path() / ("update-keys-" + std::to_string(getpid()));
  std::unique_ptr<testing::MinisignKey> ours, theirs;
};

MinisignKeys& keys() {
  // Built at the first call and kept until the process ends, so the tests share one set of keys
  // and one folder.
  static MinisignKeys k;
  return k;
}

// Every entry below `root` with its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The relative path is the key, so the order in which the folder is read doesn't matter to a
  // comparison. A folder is entered as "/", so an empty one counts too; permissions are not
  // recorded.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? read_file(e.path()) : "/";
  return out;
}

// The loop's clock, moved only by the loop's sleeps and by the test.
class FakeClock final : public updater::LoopClock {
 public:
  std::chrono::steady_clock::time_point now() override { return start + elapsed.load(); }
  // Adds to the elapsed time and returns at once, so hours of schedule pass in moments. Load and
  // store are two steps, which is enough because a hook moves the clock only while the loop waits
  // for the server's answer.
  void sleep(std::chrono::seconds d) override { elapsed = elapsed.load() + d; }
  std::chrono::seconds at() const { return elapsed.load(); }
  const std::chrono::steady_clock::time_point start{};
  std::atomic<std::chrono::seconds> elapsed{0s};
};

// Members are built in declaration order and destroyed in reverse: folder_ needs env_, and the
// application in harness_ starts last and goes first, while its server and folders still exist.
class UpdateFlow : public ::testing::Test {
 protected:
  explicit UpdateFlow(std::vector<std::string> args = {"corvane"}) : harness_(std::move(args)) {
    // An installation of 0.1.0, marked as the packaging marks it.
    fs::create_directories(folder_ / "agent");
    write_file(folder_ / "corvane", "#!/bin/sh\necho old \"$@\"\n");
    // The restart executes this script, so it needs the execute bits.
    fs::permissions(folder_ / "corvane", fs::perms(0755));
    write_file(folder_ / "version", "0.1.0\n");
    write_file(folder_ / "agent" / "halvoria-agent.tar.gz", "agent 0.1.0");
    write_file(folder_ / std::string(fw::plugins::kInstallationMarker), "");

    // The harness's own background start must be done with its marker test
    // and its clean-up beside the running program before the test sets up
    // either.
    std::this_thread::sleep_for(100ms);
    fw::plugins::UpdaterOptions options;
    options.allow_loopback_http = true;
    options.endpoints = {server_.url("/latest.json")};
    options.pubkey = keys().ours->public_key_base64();
    options.executable = folder_ / "corvane";
    // With these limits a silent server fails well inside the 8 s that tests allow, while the
    // server itself would stall for 10 s.
    options.limits.low_speed_over = 1s;
    options.limits.connect_timeout = 2s;
    // 4 << 20 is 4,194,304 bytes, the 4 MiB named in the error for the endless package.
    options.limits.max_package = size_t{4} << 20;
    updater::updater_plugin(app()).configure(options);
    harness_.backend().listen("main", "update-ready");
  }

  const fw::App& app() { return harness_.app(); }
  updater::Updates& updates() { return updater::updates_state(app()); }
  fs::path marker() const { return env_.config_dir() / "update-pending"; }

  void offer(const std::string& version, const std::string& package_version = "") {
    // Without package_version the package is of the offered version. With "0.1.5" under an offered
    // "0.2.0", it is correctly signed but contradicts the manifest.
    std::string package =
        testing::make_release(package_version.empty() ? version : package_version);
    server_.offer(version, package, keys().ours->sign_bytes(package, "timestamp:1"));
  }

  std::vector<json> update_events() {
    std::vector<json> out;
    // Payloads in the order they were sent: a version for an update that waits, null for one that
    // was withdrawn.
    auto main = harness_.backend().view("main");
    for (auto& [name, payload] : main->events)
      if (name == "update-ready") out.push_back(payload);
    return out;
  }

  using Notice = std::pair<std::string, std::string>;
  std::vector<Notice> notices() {
    std::vector<Notice> out;
    for (auto& shown : harness_.backend().notifications().notified())
      out.emplace_back(shown.call.summary, shown.call.body);
    return out;
  }

  std::optional<std::string> waiting_bytes() {
    // The bytes are copied under the lock, so the caller compares them without holding it. Nothing
    // waiting gives nullopt, not an empty string.
    std::lock_guard g(updates().mutex);
    if (!updates().downloaded) return std::nullopt;
    return updates().downloaded->bytes;
  }

  // What the restart prints (both streams), run in a child process: the
  // installed test programs print their version, the old one "old".
  std::string restart_output() {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      // Should replace the child by the installed program. If it returns, _exit skips the
      // destructors of statics; that of MinisignKeys would delete the folder the parent still
      // uses.
      fw::run_restart(app());
      _exit(99);
    }
    // While the parent held a write end of its own, read() would never report the end of the
    // output.
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    close(out[0]);
    // Comes after the reading, since a child blocked on a full pipe would never exit.
    waitpid(pid, nullptr, 0);
    return text;
  }

  // The loop has ended (the restart asked it to).
  bool loop_ended() {
    // post() refuses work once the loop is gone; the task is empty, so asking repeatedly changes
    // nothing.
    return !harness_.backend().post([] {});
  }

  testing::TempEnv env_;
  UpdateServer server_;
  fs::path folder_ = env_.root() / "opt" / "corvane";
  Harness harness_;
};

TEST_F(UpdateFlow, ACheckKeepsTheVerifiedPackageMarksItAndTellsTheShellPage) {
  offer("0.2.0");
  auto outcome = updater::check_for_update(app());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, "0.2.0");
  EXPECT_EQ(waiting_bytes(), server_.package());
  EXPECT_EQ(server_.accept, "application/octet-stream");
  EXPECT_EQ(read_file(marker()), "0.2.0");
  EXPECT_EQ(harness_.call("main", "update_ready").value(), json("0.2.0"));

  // The version that waits is not fetched again, but marked and told again.
  fs::remove(marker());
  // The manifest is read again, but its version already waits, so the package count below stays at
  // 1.
  EXPECT_EQ(updater::check_for_update(app()).value(), "0.2.0");
  EXPECT_EQ(server_.package_hits, 1);
  EXPECT_EQ(read_file(marker()), "0.2.0");

  offer("0.3.0");
  EXPECT_EQ(updater::check_for_update(app()).value(), "0.3.0");
  EXPECT_EQ(waiting_bytes(), server_.package());
  EXPECT_EQ(read_file(marker()), "0.3.0");
  EXPECT_EQ(update_events(), (std::vector<json>{"0.2.0", "0.2.0", "0.3.0"}));

  // Nothing newer: the download, the marker and the notice stay as they are.
  offer("0.1.0");
  auto none = updater::check_for_update(app());
  ASSERT_TRUE(none);
  // Finding nothing newer is a success that holds an empty value; an error would mean that the
  // check itself failed.
  EXPECT_FALSE(*none);
  EXPECT_EQ(harness_.call("main", "update_ready").value(), json("0.3.0"));
  EXPECT_EQ(read_file(marker()), "0.3.0");
  EXPECT_EQ(update_events().size(), 3u);
}

TEST_F(UpdateFlow, WithoutADataFolderTheDownloadIsStillKeptAndAnnounced) {
  // With both variables unset the application has no place for the marker. The download is kept in
  // memory and doesn't depend on it.
  env_.set("XDG_CONFIG_HOME", std::nullopt);
  env_.set("HOME", std::nullopt);
  offer("0.2.0");
  EXPECT_EQ(updater::check_for_update(app()).value(), "0.2.0");
  EXPECT_EQ(waiting_bytes(), server_.package());
  EXPECT_EQ(update_events(), (std::vector<json>{"0.2.0"}));
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(UpdateFlow, AFailedCheckStoresNothingAndEndsInBoundedTime) {
  using Mode = UpdateServer::Mode;
  std::string good = testing::make_release("0.2.0");
  std::string flipped = good;
  // One changed bit at the same length: only the signature can tell it from the good package.
  flipped[flipped.size() / 2] ^= 0x20;
  struct Case {
    const char* name;
    Mode manifest, package;
    // An empty minisig makes the loop sign `bytes` with our key. A filled one is used as it is,
    // which is how the last two cases get a signature that doesn't fit.
    std::string bytes, minisig;
    const char* error_start;
  };
  const Case cases[] = {
      {"manifest 404", Mode::not_found, Mode::normal, good, "",
       "the update server answered 404 Not Found for the update manifest"},
      {"package 404", Mode::normal, Mode::not_found, good, "",
       "the update server answered 404 Not Found for the package"},
      {"stalled server", Mode::stall, Mode::normal, good, "", "couldn't reach the update server: "},
      {"stalled package", Mode::normal, Mode::stall, good, "",
       "couldn't reach the update server: "},
      {"endless package", Mode::normal, Mode::endless, good, "",
       "the package is larger than 4 MiB"},
      {"manifest redirected to a file", Mode::redirect_to_file, Mode::normal, good, "",
       "the update server's redirect was refused: "},
      {"package redirected to a file", Mode::normal, Mode::redirect_to_file, good, "",
       "the update server's redirect was refused: "},
      {"flipped byte", Mode::normal, Mode::normal, flipped, keys().ours->sign_bytes(good, "t"),
       "the package's signature is not valid"},
      {"another key", Mode::normal, Mode::normal, good, keys().theirs->sign_bytes(good, "t"),
       "the package was signed with another key"},
  };
  {
    std::lock_guard g(updates().mutex);
    // A failed check must leave this earlier download alone. At 0.1.5 it is below the offered
    // 0.2.0, so a check can't settle for it. The block releases the lock before waiting_bytes()
    // takes it.
    updates().downloaded = updater::Downloaded{{"0.1.5"}, "earlier"};
  }
  for (const auto& c : cases) {
    server_.offer("0.2.0", c.bytes,
                  c.minisig.empty() ? keys().ours->sign_bytes(c.bytes, "t") : c.minisig);
    server_.manifest_mode = c.manifest;
    server_.package_mode = c.package;
    auto began = std::chrono::steady_clock::now();
    auto outcome = updater::check_for_update(app());
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_TRUE(outcome.error().starts_with(c.error_start)) << c.name << ": " << outcome.error();
    // A stall lasts 10 s on the server's side, so staying under 8 s shows that the updater gave up
    // by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s) << c.name;
    EXPECT_FALSE(updates().checking) << c.name;
    EXPECT_EQ(waiting_bytes(), "earlier") << c.name;
  }
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(update_events().empty());

  server_.manifest_mode = Mode::normal;
  server_.set_manifest(R"({"version":"0.2.0","url":")" + server_.url("/corvane.tar.gz") + R"("})");
  EXPECT_EQ(updater::check_for_update(app()).error(), "the update manifest has no signature");
  // A package address of another scheme is never fetched.
  server_.set_manifest(
      json{{"version", "0.2.0"},
           {"url", "file:///etc/passwd"},
           {"signature", testing::encode_base64(keys().ours->sign_bytes(good, "t"))}}
          .dump());
  auto refused = updater::check_for_update(app());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("the address of the package is not allowed: "))
      << refused.error();
  // Manifest 404, stalled server and redirected manifest stop before the package. The other six of
  // the nine cases count one request each, so failures aren't retried, and the two hand-written
  // manifests add none.
  EXPECT_EQ(server_.package_hits, 6);  // the six cases above that reached the package
}

TEST_F(UpdateFlow, ACheckWhileAnotherRunsAnswersTheWaitingVersionAtOnce) {
  std::atomic<bool> release{false};
  // Holds the first check inside its manifest request until the second call has answered.
  server_.on_manifest = [&] {
    while (!release) std::this_thread::sleep_for(5ms);
  };
  offer("0.2.0");
  std::thread first([&] { EXPECT_EQ(updater::check_for_update(app()).value(), "0.2.0"); });
  // Once its request has arrived, the first check is known to be under way; without this wait the
  // second call could get in first.
  ASSERT_TRUE(Harness::eventually([&] { return server_.manifest_hits == 1; }));
  auto second = updater::check_for_update(app());
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);  // nothing waits yet
  release = true;
  first.join();
  EXPECT_EQ(server_.manifest_hits, 1);
  EXPECT_EQ(update_events().size(), 1u);
}

TEST_F(UpdateFlow, TheTrayCheckTellsWhatItFoundOrOffersTheUpdate) {
  server_.manifest_mode = UpdateServer::Mode::not_found;
  ::testing::internal::CaptureStderr();
  updater::check_updates_now(app());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[update] the update server answered 404 Not Found for the update manifest\n");
  server_.manifest_mode = UpdateServer::Mode::normal;
  offer("0.1.0");
  updater::check_updates_now(app());
  EXPECT_EQ(notices(), (std::vector<Notice>{
                           {"Couldn't check for updates", "Check the connection and try again."},
                           {"Corvane is up to date", "You have the newest version, 0.1.0."}}));

  // A newer release: downloaded, marked and told before it is offered.
  offer("0.2.0");
  auto& dialogs = harness_.backend().dialogs();
  // The call blocks until the dialog is answered, so it needs a thread of its own.
  std::thread later([&] { updater::check_updates_now(app()); });
  ASSERT_TRUE(dialogs.wait_shown(1, 10s));
  auto offered = dialogs.shown().at(0);
  EXPECT_EQ(offered.kind, fw::MessageDialog::Kind::Info);
  EXPECT_EQ(offered.title, "Update Corvane");
  EXPECT_EQ(offered.text,
            "Corvane 0.2.0 is ready (you have 0.1.0).\n\nCorvane closes for a moment and starts "
            "again. Otherwise it installs by itself when Corvane isn't in use.");
  EXPECT_EQ(offered.accept_label, "Update now");
  EXPECT_EQ(offered.decline_label, "Later");
  // Looked at while the dialog is still open, so none of this can depend on the answer.
  EXPECT_EQ(waiting_bytes(), server_.package());
  EXPECT_EQ(read_file(marker()), "0.2.0");
  EXPECT_EQ(update_events(), (std::vector<json>{"0.2.0"}));
  ASSERT_TRUE(dialogs.answer(false));
  later.join();
  EXPECT_EQ(harness_.call("main", "update_ready").value(), json("0.2.0"));

  // From the tray item, "Update now" installs (the agent is not running).
  harness_.backend().tray_menu_item("main", "updates");
  ASSERT_TRUE(dialogs.wait_shown(2, 10s));
  ASSERT_TRUE(dialogs.answer(true));
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(read_file(folder_ / "version"), "0.2.0\n");
  // The tray item led to another check, which reused the waiting 0.2.0.
  EXPECT_EQ(server_.package_hits, 1);
}

TEST_F(UpdateFlow, WhileTheAgentIsBusyTheUserIsAskedFirst) {
  FakeAgent agent(*engine::engine_state(app()));
  // Busy for 1,000,000 answers by default, so the second request further down meets the question
  // again.
  agent.set_work("Importing 3 photos");
  offer("0.2.0");
  ASSERT_TRUE(updater::check_for_update(app()));
  auto& dialogs = harness_.backend().dialogs();
  EXPECT_EQ(harness_.call("main", "install_update").value(), json(nullptr));
  ASSERT_TRUE(dialogs.wait_shown(1, 10s));
  auto asked = dialogs.shown().at(0);
  EXPECT_EQ(asked.kind, fw::MessageDialog::Kind::Warning);
  EXPECT_EQ(asked.title, "Media Manager is working");
  EXPECT_EQ(asked.text,
            "Importing 3 photos\n\nUpdate anyway? It continues after Corvane starts again.");
  EXPECT_EQ(asked.accept_label, "Update now");
  ASSERT_TRUE(dialogs.answer(false));
  // "Later": the download, the marker and the page's notice stay.
  ASSERT_TRUE(Harness::eventually([&] { return dialogs.open_count() == 0; }));
  // Leaves the install thread time to act after the dialog has closed, so that a wrong install
  // would show below.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(harness_.call("main", "update_ready").value(), json("0.2.0"));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_EQ(read_file(folder_ / "version"), "0.1.0\n");

  EXPECT_EQ(harness_.call("main", "install_update").value(), json(nullptr));
  ASSERT_TRUE(dialogs.wait_shown(2, 10s));
  ASSERT_TRUE(dialogs.answer(true));
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(read_file(folder_ / "version"), "0.2.0\n");
}

TEST_F(UpdateFlow, AnInstallSwapsTheReleaseInAndRestartsIntoIt) {
  offer("0.2.0");
  ASSERT_TRUE(updater::check_for_update(app()));
  // A successful install ends the application's loop, so the call gets its own thread and the test
  // watches the loop. The thread is detached and holds its own copy of the application handle.
  std::thread([app = app()] { updater::install_downloaded_update(app); }).detach();
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(harness_.stop(), fw::kRestartExitCode);

  EXPECT_EQ(read_file(folder_ / "version"), "0.2.0\n");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(fs::exists(folder_.parent_path() / ".corvane.previous"));

  // The restart runs the installed program with the original arguments.
  EXPECT_EQ(restart_output(), "0.2.0\n");
}

TEST_F(UpdateFlow, ANewReleaseThatCannotStartIsPutBackAndTheOldOneStarts) {
  // Has the offered version and a good signature, so the install accepts it; only executing
  // `corvane` fails, at the restart.
  std::string package =
      testing::make_package("corvane-0.2.0", {{"corvane", "not a program"}, {"version", "0.2.0"}});
  server_.offer("0.2.0", package, keys().ours->sign_bytes(package, "t"));
  auto before = snapshot(folder_);
  ASSERT_TRUE(updater::check_for_update(app()));
  std::thread([app = app()] { updater::install_downloaded_update(app); }).detach();
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(read_file(folder_ / "corvane"), "not a program");

  EXPECT_EQ(restart_output(),
            "[update] couldn't start the new release: Exec format error (os error 8)\nold\n");
  EXPECT_EQ(snapshot(folder_), before);
}

TEST_F(UpdateFlow, AFailedInstallIsLoggedWithdrawnAndLeavesTheInstallationAsItWas) {
  struct Case {
    const char* name;
    std::string package_version;  // of the signed package offered as 0.2.0
    bool tamper_waiting;
    bool unmark;
    const char* error;
  };
  const Case cases[] = {
      {"another release under a newer version", "0.1.5", false, false,
       "the package is of version 0.1.5, not 0.2.0"},
      {"bytes changed after the download", "0.2.0", true, false,
       "the package's signature is not valid"},
      {"unmarked folder", "0.2.0", false, true,
       "Corvane isn't installed in a folder it can update"},
  };
  // Covers the parent folder, so leftovers beside the installation would show too.
  auto before = snapshot(folder_.parent_path());
  for (const auto& c : cases) {
    // A version that waits isn't fetched twice, so each round relies on the failed install before
    // it having dropped its download.
    offer("0.2.0", c.package_version);
    ASSERT_TRUE(updater::check_for_update(app())) << c.name;
    if (c.tamper_waiting) {
      std::lock_guard g(updates().mutex);
      // Changes one bit after the check accepted the signature, so only a second verification at
      // the install can notice it.
      updates().downloaded->bytes[100] ^= 1;
    }
    auto marker_file = folder_ / std::string(fw::plugins::kInstallationMarker);
    if (c.unmark) fs::remove(marker_file);
    // Taken after the check, which sends its own event; the one added below is the withdrawal.
    size_t events = update_events().size();
    ::testing::internal::CaptureStderr();
    updater::install_downloaded_update(app());
    std::string log = ::testing::internal::GetCapturedStderr();
    if (c.unmark) write_file(marker_file, "");

    EXPECT_TRUE(log.starts_with(std::string("[update] install: ") + c.error)) << c.name << log;
    EXPECT_EQ(notices().back(), Notice("Corvane couldn't update", "It tries again later."))
        << c.name;
    EXPECT_EQ(update_events().size(), events + 1) << c.name;
    EXPECT_EQ(update_events().back(), json(nullptr)) << c.name;
    EXPECT_EQ(harness_.call("main", "update_ready").value(), json(nullptr)) << c.name;
    EXPECT_FALSE(fs::exists(marker())) << c.name;
    EXPECT_FALSE(updates().installing) << c.name;
    EXPECT_EQ(snapshot(folder_.parent_path()), before) << c.name;
  }
  EXPECT_FALSE(loop_ended());
}

TEST_F(UpdateFlow, InstallUpdateAnswersNullAtOnceAndFindsNothingToInstall) {
  EXPECT_EQ(harness_.call("main", "install_update").value(), json(nullptr));
  // The thread it started finds nothing waiting and leaves the flag clear.
  EXPECT_TRUE(Harness::eventually([&] { return !updates().installing; }));
}

TEST_F(UpdateFlow, AtStartAStalledServerIsLoggedAndTheStartGoesOn) {
  // The marker's presence is what counts here; its text is empty.
  write_file(marker(), "");
  server_.manifest_mode = UpdateServer::Mode::stall;
  ::testing::internal::CaptureStderr();
  auto began = std::chrono::steady_clock::now();
  updater::background_start(app());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  EXPECT_TRUE(log.starts_with("[update] at start: couldn't reach the update server: ")) << log;
  EXPECT_TRUE(fs::exists(marker()));  // the next start tries again

  // Nothing newer: the marker goes and nothing is installed.
  server_.manifest_mode = UpdateServer::Mode::normal;
  offer("0.1.0");
  updater::background_start(app());
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(read_file(folder_ / "version"), "0.1.0\n");
}

TEST_F(UpdateFlow, AtStartAPendingUpdateIsInstalledBeforeAnythingElse) {
  write_file(marker(), "0.2.0");
  offer("0.2.0");
  std::thread([app = app()] { updater::background_start(app); }).detach();
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(harness_.stop(), fw::kRestartExitCode);
  EXPECT_EQ(read_file(folder_ / "version"), "0.2.0\n");
}

TEST_F(UpdateFlow, TheLoopChecksAfterThreeMinutesThenSixHoursAfterEachCheckBegan) {
  FakeClock clock;
  std::vector<std::chrono::seconds> checks;
  server_.on_manifest = [&] {
    // Noted before the clock is moved, so the list holds the times at which checks began.
    checks.push_back(clock.at());
    // The first check takes 100 s: the schedule runs from its start.
    if (checks.size() == 1) clock.elapsed = clock.elapsed.load() + 100s;
  };
  server_.manifest_mode = UpdateServer::Mode::not_found;  // failures keep the schedule too
  ::testing::internal::CaptureStderr();
  // The second check is due at 180 + 21,600 = 21,780 s. Passes after the first fall at 340 + 60k:
  // k = 357 gives 21,760, too early, and k = 358 gives 21,820. The run ends at 24,280 s, before a
  // third is due.
  updater::update_loop(app(), clock, 400);
  std::string log = ::testing::internal::GetCapturedStderr();
  // Passes at 180, 340, 400, ... 60 s apart after the first check's 100 s.
  EXPECT_EQ(checks, (std::vector<std::chrono::seconds>{180s, 21'820s}));
  EXPECT_TRUE(log.starts_with("[update] the update server answered 404 Not Found")) << log;
  EXPECT_EQ(clock.at(), 180s + 100s + 400 * 60s);
}

std::pair<std::string, std::string> ready_notice(const std::string& version) {
  return {"Corvane update ready",
          "Corvane " + version +
              " installs by itself when Corvane isn't in use. To update now, click Update at the "
              "top of Corvane."};
}

TEST_F(UpdateFlow, WhileTheWindowIsVisibleTheLoopAnnouncesEachVersionOnceAndNeverInstalls) {
  offer("0.2.0");
  FakeClock clock;
  // The second check (six hours on) finds the same version, the third a new one.
  server_.on_manifest = [&] {
    // The count includes the current request and the offer precedes its answer, so the third check
    // itself finds 0.3.0.
    if (server_.manifest_hits == 3) offer("0.3.0");
  };
  // Six hours are 360 passes of 60 s, so checks fall in passes 1, 361 and 721. Pass 722 meets a
  // version that has already been announced.
  updater::update_loop(app(), clock, 2 * 360 + 2);
  EXPECT_EQ(server_.manifest_hits, 3);
  EXPECT_EQ(notices(), (std::vector<Notice>{ready_notice("0.2.0"), ready_notice("0.3.0")}));
  EXPECT_EQ(harness_.call("main", "update_ready").value(), json("0.3.0"));
  EXPECT_EQ(read_file(folder_ / "version"), "0.1.0\n");
  EXPECT_FALSE(loop_ended());
}

class HiddenUpdateFlow : public UpdateFlow {
 protected:
  HiddenUpdateFlow() : UpdateFlow({"corvane", "--hidden"}) {}
};

TEST_F(HiddenUpdateFlow, AWindowThatCannotAnswerCountsAsInUse) {
  // Requests to the window now fail, so the loop can't learn whether it is in use and must not
  // install, though the application was started hidden.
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
  // Ten passes are an upper limit; the install in the fourth ends the run. The clock is shared by
  // reference with this thread, which is why its time is atomic.
  std::thread([&, app = app()] { updater::update_loop(app, clock, 10); }).detach();
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(agent.asked, 4);
  EXPECT_EQ(clock.at(), 180s + 3 * 60s);  // installed in the fourth pass
  EXPECT_EQ(read_file(folder_ / "version"), "0.2.0\n");
  // A single notice, though three passes found the agent busy.
  EXPECT_EQ(notices(), (std::vector<Notice>{ready_notice("0.2.0")}));
}

TEST_F(HiddenUpdateFlow, TheLoopInstallsWhileHiddenAndIdle) {
  offer("0.2.0");
  FakeClock clock;
  // No FakeAgent runs here, so an agent that doesn't answer must not hold up the install.
  std::thread([&, app = app()] { updater::update_loop(app, clock, 3); }).detach();
  ASSERT_TRUE(Harness::eventually([&] { return loop_ended(); }));
  EXPECT_EQ(harness_.stop(), fw::kRestartExitCode);
  EXPECT_EQ(read_file(folder_ / "version"), "0.2.0\n");
  // The wait before the first pass is 180 s; a second pass would have added 60 s.
  EXPECT_EQ(clock.at(), 180s);  // installed in the first pass
}

}  // namespace
}  // namespace corvane
