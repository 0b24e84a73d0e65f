// Self-update of the real program: a marked installation in a temporary folder
// against the devworld update server, which signs with the devworld key that
// the dev profile trusts.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "harness.hpp"

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? slurp(e.path()) : "/";
  return out;
}

bool port_answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// devworld/server.mjs with its packages in `updates`.
class Devworld {
 public:
  explicit Devworld(const fs::path& updates)
      : child_({"node", std::string(CORVANE_E2E_DEVWORLD) + "/server.mjs"},
               updates.parent_path() / "devworld.log", {"DEVWORLD_UPDATES=" + updates.string()}) {}
  bool ready() {
    return child_.started() && eventually([] { return port_answers(18404); }, 10s);
  }

 private:
  Child child_;
};

class UpdateE2E : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(CORVANE_E2E_PAGES, CORVANE_E2E_DIST);
    ASSERT_TRUE(server_->listen(1420)) << "port 1420 is taken";
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    server_->reset();
    root_ = fs::path(mkdtemp(root_template_));
    // The installation as the packaging leaves it: the program, its version
    // and the marker beside it.
    fs::create_directories(folder());
    fs::copy_file(program_under_test(), folder() / "corvane");
    put(folder() / "version", "0.1.0\n");
    put(folder() / "corvane-installation", "");
    // The release 0.2.0: the same program with a file of its own.
    fs::path release = root_ / "pkg" / "corvane-0.2.0";
    fs::create_directories(release);
    fs::copy_file(program_under_test(), release / "corvane");
    put(release / "version", "0.2.0\n");
    put(release / "released-0.2.0", "new");
    fs::create_directories(updates());
    run_command("tar czf '" + (updates() / "corvane-0.2.0.tar.gz").string() + "' -C '" +
                (root_ / "pkg").string() + "' corvane-0.2.0");
    ASSERT_TRUE(fs::exists(updates() / "corvane-0.2.0.tar.gz"));
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder() const { return root_ / "opt" / "corvane"; }
  fs::path updates() const { return root_ / "updates"; }

  // A start that finds the pending marker checks and installs first.
  std::shared_ptr<Home> home_with_pending_update() {
    auto home = std::make_shared<Home>();
    put(home->path() / "config" / "com.corvane.desktop" / "update-pending", "0.2.0");
    return home;
  }

  static TestServer* server_;
  char root_template_[32] = "/tmp/corvane-update-XXXXXX";
  fs::path root_;
};

TestServer* UpdateE2E::server_ = nullptr;

TEST_F(UpdateE2E, APendingUpdateInstallsAtStartAndTheProgramComesBackFromTheNewRelease) {
  Devworld devworld(updates());
  ASSERT_TRUE(devworld.ready());
  auto home = home_with_pending_update();
  Program app(folder() / "corvane", {}, home);

  ASSERT_TRUE(eventually([&] { return fs::exists(folder() / "released-0.2.0"); }, 60s))
      << app.stderr_text();
  EXPECT_EQ(slurp(folder() / "version"), "0.2.0\n");
  EXPECT_TRUE(fs::exists(folder() / "corvane-installation"));
  // The restarted program is the new release: once it runs it drops the old
  // one that the install kept, and shows its window.
  EXPECT_TRUE(eventually([&] { return !fs::exists(root_ / "opt" / ".corvane.previous"); }, 60s))
      << app.stderr_text();
  EXPECT_TRUE(shown_window(30s)) << app.stderr_text();
  EXPECT_TRUE(app.running());
  // The same process now runs the installed file, not the old one moved aside.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app.pid()) + "/exe"), folder() / "corvane");
  EXPECT_FALSE(fs::exists(home->path() / "config" / "com.corvane.desktop" / "update-pending"));
  EXPECT_EQ(app.stderr_text().find("[update]"), std::string::npos) << app.stderr_text();
}

TEST_F(UpdateE2E, ATamperedPackageLeavesTheInstallationByteForByteAsItWas) {
  put(updates() / "flip-byte", "");
  Devworld devworld(updates());
  ASSERT_TRUE(devworld.ready());
  auto before = snapshot(root_ / "opt");
  auto home = home_with_pending_update();
  Program app(folder() / "corvane", {}, home);

  ASSERT_TRUE(eventually(
      [&] { return app.stderr_text().find("[update] at start: ") != std::string::npos; }, 60s))
      << app.stderr_text();
  EXPECT_NE(app.stderr_text().find("[update] at start: the package's signature is not valid"),
            std::string::npos)
      << app.stderr_text();
  EXPECT_TRUE(shown_window(30s));
  EXPECT_TRUE(app.running());
  EXPECT_EQ(snapshot(root_ / "opt"), before);
  // The next start tries again.
  EXPECT_TRUE(fs::exists(home->path() / "config" / "com.corvane.desktop" / "update-pending"));
}

TEST_F(UpdateE2E, TheUpdateTheTrayCheckFoundInstallsFromTheShellPagesCommand) {
  Devworld devworld(updates());
  ASSERT_TRUE(devworld.ready());
  // The driving page stands in for the shell page and sends what its Update
  // button sends.
  server_->set_root("/e2e/drive.html");
  server_->new_driver();
  Program app(folder() / "corvane");
  ASSERT_TRUE(shown_window()) << app.stderr_text();
  auto drive = [&](const std::string& command) {
    return server_->drive({{"command", command}, {"args", nlohmann::json::object()}})
        .value_or(nlohmann::json{{"ok", false}});
  };
  EXPECT_EQ(drive("update_ready"), (nlohmann::json{{"ok", true}, {"value", nullptr}}));

  // "Check for updates" downloads 0.2.0, then its dialog waits for the user.
  ASSERT_TRUE(eventually([&] { return click_tray_item(app, 2); }, 15s)) << app.stderr_text();
  ASSERT_TRUE(eventually([&] { return drive("update_ready")["value"] == "0.2.0"; }, 30s))
      << app.stderr_text();
  EXPECT_TRUE(eventually([] { return !visible_windows("Update Corvane").empty(); }, 10s));

  EXPECT_EQ(drive("install_update"), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(eventually([&] { return fs::exists(folder() / "released-0.2.0"); }, 60s))
      << app.stderr_text();
  EXPECT_TRUE(eventually([&] { return !fs::exists(root_ / "opt" / ".corvane.previous"); }, 60s))
      << app.stderr_text();
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app.pid()) + "/exe"), folder() / "corvane");
  EXPECT_TRUE(shown_window(30s)) << app.stderr_text();
  EXPECT_TRUE(app.running());
}

TEST_F(UpdateE2E, TheTrayCheckSaysUpToDateWhenTheServerOffersTheRunningVersion) {
  fs::remove(updates() / "corvane-0.2.0.tar.gz");  // devworld then offers 0.1.0
  Devworld devworld(updates());
  ASSERT_TRUE(devworld.ready());
  PrivateBus bus(root_);
  ASSERT_TRUE(bus.up());
  fs::path calls = root_ / "calls.jsonl";
  Child notices({"/usr/bin/python3", CORVANE_E2E_FAKE_NOTIFICATIONS, calls.string()},
                root_ / "notices.log");
  ASSERT_TRUE(eventually([&] { return notices.output().find("ready") != std::string::npos; }, 10s));
  Program app(folder() / "corvane");
  ASSERT_TRUE(shown_window()) << app.stderr_text();

  // The tray menu's second item, "Check for updates", as the tray host sends it.
  ASSERT_TRUE(eventually([&] { return click_tray_item(app, 2); }, 15s)) << app.stderr_text();
  auto up_to_date = [&] {
    std::istringstream in(slurp(calls));
    for (std::string line; std::getline(in, line);) {
      auto call = nlohmann::json::parse(line, nullptr, false);
      if (call.is_object() && call["method"] == "Notify" &&
          call["summary"] == "Corvane is up to date" &&
          call["body"] == "You have the newest version, 0.1.0.")
        return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually(up_to_date, 15s)) << slurp(calls) << app.stderr_text();
  EXPECT_EQ(slurp(folder() / "version"), "0.1.0\n");
}

}  // namespace
}  // namespace e2e
