#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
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
  // The body of the first report called `name` (pages POST /report), waiting
  // up to `timeout`.
  std::optional<nlohmann::json> wait_report(const std::string& name,
                                            std::chrono::milliseconds timeout = 15s);
  void clear_reports();

 private:
  struct Listener;
  std::filesystem::path pages_;
  std::filesystem::path dist_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string root_;
  std::map<int, std::string> port_roots_;
  std::multimap<std::string, nlohmann::json> reports_;
  std::vector<std::unique_ptr<Listener>> listeners_;
};

// The program under test, started with fresh HOME and XDG folders of its own
// and ended (SIGTERM, then SIGKILL) when this goes.
class Program {
 public:
  Program(const std::filesystem::path& executable, std::vector<std::string> args = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool running();
  std::string stderr_text() const;

 private:
  std::filesystem::path home_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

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
// The colour "#rrggbb" at (x, y) of a screenshot of the whole screen.
std::optional<std::string> screen_pixel(int x, int y);

std::string run_command(const std::string& command);

}  // namespace e2e
