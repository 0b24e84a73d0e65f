/*
 * Runs the real program against a local HTTP server and watches it from outside, through child
 * processes, D-Bus and X command line tools. A test's call is queued by drive(), fetched by the
 * driving page polling /drive/next, and its result, posted to /drive/answer, wakes the waiting
 * test. Server threads and the test thread share the queue, the reports and the site tables under
 * one mutex and one condition variable. new_driver() has to come before the program starts, as
 * ServerSuite::start does it. A child gets its environment when it is spawned, so a PrivateBus
 * must exist before the processes meant to use it.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  // Stopping comes first because it makes listen_after_bind() return, without which the join would
  // wait for good. There is no thread to join when binding the port failed.
  ~Listener() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
};

namespace {

// An empty file gives an empty string, so callers can tell it from a file that cannot be opened,
// which gives none.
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
  // Without this the web view could show a cached copy from an earlier load instead of asking the
  // server again.
  res.set_header("Cache-Control", "no-store");
  res.set_content(*body, mime(relative).c_str());
}

// The file a devworld site answers for `path`, as devworld/server.mjs finds
// it: /shared/ from the folder beside the site's, a folder's index.html, and
// the site's index.html for a path without an extension that names no file.
std::optional<fs::path> site_file(const fs::path& folder, const std::string& path) {
  if (path.find("..") != std::string::npos || path.empty() || path.front() != '/')
    return std::nullopt;
  bool shared = path.starts_with("/shared/");
  fs::path base = shared ? folder.parent_path() / "shared" : folder;
  // The slash after "shared" stays: "/shared/ui.js" becomes "/ui.js", the same form as a site's
  // own path, so the steps below treat both alike.
  std::string rest = shared ? path.substr(std::strlen("/shared")) : path;
  if (rest.ends_with("/")) rest += "index.html";
  fs::path file = base / rest.substr(1);
  // "/albums/3" names no file and has no extension, so it gets the site's page, while a missing
  // "/app.js" ends as none and a 404. The fallback is the site's own page even for a path under
  // /shared/.
  if (!fs::is_regular_file(file) && !file.has_extension()) file = folder / "index.html";
  if (!fs::is_regular_file(file)) return std::nullopt;
  return file;
}

// What the site's page gets besides its own: a tint and the observer.
std::string instrument(std::string page, const std::string& name, const std::string& background) {
  std::string added = "<style>html, body { background: " + background +
                      " !important; }</style><script src=\"/e2e/report.js\"></script>"
                      "<script src=\"/e2e/observe.js\" data-site=\"" +
                      name + "\"></script>";
  // Placed last in the head, the style follows the page's own head styles and the scripts are
  // there before the body is parsed. A page without a closing head tag gets them at its very
  // start.
  auto at = page.find("</head>");
  page.insert(at == std::string::npos ? 0 : at, added);
  return page;
}

}  // namespace

TestServer::TestServer(fs::path pages, fs::path dist)
    : pages_(std::move(pages)), dist_(std::move(dist)) {}

TestServer::~TestServer() {
  // The handlers use the mutex, the tables and the queue, so the server threads must end before
  // those members go. Doing it here keeps that true whatever order the members are declared in.
  listeners_.clear();
}

// Registers the same routes on one server for each loopback address. The server tries patterns in
// the order they were added, so the catch-all must stay last. The handlers hold answer_site by
// value because they outlive this call.
bool TestServer::listen(int port) {
  // Answers a request for the site on `port`; false when there is none.
  auto answer_site = [this](int site_port, const std::string& path, httplib::Response& res) {
    std::optional<Site> site;
    {
      // The site is copied so that the lock is not held while files are read from disk.
      std::lock_guard g(mutex_);
      if (auto it = sites_.find(site_port); it != sites_.end()) site = it->second;
    }
    if (!site) return false;
    if (path == "/favicon.ico") {
      res.status = 204;
      return true;
    }
    auto file = site_file(site->folder, path);
    if (!file) {
      res.status = 404;
      return true;
    }
    auto body = read_file(*file);
    if (!body) {
      res.status = 404;
      return true;
    }
    // Only the page itself is tinted, watched and counted, not its scripts or pictures. The site
    // is looked up again for the count because reset() or serve_site() may have changed the table
    // since the copy was made.
    if (*file == site->folder / "index.html") {
      *body = instrument(std::move(*body), site->name, site->background);
      std::lock_guard g(mutex_);
      if (auto it = sites_.find(site_port); it != sites_.end()) ++it->second.loads;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(*body, mime(*file).c_str());
    return true;
  };
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto l = std::make_unique<Listener>();
    auto& s = l->server;
    // The order of choice is the site on this port, the port's own root, the common root, and last
    // the built shell page.
    s.Get("/", [this, port, answer_site](const httplib::Request& req, httplib::Response& res) {
      if (answer_site(port, req.path, res)) return;
      std::string root;
      {
        std::lock_guard g(mutex_);
        auto it = port_roots_.find(port);
        // A port root set to an empty string still wins over the common root, and then leads to
        // the built shell page.
        root = it != port_roots_.end() ? it->second : root_;
      }
      if (root.empty()) return serve_file(dist_, "index.html", res);
      res.set_redirect(root);
    });
    // This route answers on every port, so the scripts added to a site's page load from that
    // page's own origin.
    s.Get(R"(/e2e/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      serve_file(pages_, req.matches[1], res);
    });
    s.Get(R"(/assets/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      serve_file(dist_ / "assets", req.matches[1], res);
    });
    s.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      // With exceptions turned off, a malformed body parses to a discarded value, which is not an
      // object and so is dropped. A report without "data" is kept with null.
      json body = json::parse(req.body, nullptr, false);
      if (body.is_object() && body.contains("name") && body["name"].is_string()) {
        std::lock_guard g(mutex_);
        reports_.emplace(body["name"].get<std::string>(), body.value("data", json()));
      }
      cv_.notify_all();
      res.status = 204;
    });
    // The driving page makes itself known, then asks for the next call,
    // waiting a little for one.
    s.Get("/drive/hello", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard g(mutex_);
      // The first page to call after new_driver() becomes the driver and closes the choice. A page
      // that says hello later changes nothing.
      if (driver_wanted_) {
        driver_ = req.get_param_value("page");
        driver_wanted_ = false;
      }
      cv_.notify_all();
      res.status = 204;
    });
    s.Get("/drive/next", [this](const httplib::Request& req, httplib::Response& res) {
      std::string page = req.get_param_value("page");
      std::unique_lock lock(mutex_);
      // An empty page name must be refused here, because driver_ is empty too between new_driver()
      // and the next hello and the two would match. The short wait ends in a 204 when there is
      // nothing to hand out.
      if (!cv_.wait_for(lock, 500ms,
                        [&] { return !page.empty() && page == driver_ && !calls_.empty(); })) {
        res.status = 204;
        return;
      }
      // Taken out under the same lock as the check, so a call goes to one poll only.
      json call = std::move(calls_.front());
      calls_.pop_front();
      res.set_header("Cache-Control", "no-store");
      res.set_content(call.dump(), "application/json");
    });
    s.Post("/drive/answer", [this](const httplib::Request& req, httplib::Response& res) {
      json body = json::parse(req.body, nullptr, false);
      if (body.is_object() && body.contains("id") && body["id"].is_number_integer()) {
        std::lock_guard g(mutex_);
        answers_[body["id"].get<int>()] = body.value("result", json());
      }
      // The condition variable serves several kinds of waiters, polls, reports and answers, so all
      // are woken and each checks its own condition.
      cv_.notify_all();
      res.status = 204;
    });
    // A file that a page downloads, as devworld/server.mjs serves it: the
    // name comes from Content-Disposition (`name`), not from the address.
    s.Get("/download", [](const httplib::Request& req, httplib::Response& res) {
      std::string name = req.get_param_value("name");
      // These characters would end or break the quoted file name in the header below.
      if (name.empty() || name.find_first_of("\"\r\n\\") != std::string::npos) name = "sample.txt";
      res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
      res.set_header("Cache-Control", "no-store");
      res.set_content("downloaded " + name + "\n", "application/octet-stream");
    });
    s.Get(R"(/.+)", [port, answer_site](const httplib::Request& req, httplib::Response& res) {
      if (!answer_site(port, req.path, res)) res.status = 404;
    });
    // Earlier runs leave connections in TIME-WAIT on these ports.
    s.set_socket_options([](int sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    });
    // Binding on the caller's thread lets the failure be returned; only the serving loop moves to
    // the new thread.
    if (!s.bind_to_port(host, port)) return false;
    // The reference stays valid when the listener is moved into the list, since only the owning
    // pointer moves and not the server it points to.
    l->thread = std::thread([&s] { s.listen_after_bind(); });
    listeners_.push_back(std::move(l));
  }
  return true;
}

void TestServer::set_root(std::string path) {
  std::lock_guard g(mutex_);
  root_ = std::move(path);
}

// The report is not removed, so a second wait for the same name returns at once with the old one.
// Call clear_reports() before the action whose new report is wanted.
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

// Each new arrival makes it look through all reports of that name again, from the oldest. `match`
// runs with the mutex held, so it must not call back into this server, which would deadlock.
std::optional<json> TestServer::wait_report(const std::string& name,
                                            const std::function<bool(const json&)>& match,
                                            std::chrono::milliseconds timeout) {
  std::optional<json> found;
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] {
    auto [from, to] = reports_.equal_range(name);
    for (auto it = from; it != to; ++it) {
      if (match(it->second)) {
        found = it->second;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<json> TestServer::last_report(const std::string& name) {
  std::lock_guard g(mutex_);
  // Reports with equal names keep their order of arrival, so the newest stands just before the end
  // of the range. An empty range has to be ruled out before stepping back.
  auto [from, to] = reports_.equal_range(name);
  if (from == to) return std::nullopt;
  return std::prev(to)->second;
}

void TestServer::serve_site(int port, std::string name, fs::path folder, std::string background) {
  std::lock_guard g(mutex_);
  // Serving a port again replaces its site and starts the count of loads at zero.
  sites_[port] = Site{std::move(name), std::move(folder), std::move(background)};
}

int TestServer::site_loads(int port) {
  std::lock_guard g(mutex_);
  auto it = sites_.find(port);
  return it == sites_.end() ? 0 : it->second.loads;
}

void TestServer::new_driver() {
  std::lock_guard g(mutex_);
  driver_wanted_ = true;
  // Until the next hello no page is given calls, so a page of an earlier program that still polls
  // gets none.
  driver_.clear();
}

// A call may be made before the page has loaded: it waits in the queue, and that wait counts
// against `timeout`. The number put in as "id" comes back with the answer, so the first call, 1,
// is finished only by an answer carrying 1.
std::optional<json> TestServer::drive(json call, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  int id = ++next_call_;
  call["id"] = id;
  calls_.push_back(std::move(call));
  cv_.notify_all();
  if (!cv_.wait_for(lock, timeout, [&] { return answers_.contains(id); })) {
    // A call that nobody waits for any more must not be run later. If the page has already fetched
    // it, there is nothing left to remove.
    std::erase_if(calls_, [id](const json& c) { return c["id"] == id; });
    return std::nullopt;
  }
  json answer = std::move(answers_[id]);
  answers_.erase(id);
  return answer;
}

// next_call_ is left alone on purpose: numbers are never used twice, so a late answer to an
// earlier test's call cannot be taken for the answer to a new one.
void TestServer::reset() {
  std::lock_guard g(mutex_);
  root_.clear();
  port_roots_.clear();
  sites_.clear();
  reports_.clear();
  calls_.clear();
  answers_.clear();
  driver_wanted_ = false;
  driver_.clear();
}

Home::Home() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/corvane-e2e-XXXXXX";
  path_ = mkdtemp(dir_template);
  for (const char* sub : {"data", "config", "cache", "Downloads"})
    fs::create_directories(path_ / sub);
}

Home::~Home() {
  // The form with an error code is used because a destructor must not throw when a file cannot be
  // removed.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path Home::settings_file() const {
  return path_ / "data" / "com.corvane.desktop" / "settings.json";
}

namespace {

// Starts `argv` (looked up on PATH unless it names a path) with exactly the
// environment `env`, standard output and error both into `log`; -1 when it
// cannot start.
pid_t spawn_logged(std::vector<std::string> argv, std::vector<std::string> env,
                   const fs::path& log) {
  // The pointers lead into the strings of `env` and `argv`, which must stay unchanged until the
  // spawn has returned. Both lists end with a null pointer, as the call requires.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child: standard output is opened first, then error is
  // made a copy of it. Sharing one open file, they also share its write position and do not
  // overwrite each other. An existing log is emptied.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

Program::Program(const fs::path& executable, std::vector<std::string> args,
                 std::shared_ptr<Home> home)
    : home_(home ? std::move(home) : std::make_shared<Home>()) {
  const fs::path& dir = home_->path();
  // Two programs started with the same Home use the same log, so the second start discards what
  // the first one wrote.
  log_ = dir / "stderr.log";

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    // The inherited entries are dropped before new ones are added, because with two entries of one
    // name a lookup usually finds the first, which would be the user's real folder.
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=") ||
        entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("XDG_CACHE_HOME="))
      continue;
    env_text.emplace_back(entry);
  }
  env_text.push_back("HOME=" + dir.string());
  env_text.push_back("XDG_DATA_HOME=" + (dir / "data").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
  env_text.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
  env_text.push_back("NO_AT_BRIDGE=1");

  std::vector<std::string> argv{executable.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = spawn_logged(std::move(argv), std::move(env_text), log_);
  // pid_ becomes -1 once the process is reaped, while this copy keeps the number for pid() and the
  // tray item's bus name.
  spawned_ = pid_;
}

// Allows about three seconds after SIGTERM, 30 rounds of 100 ms, before SIGKILL. Each round also
// reaps the process if it has ended, so no zombie is left behind.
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
}

// This is also where the exit code is collected, since a process can be reaped only once. An exit
// with 0 is kept as 0, an end by SIGKILL (9) as 128 + 9 = 137. Zero from waitpid means that the
// process still runs.
bool Program::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t reaped = waitpid(pid_, &status, WNOHANG);
  if (reaped == 0) return true;
  if (reaped == pid_) {
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;  // reaped: the number may belong to another process now
  }
  return false;
}

// The code stays stored, so asking again after the end gives the same answer. A program that could
// not be started counts as not running and gives none at once.
std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
  eventually([&] { return !running(); }, timeout);
  return exit_code_;
}

std::string Program::stderr_text() const {
  return read_file(log_).value_or("");
}

// The parts go through the shell unquoted, so `args` must bring the quotes it needs. The "--"
// keeps an argument such as -1 from being read as an option.
std::string gdbus(const std::string& dest, const std::string& path, const std::string& method,
                  const std::string& args) {
  return run_command("gdbus call --session --timeout 5 --dest " + dest + " --object-path " + path +
                     " --method " + method + " -- " + args + " 2>&1");
}

std::string item_name(const Program& app) {
  return "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-1";
}

// For id 7 the arguments are 7 'clicked' '<0>' 0: the item, the event, a variant as its data and a
// timestamp. The method returns nothing, which gdbus prints as "()", so an error text compares
// unequal.
bool click_tray_item(const Program& app, int id) {
  return gdbus(item_name(app), "/MenuBar", "com.canonical.dbusmenu.Event",
               std::to_string(id) + " 'clicked' '<0>' 0") == "()\n";
}

Child::Child(std::vector<std::string> argv, std::filesystem::path output,
             std::vector<std::string> env)
    : output_(std::move(output)) {
  std::vector<std::string> all;
  for (char** e = environ; *e; ++e) all.emplace_back(*e);
  all.insert(all.end(), env.begin(), env.end());
  pid_ = spawn_logged(std::move(argv), std::move(all), output_);
}

// Allows about one second after SIGTERM, 20 rounds of 50 ms, before SIGKILL.
Child::~Child() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 20; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(50ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// With --nofork the daemon stays the very process that Child started and can end. It prints its
// address as one line into the output file.
PrivateBus::PrivateBus(const std::filesystem::path& dir)
    : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, dir / "bus-address") {
  // The line break shows that the address was written in full. If none comes in time, whatever
  // text there is becomes the address, and up() tells whether it is usable.
  eventually([&] { return daemon_.output().find('\n') != std::string::npos; }, 5s);
  std::string text = daemon_.output();
  address_ = text.substr(0, text.find('\n'));
  // Copied before the variable is changed, because setenv may invalidate the pointer that getenv
  // returned.
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

// The variable is restored before the daemon ends, since members are destroyed after this body. If
// it was not set before, it is removed rather than left empty.
PrivateBus::~PrivateBus() {
  if (old_)
    setenv("DBUS_SESSION_BUS_ADDRESS", old_->c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Reads until every process holding the command's output has closed it, so a helper left in the
// background must let go of its output first. The exit status is dropped: a failed command shows
// only in what it printed.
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

// Reading stops at the first word that is not a number, and empty output gives an empty list,
// which callers take as no window.
std::vector<unsigned long> ids(const std::string& text) {
  std::vector<unsigned long> out;
  std::istringstream in(text);
  unsigned long id;
  while (in >> id) out.push_back(id);
  return out;
}

}  // namespace

// The title becomes part of a regular expression between single quotes, so characters special to
// either have their special meaning. The anchors keep longer titles that contain this one from
// matching.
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
      // From "  Width: 1280" the text after the label is " 1280", and stoi skips the blank. The
      // match is case-sensitive, so "Border width:" is not mistaken for the window's width.
      into = std::stoi(line.substr(at + std::strlen(label)));
      any = true;
    };
    value("Absolute upper-left X:", g.x);
    value("Absolute upper-left Y:", g.y);
    value("Width:", g.width);
    value("Height:", g.height);
  }
  // A window that has gone away yields none of the labels, so the caller gets none instead of a
  // box of zeros.
  if (!any) return std::nullopt;
  return g;
}

// The probe runs at least once, even with a timeout of zero, and the time is looked at only
// between probes. A slow probe can therefore make the wait longer than `timeout`.
bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (probe()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
}

// The environment variable is read at run time and wins over the path of the same name compiled
// in.
fs::path program_under_test() {
  if (const char* p = std::getenv("CORVANE_E2E_PROGRAM")) return p;
  return CORVANE_E2E_PROGRAM;
}

std::optional<Geometry> shown_window(std::chrono::milliseconds timeout) {
  std::optional<Geometry> found;
  eventually(
      [&] {
        auto windows = visible_windows("Corvane");
        if (windows.empty()) return false;
        // The window may vanish between the search and this query; the probe then answers false
        // and the search starts again.
        found = geometry(windows.front());
        return found.has_value();
      },
      timeout);
  return found;
}

std::optional<Screenshot> Screenshot::take() {
  // A binary PPM on standard output: "P6", width, height, 255, then RGB.
  std::string ppm = run_command("import -window root -depth 8 ppm:- 2>/dev/null");
  std::istringstream in(ppm);
  std::string magic;
  int width = 0, height = 0, max = 0;
  if (!(in >> magic >> width >> height >> max) || magic != "P6" || max != 255) return std::nullopt;
  in.get();  // the one white-space byte before the pixels
  size_t start = static_cast<size_t>(in.tellg());
  // Three bytes a pixel: a screen of 1280 by 720 needs 1280 * 720 * 3 = 2764800 bytes after the
  // header. Output cut short is refused below, so that pixel() can index without a further check.
  size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  if (ppm.size() < start + size) return std::nullopt;
  Screenshot shot;
  shot.width_ = width;
  shot.height_ = height;
  shot.rgb_.assign(ppm.begin() + static_cast<std::ptrdiff_t>(start),
                   ppm.begin() + static_cast<std::ptrdiff_t>(start + size));
  return shot;
}

std::string Screenshot::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return "outside";
  // Rows follow each other without padding: on a screen 1280 wide, (10, 2) starts at (2 * 1280 +
  // 10) * 3 = 7710.
  size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb_[at], rgb_[at + 1], rgb_[at + 2]);
  return text;
}

// Captures the whole screen for each call; to compare several points of one moment, take one
// Screenshot and ask it for each.
std::optional<std::string> screen_pixel(int x, int y) {
  auto shot = Screenshot::take();
  if (!shot) return std::nullopt;
  return shot->pixel(x, y);
}

std::string read_text(const fs::path& path) {
  return read_file(path).value_or("");
}

TestServer* ServerSuite::server_ = nullptr;

void ServerSuite::open_server(std::initializer_list<int> ports) {
  server_ = new TestServer(CORVANE_E2E_PAGES, CORVANE_E2E_DIST);
  // The first failure leaves this function with server_ already set, so close_server() still frees
  // it along with the ports opened so far.
  for (int port : ports) ASSERT_TRUE(server_->listen(port)) << "port " << port << " is taken";
}

void ServerSuite::close_server() {
  delete server_;
  server_ = nullptr;
}

Program ServerSuite::start(std::shared_ptr<Home> home) {
  // This must come before the start: a hello that arrived earlier would not be accepted, and the
  // new page would get no calls.
  server_->new_driver();
  return Program(program_under_test(), {}, std::move(home));
}

nlohmann::json ServerSuite::invoke(const std::string& command, nlohmann::json args) {
  auto r = server_->drive({{"command", command}, {"args", std::move(args)}});
  // A missing answer takes the same form as a failed command, so tests can read "ok" without
  // checking for none. With drive()'s default timeout this can take 20 seconds.
  return r.value_or(nlohmann::json{{"ok", false}, {"error", "no answer from the driving page"}});
}

nlohmann::json ServerSuite::evaluate(const std::string& expression) {
  auto r = server_->drive({{"expression", expression}});
  return r.value_or(nlohmann::json{{"ok", false}, {"error", "no answer from the driving page"}});
}

}  // namespace e2e
