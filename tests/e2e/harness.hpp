#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// The development address and the other loopback origins the pages use. One
// server answers on all of them, on IPv4 and IPv6 loopback alike, since
// "localhost" may resolve to either.
class TestServer {
 public:
  TestServer(std::filesystem::path pages, std::filesystem::path dist);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Listens on 127.0.0.1 and ::1 at `port`; false when the port is taken.
  bool listen(int port);
  // What "/" answers: a redirect to `path`, or the built shell page when empty.
  void set_root(std::string path);
  // What "/" answers on `port` in particular (a module site's address).
  void set_port_root(int port, std::string path);
  // Serves a devworld site on `port` as devworld/server.mjs does (its folder,
  // and the shared folder beside it under /shared/), with its page tinted
  // `background` so screenshots tell the sites apart, and watched by
  // observe.js, which reports what the page shows under the name `name`.
  void serve_site(int port, std::string name, std::filesystem::path folder, std::string background);
  // How many times the page (index.html) of the site on `port` was served.
  int site_loads(int port);
  // The body of the first report called `name` (pages POST /report), waiting
  // up to `timeout`.
  std::optional<nlohmann::json> wait_report(const std::string& name,
                                            std::chrono::milliseconds timeout = 15s);
  // The first report called `name` for which `match` holds.
  std::optional<nlohmann::json> wait_report(const std::string& name,
                                            const std::function<bool(const nlohmann::json&)>& match,
                                            std::chrono::milliseconds timeout = 15s);
  // The last report called `name` to arrive, for failure messages.
  std::optional<nlohmann::json> last_report(const std::string& name);
  void clear_reports();
  // Calls go from now on only to a driving page that loads after this one,
  // never to a page of a program that has ended while it waited for one.
  void new_driver();
  // Hands `call` to the driving page (drive.html polls /drive/next) and waits
  // for its outcome: {"ok": true, "value": ...} or {"ok": false, "error": ...}.
  std::optional<nlohmann::json> drive(nlohmann::json call, std::chrono::milliseconds timeout = 20s);
  // Forgets roots, sites, reports and calls: what one test set up.
  void reset();

 private:
  struct Listener;
  struct Site {
    std::string name;
    std::filesystem::path folder;
    std::string background;
    int loads = 0;
  };
  std::filesystem::path pages_;
  std::filesystem::path dist_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string root_;
  std::map<int, std::string> port_roots_;
  std::map<int, Site> sites_;
  std::multimap<std::string, nlohmann::json> reports_;
  bool driver_wanted_ = false;
  std::string driver_;
  int next_call_ = 0;
  std::deque<nlohmann::json> calls_;
  std::map<int, nlohmann::json> answers_;
  std::vector<std::unique_ptr<Listener>> listeners_;
};

// A private HOME with the XDG folders in it, removed when the last owner goes;
// shared by two starts of the program to prove what the first one kept.
class Home {
 public:
  Home();
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Where the program keeps its settings.
  std::filesystem::path settings_file() const;

 private:
  std::filesystem::path path_;
};

// The program under test, started with HOME and XDG folders of its own (a
// fresh Home unless one is given) and ended (SIGTERM, then SIGKILL) when this
// goes.
class Program {
 public:
  Program(const std::filesystem::path& executable, std::vector<std::string> args = {},
          std::shared_ptr<Home> home = nullptr);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool running();
  std::string stderr_text() const;
  // The process id it was started with.
  pid_t pid() const { return spawned_; }
  // Waits for the program to end: its exit code (128 + the signal when a
  // signal ended it), or none while it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  const std::shared_ptr<Home>& home() const { return home_; }

 private:
  std::shared_ptr<Home> home_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  pid_t spawned_ = -1;
  std::optional<int> exit_code_;
};

// The program built with the dev profile, or CORVANE_E2E_PROGRAM.
std::filesystem::path program_under_test();

// What the X server shows.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
// Mapped top-level windows named exactly `title`.
std::vector<unsigned long> visible_windows(const std::string& title);
// Mapped windows of the program's class, named or not (menus are unnamed).
std::vector<unsigned long> visible_class_windows(const std::string& window_class);
std::optional<Geometry> geometry(unsigned long window);
// Waits until `probe` answers true or `timeout` passes.
bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds timeout);
// The main window ("Corvane") once it is on screen.
std::optional<Geometry> shown_window(std::chrono::milliseconds timeout = 15s);

// One capture of the whole screen.
class Screenshot {
 public:
  static std::optional<Screenshot> take();
  // The colour "#rrggbb" at (x, y), or "outside".
  std::string pixel(int x, int y) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<unsigned char> rgb_;
};
// The colour "#rrggbb" at (x, y) of a screenshot of the whole screen.
std::optional<std::string> screen_pixel(int x, int y);

std::string run_command(const std::string& command);

// A method call on the session bus through gdbus: its printed answer, or the
// error text.
std::string gdbus(const std::string& dest, const std::string& path, const std::string& method,
                  const std::string& args = "");
// The program's StatusNotifierItem bus name.
std::string item_name(const Program& app);
// A click on tray menu item `id`, as a tray host sends it; true once the
// program has taken it.
bool click_tray_item(const Program& app, int id);

// The whole file, or "" when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// A helper process (found on PATH) with extra environment entries and its
// output in a file; ended (SIGTERM, then SIGKILL) when this goes.
class Child {
 public:
  Child(std::vector<std::string> argv, std::filesystem::path output,
        std::vector<std::string> env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::string output() const { return read_text(output_); }
  bool started() const { return pid_ > 0; }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

// A session bus of the test's own (a server left by another test must not
// answer), used by the program and every helper started while this lives.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  bool up() const { return address_.starts_with("unix:"); }

 private:
  Child daemon_;
  std::string address_;
  std::optional<std::string> old_;
};

// The base of a suite that drives the program from the driving page: one
// TestServer for the whole suite in `server_` (suites run one after another,
// so they share the pointer).
class ServerSuite : public testing::Test {
 protected:
  // A server listening on each of `ports` (a fatal failure when one is taken).
  static void open_server(std::initializer_list<int> ports);
  static void close_server();
  // The program, whose driving page is the one that gets the calls.
  static Program start(std::shared_ptr<Home> home = nullptr);
  // A command run by the driving page, or an expression evaluated there:
  // the outcome, {"ok": true, "value": ...} or {"ok": false, "error": ...}.
  static nlohmann::json invoke(const std::string& command,
                               nlohmann::json args = nlohmann::json::object());
  static nlohmann::json evaluate(const std::string& expression);

  static TestServer* server_;
};

// A suite whose server listens on `Ports` (the development port among them).
template <int... Ports>
class DrivenSuite : public ServerSuite {
 protected:
  static void SetUpTestSuite() { open_server({Ports...}); }
  static void TearDownTestSuite() { close_server(); }
};

}  // namespace e2e
