// The tray icon on the session bus as a desktop's tray host sees it, closing
// to the tray and quitting from it, and a download from a module page. A
// StatusNotifierWatcher stand-in (sni_watcher.py) records the icon's
// registration; the test then talks to the icon with gdbus.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "harness.hpp"

// Runs the real program and watches it from outside, through D-Bus calls, the visible windows, its
// standard error, its exit code and the files it leaves. The tray tests differ in what is on the
// bus before the program starts: a watcher with a host, a watcher without one, or no watcher. That
// choice decides whether closing the window hides it. Outcomes that must happen are polled with a
// time limit, while outcomes that must not happen get a fixed pause before the check. The fixture
// gives each test a fresh scratch folder for watcher records and a reset page server.
extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kViewerPort = 18403;

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The watcher stand-in, ended when this goes.
class Watcher {
 public:
  // Blocks for up to 10 s until a ".ready" file appears beside the record. A timeout is only
  // stored, so a test must check ready() itself. Each watcher needs a record path of its own,
  // because a ".ready" file left by an earlier one would end the wait at once.
  explicit Watcher(fs::path record, bool host = true) : record_(std::move(record)) {
    std::vector<std::string> args{"/usr/bin/python3", CORVANE_E2E_SNI_WATCHER, record_.string()};
    if (!host) args.push_back("--no-host");
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change or go away before the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The pid is unspecified after a failed spawn; -1 tells the destructor that there is no child.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ready_ = eventually([&] { return fs::exists(record_.string() + ".ready"); }, 10s);
  }
  // The guard matters because kill with -1 would signal every process the user may signal. Waiting
  // for the child also means it has really ended, and left the bus, before a test starts the next
  // watcher.
  ~Watcher() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and wait for the same pid a second time.
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  bool ready() const { return ready_; }
  std::string registrations() const { return read_text(record_); }

 private:
  fs::path record_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Returns gdbus's printed reply unparsed, so comparisons must include the tuple, the variant
// brackets and the newline, as in "(<'main'>,)\n".
std::string item_property(const Program& app, const std::string& name) {
  return gdbus(item_name(app), "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
               "org.kde.StatusNotifierItem " + name);
}

// Returns without waiting for the windows to react; callers poll or pause afterwards.
void close_main_window() {
  for (unsigned long id : visible_windows("Corvane"))
    run_command(std::string(CORVANE_E2E_CLOSE_WINDOW) + " " + std::to_string(id));
}

class Tray : public DrivenSuite<1420, kViewerPort> {
 protected:
  void SetUp() override {
    server_->reset();
    server_->set_root("/e2e/drive.html");
    server_->serve_site(kViewerPort, "viewer", fs::path(CORVANE_E2E_DEVWORLD) / "viewer",
                        "#8b2e5a");
    // mkdtemp fills in the X characters in place, so the template has to be a writable array.
    char dir_template[] = "/tmp/corvane-tray-XXXXXX";
    dir_ = mkdtemp(dir_template);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
};

TEST_F(Tray, TheIconRegistersShowsTheWindowAgainAndQuitsFromItsMenu) {
  auto watcher = std::make_unique<Watcher>(dir_ / "first");
  ASSERT_TRUE(watcher->ready());
  Program app(program_under_test());
  ASSERT_TRUE(shown_window()) << app.stderr_text();
  const std::string name = item_name(app);
  // The space before and the newline after make the whole name match, not a longer name that
  // contains it.
  ASSERT_TRUE(eventually(
      [&] { return watcher->registrations().find(" " + name + "\n") != std::string::npos; }, 15s))
      << watcher->registrations() << app.stderr_text();

  EXPECT_NE(item_property(app, "ToolTip").find("'Corvane'"), std::string::npos);
  EXPECT_EQ(item_property(app, "ItemIsMenu"), "(<false>,)\n");
  EXPECT_EQ(item_property(app, "Menu"), "(<objectpath '/MenuBar'>,)\n");
  EXPECT_EQ(item_property(app, "Id"), "(<'main'>,)\n");
  EXPECT_EQ(item_property(app, "Status"), "(<'Active'>,)\n");
  // The 128-pixel icon, its first pixel's alpha first.
  EXPECT_NE(item_property(app, "IconPixmap").find("[(128, 128, [byte 0x"), std::string::npos);

  std::string layout = gdbus(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0 -1 \"[]\"");
  // Positions in the reply stand for menu order: if they ascend, the three items come in the order
  // listed.
  std::vector<size_t> at;
  for (const char* label : {"'Show Corvane'", "'Check for updates'", "'Quit Corvane'"}) {
    at.push_back(layout.find(label));
    EXPECT_NE(at.back(), std::string::npos) << label << " in " << layout;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << layout;
  EXPECT_NE(
      gdbus(name, "/MenuBar", "com.canonical.dbusmenu.GetGroupProperties", "\"[3]\" \"['label']\"")
          .find("(3, {'label': <'Quit Corvane'>})"),
      std::string::npos);
  EXPECT_EQ(gdbus(name, "/MenuBar", "com.canonical.dbusmenu.AboutToShow", "0"), "(false,)\n");

  // Closing hides the window and leaves the marker; the left click (Activate)
  // brings it back.
  close_main_window();
  // The window has to be gone first, or the later check could pass on a window that never closed.
  ASSERT_TRUE(eventually([] { return visible_windows("Corvane").empty(); }, 10s))
      << app.stderr_text();
  EXPECT_EQ(
      read_text(app.home()->path() / "config" / "com.corvane.desktop" / "closed-to-tray-once"),
      "1");
  EXPECT_TRUE(app.running());
  gdbus(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0");
  EXPECT_TRUE(shown_window(10s)) << app.stderr_text();

  // A watcher that starts again gets the icon registered again.
  watcher.reset();
  // A new record file, so a match can only come from a registration made with this second watcher.
  Watcher second(dir_ / "second");
  ASSERT_TRUE(second.ready());
  EXPECT_TRUE(eventually(
      [&] { return second.registrations().find(" " + name + "\n") != std::string::npos; }, 15s))
      << app.stderr_text();

  // The menu's quit item: the program ends with code 0.
  click_tray_item(app, 3);
  EXPECT_EQ(app.wait_exit(15s), 0) << app.stderr_text();
}

TEST_F(Tray, WithoutATrayHostClosingLeavesTheWindowReachable) {
  Watcher watcher(dir_ / "record", /*host=*/false);
  ASSERT_TRUE(watcher.ready());
  Program app(program_under_test());
  ASSERT_TRUE(shown_window()) << app.stderr_text();
  ASSERT_TRUE(eventually([&] { return !watcher.registrations().empty(); }, 15s));
  // The close must come after the program has noticed that no host exists, since that decides what
  // closing does.
  ASSERT_TRUE(eventually(
      [&] {
        return app.stderr_text().find("[tray] no tray host is registered") != std::string::npos;
      },
      10s))
      << app.stderr_text();

  close_main_window();
  // Staying visible gives nothing to poll for, so this leaves time for a wrong hide to show.
  std::this_thread::sleep_for(1500ms);
  // Minimised, not hidden: with no window manager here it stays mapped.
  EXPECT_FALSE(visible_windows("Corvane").empty());
  EXPECT_TRUE(app.running());
  EXPECT_FALSE(
      fs::exists(app.home()->path() / "config" / "com.corvane.desktop" / "closed-to-tray-once"));
}

TEST_F(Tray, WithoutAWatcherTheProgramRunsAndSaysSoOnce) {
  Program app(program_under_test());
  ASSERT_TRUE(shown_window()) << app.stderr_text();
  ASSERT_TRUE(eventually(
      [&] {
        return app.stderr_text().find("[tray] no StatusNotifierWatcher") != std::string::npos;
      },
      10s))
      << app.stderr_text();
  close_main_window();
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(visible_windows("Corvane").empty());
  EXPECT_TRUE(app.running());
  // Counted after the close, so a repeat of the message caused by closing would be caught as well.
  EXPECT_EQ(count(app.stderr_text(), "[tray] no StatusNotifierWatcher"), 1u) << app.stderr_text();
  // The system's request to end (SIGTERM) is a quit: code 0.
  kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait_exit(15s), 0) << app.stderr_text();
}

TEST_F(Tray, ADownloadFromAModulePageTakesTheServersNameBesideAnExistingFile) {
  auto home = std::make_shared<Home>();
  fs::path downloads = home->path() / "Downloads";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // program starts.
  std::ofstream(downloads / "report.bin") << "mine";
  Program app = start(home);
  ASSERT_EQ(invoke("open_module", {{"module", "viewer"}, {"top", 44}})["ok"], true)
      << app.stderr_text();
  // The page must have loaded and reported before it is sent to another address.
  ASSERT_TRUE(server_->wait_report("viewer", 15s)) << app.stderr_text();
  // The viewer page starts a download when its address asks for one.
  ASSERT_EQ(invoke("module_go", {{"module", "viewer"}, {"path", "/?download=report.bin"}})["ok"],
            true);

  // "report.bin" is taken, so the number goes before the extension and the user's own file keeps
  // its content.
  fs::path saved = downloads / "report (1).bin";
  EXPECT_TRUE(eventually([&] { return read_text(saved) == "downloaded report.bin\n"; }, 20s))
      << app.stderr_text();
  EXPECT_EQ(read_text(downloads / "report.bin"), "mine");
}

}  // namespace
}  // namespace e2e
