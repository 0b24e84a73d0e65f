#include "harness.hpp"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using nlohmann::json;

struct TestServer::Listener {
  httplib::Server server;
  std::thread thread;
  ~Listener() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
};

namespace {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string mime(const fs::path& path) {
  auto ext = path.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

// Serves a file below `base`, never outside it.
void serve_file(const fs::path& base, const std::string& relative, httplib::Response& res) {
  if (relative.find("..") != std::string::npos) {
    res.status = 404;
    return;
  }
  auto body = read_file(base / relative);
  if (!body) {
    res.status = 404;
    return;
  }
  res.set_header("Cache-Control", "no-store");
  res.set_content(*body, mime(relative).c_str());
}

}  // namespace

TestServer::TestServer(fs::path pages, fs::path dist)
    : pages_(std::move(pages)), dist_(std::move(dist)) {}

TestServer::~TestServer() {
  listeners_.clear();
}

bool TestServer::listen(int port) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto l = std::make_unique<Listener>();
    auto& s = l->server;
    s.Get("/", [this, port](const httplib::Request&, httplib::Response& res) {
      std::string root;
      {
        std::lock_guard g(mutex_);
        auto it = port_roots_.find(port);
        root = it != port_roots_.end() ? it->second : root_;
      }
      if (root.empty()) return serve_file(dist_, "index.html", res);
      res.set_redirect(root);
    });
    s.Get(R"(/e2e/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      serve_file(pages_, req.matches[1], res);
    });
    s.Get(R"(/assets/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      serve_file(dist_ / "assets", req.matches[1], res);
    });
    s.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      json body = json::parse(req.body, nullptr, false);
      if (body.is_object() && body.contains("name") && body["name"].is_string()) {
        std::lock_guard g(mutex_);
        reports_.emplace(body["name"].get<std::string>(), body.value("data", json()));
      }
      cv_.notify_all();
      res.status = 204;
    });
    // Earlier runs leave connections in TIME-WAIT on these ports.
    s.set_socket_options([](int sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    });
    if (!s.bind_to_port(host, port)) return false;
    l->thread = std::thread([&s] { s.listen_after_bind(); });
    listeners_.push_back(std::move(l));
  }
  return true;
}

void TestServer::set_root(std::string path) {
  std::lock_guard g(mutex_);
  root_ = std::move(path);
}

std::optional<json> TestServer::wait_report(const std::string& name,
                                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return reports_.contains(name); })) return std::nullopt;
  return reports_.find(name)->second;
}

void TestServer::set_port_root(int port, std::string path) {
  std::lock_guard g(mutex_);
  port_roots_[port] = std::move(path);
}

void TestServer::clear_reports() {
  std::lock_guard g(mutex_);
  reports_.clear();
}

Program::Program(const fs::path& executable, std::vector<std::string> args) {
  char dir_template[] = "/tmp/corvane-e2e-XXXXXX";
  home_ = mkdtemp(dir_template);
  log_ = home_ / "stderr.log";
  for (const char* sub : {"data", "config", "cache", "Downloads"})
    fs::create_directories(home_ / sub);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=") ||
        entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("XDG_CACHE_HOME="))
      continue;
    env_text.emplace_back(entry);
  }
  env_text.push_back("HOME=" + home_.string());
  env_text.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
  env_text.push_back("XDG_CACHE_HOME=" + (home_ / "cache").string());
  env_text.push_back("NO_AT_BRIDGE=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text{executable.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 30; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::error_code ec;
  fs::remove_all(home_, ec);
}

bool Program::running() {
  return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::string Program::stderr_text() const {
  return read_file(log_).value_or("");
}

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

namespace {

std::vector<unsigned long> ids(const std::string& text) {
  std::vector<unsigned long> out;
  std::istringstream in(text);
  unsigned long id;
  while (in >> id) out.push_back(id);
  return out;
}

}  // namespace

std::vector<unsigned long> visible_windows(const std::string& title) {
  return ids(run_command("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
}

std::vector<unsigned long> visible_class_windows(const std::string& window_class) {
  return ids(
      run_command("xdotool search --onlyvisible --class '" + window_class + "' 2>/dev/null"));
}

std::optional<Geometry> geometry(unsigned long window) {
  std::string text = run_command("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
  Geometry g;
  bool any = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto value = [&](const char* label, int& into) {
      auto at = line.find(label);
      if (at == std::string::npos) return;
      into = std::stoi(line.substr(at + std::strlen(label)));
      any = true;
    };
    value("Absolute upper-left X:", g.x);
    value("Absolute upper-left Y:", g.y);
    value("Width:", g.width);
    value("Height:", g.height);
  }
  if (!any) return std::nullopt;
  return g;
}

bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (probe()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::optional<std::string> screen_pixel(int x, int y) {
  std::string shot = (fs::temp_directory_path() / "corvane-e2e-shot.png").string();
  run_command("import -window root " + shot + " 2>/dev/null");
  std::string text = run_command("convert " + shot + " -format '%[hex:p{" + std::to_string(x) +
                                 "," + std::to_string(y) + "}]' info: 2>/dev/null");
  if (text.size() < 6) return std::nullopt;
  std::string hex = text.substr(0, 6);
  for (auto& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "#" + hex;
}

}  // namespace e2e
