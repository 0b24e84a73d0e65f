#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace corvane::testing {

// A cpp-httplib server on a free loopback port, on its own thread, stopped
// when this goes. Handlers that stall should wait for `release`.
class LocalHttp {
 public:
  explicit LocalHttp(std::function<void(httplib::Server&)> routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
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
