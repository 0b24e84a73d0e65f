#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvane::testing {

// A cpp-httplib server on a free loopback port, on its own thread, stopped
// when this goes. Handlers that stall should wait for `release`.
class LocalHttp {
 public:
  // `port` 0: any free port. A fixed port needs a private network namespace.
  explicit LocalHttp(std::function<void(httplib::Server&)> routes, int port = 0) {
    routes(server_);
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
      port_ = port;
    } else {
      throw std::runtime_error("port " + std::to_string(port) + " is taken");
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be lost.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~LocalHttp() {
    release = true;
    server_.stop();
    thread_.join();
  }
  LocalHttp(const LocalHttp&) = delete;
  LocalHttp& operator=(const LocalHttp&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  std::atomic<int> hits{0};
  std::atomic<bool> release{false};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace corvane::testing
