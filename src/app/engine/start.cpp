/*
 * Gets the media agent running from its bundle or from a developer's source folder. start_agent
 * leads: it finds the bundle, has prepare_bundle unpack it if needed, builds the spawn description
 * and puts the new process into the Engine's slot. It holds `starting` while doing so, which also
 * keeps two unpacks out of the same folder. At program start, start_engine_thread runs the same
 * path on a thread of its own.
 */
#include "app/engine/start.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/engine/supervise.hpp"
#include "app/settings/store.hpp"
#include "fw/fatal.hpp"
#include "os/archive.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/utf8.hpp"

namespace corvane::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgram = "halvoria-agent";
constexpr const char* kScript = "run_halvoria_agent.py";

std::string error_text(const std::error_code& ec) {
  return os::os_error_text(ec.value());
}

// Takes the `status` lock for the one assignment, so the caller must not hold it. The text is
// copied there first and then moved into the returned error.
fw::Status fail(Engine& engine, std::string text) {
  *engine.status.lock() = Failed{text};
  return fw::err(std::move(text));
}

// The bundle beside the executable, when it is there as a file.
std::optional<fs::path> find_bundle(const fw::App& app) {
  auto resources = app.paths().resource_dir();
  if (!resources) return std::nullopt;
  fs::path bundle = *resources / "agent" / "halvoria-agent.tar.gz";
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined counts as no bundle instead of
  // throwing.
  if (!fs::is_regular_file(bundle, ec)) return std::nullopt;
  return bundle;
}

// An unset variable and one that is not valid UTF-8 look the same to the caller.
std::optional<std::string> valid_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !os::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

// For example, 1048576 bytes modified at second 1700000000 give "1048576-1700000000".
std::string bundle_stamp(uint64_t size, int64_t seconds) {
  return std::to_string(size) + "-" + std::to_string(seconds);
}

// Unpacks into a side folder, moves the finished program folder into place and writes the stamp
// last. If an update is cut short, the old stamp still differs from the bundle's and the next call
// unpacks again.
fw::Result<fs::path> prepare_bundle(const fs::path& bundle, const fs::path& local_data) {
  struct stat st {};
  if (::stat(bundle.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0)
    return fw::err("Can't read the bundled Media Manager.");
  std::string stamp = bundle_stamp(static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec);

  fs::path agent = local_data / "agent";
  fs::path program = agent / kProgram / kProgram;
  fs::path stamp_file = agent / "unpacked-from";
  std::error_code ec;
  if (fs::exists(program, ec)) {
    if (auto stored = os::read_file(stamp_file); stored && *stored == stamp) return program;
  }

  fs::path unpacking = agent / "unpacking";
  // Clears what an interrupted unpack may have left, so old and new files do not mix.
  fs::remove_all(unpacking, ec);
  if (fs::create_directories(unpacking, ec); ec) return fw::err(error_text(ec));
  if (auto unpacked = os::extract_archive_file(bundle, unpacking); !unpacked) {
    if (unpacked.error().stage == os::ExtractError::Stage::open)
      return fw::err(unpacked.error().text);
    return fw::err("Couldn't unpack Media Manager: " + unpacked.error().text);
  }
  // Checked before the old program is removed, so an incomplete bundle leaves the installed one in
  // place.
  if (!fs::exists(unpacking / kProgram / kProgram, ec))
    return fw::err("The bundled Media Manager is incomplete.");
  // A rename cannot replace a folder that is not empty, so the old one has to go first.
  fs::remove_all(agent / kProgram, ec);
  if (fs::rename(unpacking / kProgram, agent / kProgram, ec); ec) return fw::err(error_text(ec));
  fs::remove_all(unpacking, ec);
  (void)os::replace_file(stamp_file, stamp);
  // A stamp that could not be written is no error; it costs another unpack at the next start.
  return program;
}

os::SpawnSpec agent_spawn_spec(const Engine& engine, const fs::path& program,
                               std::optional<fs::path> dev_source,
                               const std::optional<std::string>& python, pid_t parent) {
  os::SpawnSpec spec;
  spec.drop_prefixes = {"HALVORIA_"};
  // A source folder selects developer mode, and `program` is then ignored; start_agent passes an
  // empty path for it.
  if (dev_source) {
    spec.program = python.value_or("python3");
    spec.search_path = true;
    spec.args = {(*dev_source / kScript).string()};
    spec.working_dir = *dev_source;
    // Makes Python write its output at once instead of holding it in a buffer when the stream is
    // not a terminal.
    spec.set_env.emplace_back("PYTHONUNBUFFERED", "1");
  } else {
    spec.program = program.string();
  }
  spec.set_env.emplace_back("HALVORIA_ENGINE", "1");
  spec.set_env.emplace_back("HALVORIA_ENGINE_PORT", std::to_string(engine.port));
  spec.set_env.emplace_back("HALVORIA_ENGINE_SECRET", engine.secret);
  spec.set_env.emplace_back("HALVORIA_PARENT_PID", std::to_string(parent));
  spec.set_env.emplace_back("HALVORIA_AGENT_BUNDLED", "1");
  return spec;
}

fw::Status start_agent(Engine& engine) {
  // Must come before `starting` is taken: after exit code 5 agent_alive calls start_agent itself,
  // and locking this std::mutex twice on one thread would deadlock. For the same reason the check
  // under the lock uses poll_agent, which restarts nothing; a restart it finds is served by the
  // start below.
  if (agent_alive(engine)) return fw::ok();
  std::lock_guard starting(engine.starting);
  // A start that held the lock before us may have made the agent already.
  if (poll_agent(engine) == Liveness::running) return fw::ok();
  engine.status.lock()->reset();

  os::SpawnSpec spec;
  if (auto bundle = find_bundle(engine.app)) {
    auto local = engine.app.paths().app_local_data_dir();
    if (!local) return fail(engine, local.error());
    auto program = prepare_bundle(*bundle, *local);
    if (!program) return fail(engine, program.error());
    spec = agent_spawn_spec(engine, *program, std::nullopt, std::nullopt, ::getpid());
  } else {
    const char* source = std::getenv("CORVANE_ENGINE_SRC");
    if (!source) {
      *engine.status.lock() = Missing{};
      return fw::err("This build of the app has no Media Manager.");
    }
    std::error_code ec;
    // Made absolute because the folder also becomes the child's working directory: a relative
    // "src" would have the script looked for under src/src.
    fs::path folder = fs::absolute(source, ec);
    if (!fs::is_regular_file(folder / kScript, ec))
      return fail(engine,
                  "CORVANE_ENGINE_SRC has no run_halvoria_agent.py: " + os::valid_utf8(source));
    spec = agent_spawn_spec(engine, {}, folder, valid_env("CORVANE_ENGINE_PYTHON"), ::getpid());
  }

  auto child = os::spawn(spec);
  if (!child) return fail(engine, "Couldn't start Media Manager: " + child.error());
  std::optional<AgentProcess> earlier;
  {
    // The block releases `child` before kill_and_reap below, which can wait for seconds.
    auto slot = engine.child.lock();
    earlier = std::exchange(*slot, AgentProcess{std::move(*child)});
  }
  // Only a process whose poll failed can still be here; left alone, nothing
  // would ever stop it.
  if (earlier) kill_and_reap(earlier->process);
  return fw::ok();
}

void engine_thread(const fw::App& app) {
  // Comes before the Engine lookup, so nothing here is fatal while the Media Manager is off.
  if (!settings::media_manager_on(app)) return;
  auto engine = engine_state(app);
  if (!engine) fw::fatal("the media agent's state is not registered");
  if (auto started = start_agent(*engine); !started) log("engine", started.error());
}

void start_engine_thread(const fw::App& app) {
  try {
    // The lambda owns a copy of `app`, since the detached thread outlives this call.
    std::thread([app] { engine_thread(app); }).detach();
  } catch (const std::system_error& e) {
    fw::fatal(std::string("failed to start the engine thread: ") + e.what());
  }
}

}  // namespace corvane::engine
