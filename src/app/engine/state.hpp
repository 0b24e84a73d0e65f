#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fw/app.hpp"
#include "fw/locked.hpp"
#include "os/process.hpp"

namespace corvane::engine {

// The agent process that the program started (its standard streams are the
// program's own). Dropping it closes its pidfd but leaves the process running.
struct AgentProcess {
  os::Child process;
};

// The last problem seen with the agent; no problem is the absence of one.
struct AgentRunning {};  // another agent already runs on this computer
struct Missing {};       // neither an agent bundle nor a developer source
struct Failed {
  std::string text;
};
using Problem = std::variant<AgentRunning, Missing, Failed>;

// The media agent's state, registered once by setup. `app`, `port` and
// `secret` never change and are read without a lock. Lock order: `switching`,
// then `starting`, then `child`, then `status`; no code takes them in another
// order. The agent stop holds `starting` and `child` for the whole stop (up to
// 8 s of waiting), so whoever takes them may wait that long. The secret goes
// to the agent and the photos page only, never into a log line.
struct Engine {
  Engine(fw::App app, uint16_t port, std::string secret)
      : app(std::move(app)), port(port), secret(std::move(secret)) {}

  const fw::App app;
  const uint16_t port;
  const std::string secret;  // 64 lowercase hexadecimal characters
  fw::Locked<std::optional<AgentProcess>> child;
  fw::Locked<std::optional<Problem>> status;
  // Held for a whole start and a whole stop, so two starts never both spawn
  // an agent and a stop never misses the process of a start under way.
  std::mutex starting;
  // Held by switching on and off for their whole run, so overlapping ones
  // leave the setting and the agent agreeing.
  std::mutex switching;
};

// The registered Engine, or null before setup has registered it. Any thread.
std::shared_ptr<Engine> engine_state(const fw::App& app);

// "http://127.0.0.1:<port>", the origin of the agent's pages.
std::string agent_origin(const Engine& engine);

// The port that engine.json stores: an object whose member "port" is written
// as an integer from 1 to 65535. Anything else, and 0, which any socket test
// accepts but no agent can serve on, is no stored port. Pure; untrusted text.
std::optional<uint16_t> stored_port(std::string_view engine_json);

// {"port":N}, compact, no line end.
std::string engine_json_text(uint16_t port);

// The agent's port for this run: the stored one while it can still be bound
// on 127.0.0.1, else one the system assigns (then written to engine.json,
// errors ignored), else 48765. Never fails. Setup, loop thread.
uint16_t choose_port(const fw::App& app);

// 32 bytes of the kernel's secure random source as 64 lowercase hexadecimal
// characters. Fatal when the kernel refuses: there is no safe fallback.
std::string make_secret();

// Setup, loop thread: chooses the port, makes the secret and registers the
// Engine with no agent process and no problem.
void create_engine(const fw::App& app);

}  // namespace corvane::engine
