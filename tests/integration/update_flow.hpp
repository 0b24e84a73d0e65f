// The self-update's integration fixture: the real application on the headless
// backend, an installation of 0.1.0 in a temporary folder, a local update
// server with switches, a stand-in for the agent's busy query, and key pairs
// of the real minisign tool.
#pragma once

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

namespace corvane::update_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::Harness;
using corvane::testing::read_file;
using corvane::testing::write_file;
using nlohmann::json;

// The update server: a manifest at /latest.json naming /corvane.tar.gz, with
// switches for the ways a real one fails.
class UpdateServer {
 public:
  enum class Mode { normal, stall, endless, redirect_to_file, not_found };

  // Routes are set before the port is bound and the listener starts. Waiting for is_running() lets
  // a fixture built on this server send requests at once, and means that stop() in the destructor
  // meets a running listener.
  UpdateServer() {
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      ++manifest_hits;
      // Runs after the hit is counted, before the body is made and without mutex_ held. So the
      // hook can tell which request it is in, and may call offer() to have this very answer carry
      // the new manifest.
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
    // Set before stop(), because a stalled or endless handler leaves its loop early only when it
    // sees this flag. Otherwise the join could wait up to 10 s for a stall.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Offers `version` with `package` and its minisign file.
  void offer(const std::string& version, std::string package, const std::string& minisig) {
    // The manifest carries the whole minisign file in base64 as its signature. Both strings change
    // under one lock, but a client fetches them in two requests, so an offer made between the two
    // pairs an old manifest with a new package.
    std::lock_guard g(mutex_);
    manifest_ = json{{"version", version},
                     {"pub_date", "2026-12-19T05:00:00Z"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", url("/corvane.tar.gz")},
                         {"signature", corvane::testing::encode_base64(minisig)}}}}}}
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
  void serve(Mode mode, httplib::Response& res, const std::function<std::string()>& body) {
    switch (mode) {
      case Mode::normal:
        res.set_content(body(), "application/octet-stream");
        return;
      case Mode::not_found:
        res.status = 404;
        return;
      case Mode::redirect_to_file:
        res.set_redirect("file:///etc/passwd");
        return;
      case Mode::stall:
        // Nothing arrives, not even the answer's head.
        for (int i = 0; i < 200 && !stopping_; ++i) std::this_thread::sleep_for(50ms);
        // Reached after 200 waits of 50 ms, that is 10 s, or sooner when the server is being
        // destroyed.
        res.status = 503;
        return;
      case Mode::endless:
        res.set_chunked_content_provider(
            "application/octet-stream", [this](size_t, httplib::DataSink& sink) {
              // At 64 KiB a chunk, 64 chunks make the 4 MiB that the fixture allows, so the next
              // one passes the limit. Returning false ends the answer.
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
      // The count falls only while work is set. With 3 answers the comparison sees 3, 2 and 1, so
      // three queries are busy and the fourth is idle.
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

// Two key pairs: the updater is given the public key of `ours`, so a package signed with `theirs`
// must be turned down.
class MinisignKeys {
 public:
  MinisignKeys() {
    fs::create_directories(root / "ours");
    fs::create_directories(root / "theirs");
    ours = std::make_unique<corvane::testing::MinisignKey>(root / "ours");
    theirs = std::make_unique<corvane::testing::MinisignKey>(root / "theirs");
  }
  ~MinisignKeys() { fs::remove_all(root); }
  fs::path root = fs::temp_directory_path() / ("update-keys-" + std::to_string(getpid()));
  std::unique_ptr<corvane::testing::MinisignKey> ours, theirs;
};

// Made at the first call and shared by the tests of one process, so the pairs are generated once
// and not for each test.
inline MinisignKeys& keys() {
  static MinisignKeys k;
  return k;
}

// Every entry below `root` with its content.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keyed by relative path, so two snapshots compare equal whatever order the folder was read in.
  // Folders are stored as "/", which makes an empty folder count too; permissions are not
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
  // Returns at once and only adds to the elapsed time, so hours of schedule pass in moments. Load
  // and store are two steps, so the loop and a test's hook must not move the clock at the same
  // moment.
  void sleep(std::chrono::seconds d) override { elapsed = elapsed.load() + d; }
  std::chrono::seconds at() const { return elapsed.load(); }
  const std::chrono::steady_clock::time_point start{};
  std::atomic<std::chrono::seconds> elapsed{0s};
};

// A test offers a package, triggers an update step and looks at the results through the helpers
// below. Members are built in declaration order: the folder path needs env_, and the application
// in harness_ comes last and is destroyed first.
class UpdateFlow : public ::testing::Test {
 protected:
  explicit UpdateFlow(std::vector<std::string> args = {"corvane"}) : harness_(std::move(args)) {
    // An installation of 0.1.0, marked as the packaging marks it.
    fs::create_directories(folder_ / "agent");
    write_file(folder_ / "corvane", "#!/bin/sh\necho old \"$@\"\n");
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
    // Short limits make a silent server fail well inside the 8 s that tests allow, while the
    // server itself would stall for 10 s.
    options.limits.low_speed_over = 1s;
    options.limits.connect_timeout = 2s;
    options.limits.max_package = size_t{4} << 20;
    updater::updater_plugin(app()).configure(options);
    harness_.backend().listen("main", "update-ready");
  }

  const fw::App& app() { return harness_.app(); }
  updater::Updates& updates() { return updater::updates_state(app()); }
  fs::path marker() const { return env_.config_dir() / "update-pending"; }

  // An empty package_version means the package is of the offered version. Giving another, such as
  // "0.1.5" under "0.2.0", makes a correctly signed package whose content contradicts the
  // manifest.
  void offer(const std::string& version, const std::string& package_version = "") {
    std::string package =
        corvane::testing::make_release(package_version.empty() ? version : package_version);
    server_.offer(version, package, keys().ours->sign_bytes(package, "timestamp:1"));
  }

  std::vector<json> update_events() {
    std::vector<json> out;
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

  // Copies the bytes under the lock, so the caller can compare them without holding it. Nothing
  // waiting gives nullopt, not an empty string.
  std::optional<std::string> waiting_bytes() {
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
      // Expected to replace the child by the installed program. If it returns, _exit skips the
      // destructors of statics, one of which would delete the key folder that the parent still
      // uses.
      fw::run_restart(app());
      _exit(99);
    }
    // The parent must drop its own write end, or read() would never report the end of the output.
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    close(out[0]);
    // Waits only after the pipe is drained, since a child blocked on a full pipe would never exit.
    waitpid(pid, nullptr, 0);
    return text;
  }

  // The loop has ended (the restart asked it to).
  bool loop_ended() {
    // post() refuses work once the loop is gone. The posted task is empty, so polling with it has
    // no effect.
    return !harness_.backend().post([] {});
  }

  corvane::testing::TempEnv env_;
  UpdateServer server_;
  fs::path folder_ = env_.root() / "opt" / "corvane";
  Harness harness_;
};

class HiddenUpdateFlow : public UpdateFlow {
 protected:
  HiddenUpdateFlow() : UpdateFlow({"corvane", "--hidden"}) {}
};

inline std::pair<std::string, std::string> ready_notice(const std::string& version) {
  return {"Corvane update ready",
          "Corvane " + version +
              " installs by itself when Corvane isn't in use. To update now, click Update at the "
              "top of Corvane."};
}

}  // namespace corvane::update_testing
