// Desktop benchmark: Corvane against the bare engine (bench/bare_view: one GTK
// window with one WebKitWebView) in the same run, alternated: the cold start
// to the shell page's load event, and the memory of all processes with the
// shell page and two module views open; then the invoke round trip from the
// page. Run under a display, in a network of its own (see docs/benchmarks.md):
//
//   desktop_bench <corvane built with the dev profile> <bare_view> <dist folder> [benchmarks.md]
//
// The page is served at the development address http://localhost:1420/ with a
// small script that reports the load event back to this program; the two
// module sites of the dev profile (127.0.0.1:18402 and :18403) serve a small
// local page each that does the same.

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

constexpr int kRuns = 7;
constexpr int kSitePorts[] = {18402, 18403};
constexpr const char* kSiteUrls[] = {"http://127.0.0.1:18402/", "http://127.0.0.1:18403/"};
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

// Opens the two modules the way the shell page does once it has loaded: the
// messaging view, then, when its page has loaded, the viewer, which hides it
// (a user's switch). The bare engine does the same with its two views itself.
constexpr const char* kOpenModules =
    "<script>addEventListener('load',async()=>{const ipc=window.__CORVANE_IPC__;if(!ipc)return;"
    "await ipc.invoke('open_module',{module:'messaging',top:44});"
    "while((await fetch('/first-site-loaded')).status!==200)"
    "await new Promise(r=>setTimeout(r,20));"
    "await ipc.invoke('open_module',{module:'viewer',top:44});});</script>";

// The module sites' page: a little text and style, and the same beacon.
constexpr const char* kSitePage = R"(<!doctype html><html><head><meta charset="utf-8">
<title>%NAME%</title><style>body{font:15px sans-serif;margin:24px}li{margin:4px 0}</style>
<script>addEventListener('load',()=>fetch('/loaded',{method:'POST'}));</script></head>
<body><h1>%NAME%</h1><p>A local page of the benchmark.</p>
<ul><li>First entry</li><li>Second entry</li><li>Third entry</li></ul></body></html>)";

// One module site: its page, and the time its load event was reported,
// guarded by the main server's lock so one wait sees every page.
struct Site {
  httplib::Server http;
  std::thread thread;
  std::mutex& mutex;
  std::condition_variable& cv;
  std::optional<Clock::time_point> loaded;

  Site(int port, const std::string& name, std::mutex& lock, std::condition_variable& notify)
      : mutex(lock), cv(notify) {
    std::string page = kSitePage;
    for (size_t at; (at = page.find("%NAME%")) != std::string::npos;) page.replace(at, 6, name);
    http.Get("/", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
    http.Post("/loaded", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard g(mutex);
        if (!loaded) loaded = Clock::now();
      }
      cv.notify_all();
      res.status = 204;
    });
    if (!http.bind_to_port("127.0.0.1", port)) {
      std::fprintf(stderr, "port %d is taken\n", port);
      std::exit(1);
    }
    thread = std::thread([this] { http.listen_after_bind(); });
  }
  ~Site() {
    http.stop();
    thread.join();
  }
  bool has_loaded() const { return loaded.has_value(); }  // the lock held
  void reset() {
    std::lock_guard g(mutex);
    loaded.reset();
  }
};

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
  bool open_modules = false;
  Site* first_site = nullptr;

  Server(const fs::path& dist) {
    std::string index = read_file(dist / "index.html");
    auto head = index.find("</head>");
    if (head != std::string::npos) index.insert(head, kBeacon);
    std::string invoke = kInvokePage;
    invoke.replace(invoke.find("%CALLS%"), 7, std::to_string(kCalls));
    std::string with_modules = index;
    if (head != std::string::npos) with_modules.insert(head, kOpenModules);
    http.Get("/",
             [this, index, invoke, with_modules](const httplib::Request&, httplib::Response& res) {
               bool bench_invoke, modules;
               {
                 std::lock_guard g(mutex);
                 bench_invoke = invoke_page;
                 modules = open_modules;
               }
               // Cross-origin isolation gives the page fine-grained timers.
               res.set_header("Cross-Origin-Opener-Policy", "same-origin");
               res.set_header("Cross-Origin-Embedder-Policy", "require-corp");
               res.set_content(bench_invoke ? invoke : modules ? with_modules : index, "text/html");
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
    http.Get("/first-site-loaded", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard g(mutex);
      res.status = first_site && first_site->has_loaded() ? 200 : 204;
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

// Proportional set size in KiB (shared pages count once across all the
// processes that map them, on the whole machine) and the private pages, over
// the process tree.
struct Memory {
  long pss = 0;
  long uss = 0;
};
Memory memory_kib(pid_t root) {
  Memory total;
  for (pid_t pid : tree(root)) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Pss:")) total.pss += std::atol(line.c_str() + 4);
      if (line.starts_with("Private_Clean:")) total.uss += std::atol(line.c_str() + 14);
      if (line.starts_with("Private_Dirty:")) total.uss += std::atol(line.c_str() + 14);
    }
  }
  return total;
}

struct Start {
  double ms;     // to the shell page's load event
  long pss = 0;  // KiB, once every page asked for has loaded
  long uss = 0;  // KiB, the pages no other process shares
};

// One cold start in a fresh HOME. With `sites`, it waits until each site's
// page has loaded too, and lets the processes settle, before the memory is
// read.
std::optional<Start> cold_start(Server& server, const std::vector<std::string>& args,
                                const std::vector<Site*>& sites = {}) {
  fs::path home = fs::temp_directory_path() / ("corvane-bench-" + std::to_string(getpid()));
  fs::remove_all(home);
  for (const char* sub : {"data", "config", "cache"}) fs::create_directories(home / sub);
  {
    std::lock_guard g(server.mutex);
    server.loaded.reset();
  }
  for (Site* site : sites) site->reset();
  auto t0 = Clock::now();
  pid_t pid = spawn(args, home);
  if (pid <= 0) return std::nullopt;
  std::optional<Start> out;
  {
    std::unique_lock lock(server.mutex);
    if (server.cv.wait_for(lock, 30s, [&] { return server.loaded.has_value(); }))
      out = Start{std::chrono::duration<double, std::milli>(*server.loaded - t0).count()};
  }
  if (out && !sites.empty()) {
    std::unique_lock lock(server.mutex);
    bool all = server.cv.wait_for(lock, 30s, [&] {
      return std::all_of(sites.begin(), sites.end(), [](Site* s) { return s->has_loaded(); });
    });
    if (!all) out.reset();
  }
  if (out) {
    // The load events' own work settles.
    std::this_thread::sleep_for(sites.empty() ? 200ms : 1000ms);
    Memory memory = memory_kib(pid);
    out->pss = memory.pss;
    out->uss = memory.uss;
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
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <corvane> <bare_view> <dist> [benchmarks.md]\n", argv[0]);
    return 2;
  }
  std::string program = fs::absolute(argv[1]);
  std::string bare = fs::absolute(argv[2]);
  Server server(argv[3]);
  Site messaging(kSitePorts[0], "Messaging", server.mutex, server.cv);
  Site viewer(kSitePorts[1], "Viewer", server.mutex, server.cv);
  const std::vector<Site*> sites = {&messaging, &viewer};
  {
    std::lock_guard g(server.mutex);
    server.first_site = &messaging;
  }
  auto set_modules = [&](bool on) {
    std::lock_guard g(server.mutex);
    server.open_modules = on;
  };

  // Per run: Corvane's value and the bare engine's, taken one right after the
  // other; each first in turn, so that caches warm both alike.
  struct Pair {
    std::vector<double> ours, bare;
    double ours_median() const { return median(ours); }
    double bare_median() const { return median(bare); }
    // The median of the runs' own ratios: what else runs on the machine
    // changes slowly, and moves both values of a run alike.
    double ratio() const {
      std::vector<double> r;
      for (size_t i = 0; i < ours.size(); ++i) r.push_back(ours[i] / bare[i]);
      return median(r);
    }
  };
  Pair start_ms, pss, uss;
  const std::vector<std::string> bare_page = {bare, "http://localhost:1420/"};
  const std::vector<std::string> bare_full = {bare, "http://localhost:1420/", kSiteUrls[0],
                                              kSiteUrls[1]};
  for (int i = 0; i < kRuns; ++i) {
    bool ours_first = i % 2 == 0;
    for (bool full : {false, true}) {
      set_modules(full);
      for (int turn = 0; turn < 2; ++turn) {
        bool ours = (turn == 0) == ours_first;
        auto run = full ? cold_start(server, ours ? std::vector{program} : bare_full, sites)
                        : cold_start(server, ours ? std::vector{program} : bare_page);
        if (!run) {
          std::fprintf(stderr, "a start of %s did not reach its load events\n",
                       ours ? "corvane" : "bare_view");
          return 1;
        }
        if (full) {
          (ours ? pss.ours : pss.bare).push_back(static_cast<double>(run->pss));
          (ours ? uss.ours : uss.bare).push_back(static_cast<double>(run->uss));
        } else {
          (ours ? start_ms.ours : start_ms.bare).push_back(run->ms);
        }
      }
    }
  }
  set_modules(false);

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
      "`bench/desktop_bench` under Xvfb (1280x900x24) in a private D-Bus session: `corvane` "
      "against\n"
      "`bench/bare_view`, one GTK window with one WebKitWebView and nothing else, both loading "
      "the\n"
      "built shell page from http://localhost:1420/; alternated in one run, %d starts of each "
      "kind,\n"
      "medians, and the ratio as the median of the runs' own ratios. Start-up is process start "
      "to\n"
      "the page's load event as the page reports it. Memory is taken over the process and all "
      "its\n"
      "WebKit processes with the shell page and two module views open, 1 s after the last load\n"
      "event: Corvane opens `messaging` (`open_module`, top 44) as the shell page does and, once\n"
      "its page has loaded, `viewer`, which hides it; the bare program does the same with two\n"
      "child views below a 44-pixel bar. Both load the same two small local pages. PSS counts a\n"
      "shared page once across every process on the machine that maps it, so it moves with "
      "what\n"
      "else runs there; the private pages (USS) don't. Reproduce with a Release build of the dev\n"
      "profile (`cmake -S . -B build-bench -G Ninja -DCORVANE_PROFILE=dev\n"
      "-DCMAKE_BUILD_TYPE=Release -DCORVANE_PAGE_DIR=$PWD/build-bench/dist`, then `ninja -C\n"
      "build-bench corvane desktop_bench bare_view`) and `unshare -n bash -c 'ip link set lo up "
      "&&\n"
      "xvfb-run -a -s \"-screen 0 1280x900x24\" dbus-run-session -- "
      "build-bench/bench/desktop_bench\n"
      "build-bench/src/corvane build-bench/bench/bare_view build-bench/dist docs/benchmarks.md'`."
      "\n\n"
      "| | Corvane | bare engine | ratio | goal |\n|---|---:|---:|---:|---:|\n"
      "| cold start to load event | %.0f ms | %.0f ms | %.2f x | 1.10 x |\n"
      "| memory (PSS), shell page + two module views | %.1f MiB | %.1f MiB | %.2f x | 1.00 x "
      "|\n"
      "| private memory (USS), the same | %.1f MiB | %.1f MiB | %.2f x | |\n\n"
      "Invoke round trip from the page (`update_ready`, answered at once by the dispatcher),\n"
      "%zu sequential calls after 200 warm-up calls: p50 %.3f ms, p99 %.3f ms.\n",
      kRuns, start_ms.ours_median(), start_ms.bare_median(), start_ms.ratio(),
      pss.ours_median() / 1024, pss.bare_median() / 1024, pss.ratio(), uss.ours_median() / 1024,
      uss.bare_median() / 1024, uss.ratio(), samples->size(), percentile(*samples, 0.5),
      percentile(*samples, 0.99));
  std::fputs(buf, stdout);
  if (argc > 4) write_section(argv[4], buf);
  return 0;
}
