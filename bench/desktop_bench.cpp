// Desktop benchmark: cold start of the program to the shell page's load event
// and the memory of its processes then, against WebKitGTK's MiniBrowser
// loading the same page in the same run; and the invoke round trip from the
// page. Run under a display (see docs/benchmarks.md):
//
//   desktop_bench <corvane built with the dev profile> <dist folder> [benchmarks.md]
//
// The page is served at the development address http://localhost:1420/ with a
// small script that reports the load event back to this program.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
constexpr int kStartRuns = 5;
constexpr int kCalls = 10000;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The load beacon, put into the shell page's head.
constexpr const char* kBeacon =
    "<script>addEventListener('load',()=>fetch('/loaded',{method:'POST'}));</script>";

// 10,000 sequential calls of a command the dispatcher answers at once.
constexpr const char* kInvokePage = R"(<!doctype html><html><body><script>
(async () => {
  const ipc = window.__CORVANE_IPC__;
  for (let i = 0; i < 200; i++) await ipc.invoke("update_ready");
  const samples = new Float64Array(%CALLS%);
  for (let i = 0; i < samples.length; i++) {
    const t = performance.now();
    await ipc.invoke("update_ready");
    samples[i] = performance.now() - t;
  }
  fetch("/samples", { method: "POST", body: JSON.stringify(Array.from(samples)) });
})();
</script></body></html>)";

struct Server {
  httplib::Server http;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Clock::time_point> loaded;
  std::optional<std::vector<double>> samples;
  bool invoke_page = false;

  Server(const fs::path& dist) {
    std::string index = read_file(dist / "index.html");
    auto head = index.find("</head>");
    if (head != std::string::npos) index.insert(head, kBeacon);
    std::string invoke = kInvokePage;
    invoke.replace(invoke.find("%CALLS%"), 7, std::to_string(kCalls));
    http.Get("/", [this, index, invoke](const httplib::Request&, httplib::Response& res) {
      bool bench_invoke;
      {
        std::lock_guard g(mutex);
        bench_invoke = invoke_page;
      }
      // Cross-origin isolation gives the page fine-grained timers.
      res.set_header("Cross-Origin-Opener-Policy", "same-origin");
      res.set_header("Cross-Origin-Embedder-Policy", "require-corp");
      res.set_content(bench_invoke ? invoke : index, "text/html");
    });
    http.Get(R"(/assets/(.+))", [dist](const httplib::Request& req, httplib::Response& res) {
      std::string name = req.matches[1];
      if (name.find("..") != std::string::npos) return void(res.status = 404);
      std::string body = read_file(dist / "assets" / name);
      res.set_header("Cross-Origin-Resource-Policy", "same-origin");
      res.set_content(body, name.ends_with(".js") ? "text/javascript" : "text/css");
    });
    http.Post("/loaded", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard g(mutex);
        if (!loaded) loaded = Clock::now();
      }
      cv.notify_all();
      res.status = 204;
    });
    http.Post("/samples", [this](const httplib::Request& req, httplib::Response& res) {
      auto values = json::parse(req.body, nullptr, false);
      {
        std::lock_guard g(mutex);
        if (values.is_array()) samples = values.get<std::vector<double>>();
      }
      cv.notify_all();
      res.status = 204;
    });
    http.set_socket_options([](int sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    });
    if (!http.bind_to_port("127.0.0.1", 1420)) {
      std::fprintf(stderr, "port 1420 is taken\n");
      std::exit(1);
    }
    thread = std::thread([this] { http.listen_after_bind(); });
  }
  ~Server() {
    http.stop();
    thread.join();
  }
};

pid_t spawn(const std::vector<std::string>& args, const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_")) env.emplace_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("NO_AT_BRIDGE=1");
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void end(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(100ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The process and its descendants (the web, network and GPU processes).
std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::string stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i)
    for (auto [pid, ppid] : parent)
      if (ppid == out[i]) out.push_back(pid);
  return out;
}

// Proportional set size in KiB: shared pages count once across the tree.
long pss_kib(pid_t root) {
  long total = 0;
  for (pid_t pid : tree(root)) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Pss:")) total += std::atol(line.c_str() + 4);
  }
  return total;
}

struct Start {
  double ms;
  long pss;
};

std::optional<Start> cold_start(Server& server, const std::vector<std::string>& args) {
  fs::path home = fs::temp_directory_path() / ("corvane-bench-" + std::to_string(getpid()));
  fs::remove_all(home);
  for (const char* sub : {"data", "config", "cache"}) fs::create_directories(home / sub);
  {
    std::lock_guard g(server.mutex);
    server.loaded.reset();
  }
  auto t0 = Clock::now();
  pid_t pid = spawn(args, home);
  if (pid <= 0) return std::nullopt;
  std::optional<Start> out;
  {
    std::unique_lock lock(server.mutex);
    if (server.cv.wait_for(lock, 30s, [&] { return server.loaded.has_value(); }))
      out = Start{std::chrono::duration<double, std::milli>(*server.loaded - t0).count(), 0};
  }
  if (out) {
    std::this_thread::sleep_for(200ms);  // the load event's own work settles
    out->pss = pss_kib(pid);
  }
  end(pid);
  fs::remove_all(home);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void write_section(const fs::path& file, const std::string& section) {
  const std::string heading = "## Desktop start-up and invoke round trip";
  std::string text = fs::exists(file) ? read_file(file) : "# Benchmarks\n";
  auto at = text.find(heading);
  if (at == std::string::npos) {
    if (!text.ends_with("\n")) text += "\n";
    text += "\n" + section;
  } else {
    auto next = text.find("\n## ", at + heading.size());
    // Keep the blank line before the next section.
    if (next == std::string::npos)
      text.replace(at, std::string::npos, section);
    else
      text.replace(at, next + 1 - at, section + "\n");
  }
  std::ofstream(file, std::ios::trunc) << text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <corvane> <dist> [benchmarks.md]\n", argv[0]);
    return 2;
  }
  std::string program = fs::absolute(argv[1]);
  Server server(argv[2]);

  std::vector<double> ours_ms, mini_ms, ours_pss, mini_pss;
  for (int i = 0; i < kStartRuns; ++i) {
    // Alternated, so that caches warm both alike.
    auto ours = cold_start(server, {program});
    auto mini = cold_start(server, {kMiniBrowser, "http://localhost:1420/"});
    if (!ours || !mini) {
      std::fprintf(stderr, "a start did not reach the load event\n");
      return 1;
    }
    ours_ms.push_back(ours->ms);
    mini_ms.push_back(mini->ms);
    ours_pss.push_back(static_cast<double>(ours->pss));
    mini_pss.push_back(static_cast<double>(mini->pss));
  }

  {
    std::lock_guard g(server.mutex);
    server.invoke_page = true;
  }
  fs::path home = fs::temp_directory_path() / "corvane-bench-invoke";
  fs::create_directories(home);
  pid_t pid = spawn({program}, home);
  std::optional<std::vector<double>> samples;
  {
    std::unique_lock lock(server.mutex);
    server.cv.wait_for(lock, 120s, [&] { return server.samples.has_value(); });
    samples = server.samples;
  }
  end(pid);
  fs::remove_all(home);
  if (!samples || samples->empty()) {
    std::fprintf(stderr, "the invoke page reported nothing\n");
    return 1;
  }

  char buf[4096];
  std::snprintf(
      buf, sizeof buf,
      "## Desktop start-up and invoke round trip\n\n"
      "`bench/desktop_bench` under Xvfb (1280x900x24) in a private D-Bus session, the dev build "
      "of\n"
      "`corvane` and WebKitGTK's MiniBrowser both loading the built shell page from\n"
      "http://localhost:1420/, alternated, %d starts each (medians). Start-up is process start\n"
      "to the page's load event as the page reports it; memory is the proportional set size\n"
      "(PSS) of the process and its WebKit processes right after it. Reproduce with\n"
      "`xvfb-run -a -s \"-screen 0 1280x900x24\" dbus-run-session -- build/bench/desktop_bench\n"
      "build/src/corvane dist docs/benchmarks.md` (a dev-profile build).\n\n"
      "| | Corvane | MiniBrowser | ratio |\n|---|---:|---:|---:|\n"
      "| cold start to load event | %.0f ms | %.0f ms | %.2f x |\n"
      "| memory (PSS) at load | %.1f MiB | %.1f MiB | %.2f x |\n\n"
      "Invoke round trip from the page (`update_ready`, answered at once by the dispatcher),\n"
      "%zu sequential calls after 200 warm-up calls: p50 %.3f ms, p99 %.3f ms.\n",
      kStartRuns, median(ours_ms), median(mini_ms), median(ours_ms) / median(mini_ms),
      median(ours_pss) / 1024, median(mini_pss) / 1024, median(ours_pss) / median(mini_pss),
      samples->size(), percentile(*samples, 0.5), percentile(*samples, 0.99));
  std::fputs(buf, stdout);
  if (argc > 3) write_section(argv[3], buf);
  return 0;
}
