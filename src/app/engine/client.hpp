#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine/state.hpp"

// The small HTTP/1.0 client that talks to the local agent, and the queries on
// it. Everything the agent answers is untrusted.
namespace corvane::engine {

// The request bytes: the method line, Host, X-Corvane-Engine with the secret
// and "Content-Length: 0", CR LF line ends, no body. Pure.
std::string agent_request_text(std::string_view method, std::string_view path, uint16_t port,
                               std::string_view secret);

// The body of a successful answer: the whole answer valid UTF-8, beginning
// with "HTTP/1.1 200" or "HTTP/1.0 200", and holding CR LF CR LF; the body is
// what follows it, up to a second CR LF CR LF if there is one. Pure.
std::optional<std::string> answer_body(std::string_view answer);

// `text` without the characters of the Unicode White_Space property at either
// end. `text` must be valid UTF-8 (a decoded JSON string is). Pure.
std::string trim_white_space(std::string_view text);

// What the answers mean (pure): the `work` text of a busy answer; the `total`
// of a stats value, when a non-negative integer; the owner of an account
// status with `connected` true: the trimmed `email`, else the trimmed `name`,
// whichever first is a non-empty text.
std::optional<std::string> busy_work_from(std::string_view body);
std::optional<uint64_t> total_from(const nlohmann::json& stats);
std::optional<std::string> owner_from(std::string_view body);

// One request to the agent at 127.0.0.1:<port> on a connection of its own:
// 500 ms to connect, 3 s per read, a deadline of 5 s for the whole exchange
// and a cap on the answer. The body of a successful answer or none; never
// says why. Takes no lock. Any thread but the loop, except the quit request of
// the exit-time stop; blocks up to the deadline.
std::optional<std::string> agent_request(const Engine& engine, std::string_view method,
                                         std::string_view path);

// What the agent is busy with ("work", possibly empty), or none when it is
// idle, not running or not answering. Blocks like agent_request.
std::optional<std::string> agent_busy_work(const Engine& engine);

struct EngineStatus {
  bool activated = false;
  bool running = false;
  bool starting = false;
  std::optional<uint64_t> total;
  std::optional<std::string> owner;
  std::optional<Problem> problem;
};

// The engine_status answer: the members in their fixed order, compact.
std::string engine_status_json(const EngineStatus& status);

// The status behind engine_status: the liveness check (which may start the
// agent again after exit code 5), the setting, then /api/stats and, when that
// answered JSON, /api/account/status. Fatal without a registered Engine.
// Blocking pool; takes `child` (inside agent_alive), then `status` alone.
EngineStatus agent_stats(const fw::App& app);

}  // namespace corvane::engine
