#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/engine/state.hpp"
#include "fw/result.hpp"
#include "os/process.hpp"

// Finding, unpacking and starting the agent.
namespace corvane::engine {

// "<size>-<seconds>": the bundle's size and modification time. Pure.
std::string bundle_stamp(uint64_t size, int64_t seconds);

// Makes sure `local_data`/agent/halvoria-agent holds the agent of `bundle`
// (unpacked again only when the stamp differs or the program is missing) and
// answers the program's path. Errors are the texts the user is shown. Any
// thread but the loop; blocks on the disk. Callers serialise it (`starting`).
fw::Result<std::filesystem::path> prepare_bundle(const std::filesystem::path& bundle,
                                                 const std::filesystem::path& local_data);

// How the agent is started: bundle mode with the unpacked program, or
// developer mode with the interpreter on the source folder's entry script.
// Adds the HALVORIA_ variables (each once, inherited ones dropped). Pure.
os::SpawnSpec agent_spawn_spec(const Engine& engine, const std::filesystem::path& program,
                               std::optional<std::filesystem::path> dev_source,
                               const std::optional<std::string>& python, pid_t parent);

// Makes sure the agent runs (see the header of Engine for the locks): an
// agent that runs already is success at once; otherwise the bundle beside the
// executable (unpacked into the local data folder) or the CORVANE_ENGINE_SRC
// source folder is started and put into the slot. Every failure is recorded
// in `status` (Missing or Failed) and answered as its text. Holds `starting`
// for the whole start, so overlapping starts make one agent. Any thread but
// the loop; blocks for the unpack and the spawn.
fw::Status start_agent(Engine& engine);

// The start at program start: when the Media Manager is on, start_agent; a
// failure is logged as "[engine] <text>". Fatal without a registered Engine.
// A plain thread.
void engine_thread(const fw::App& app);

// Runs engine_thread on a detached plain thread; fatal when it cannot start.
void start_engine_thread(const fw::App& app);

}  // namespace corvane::engine
