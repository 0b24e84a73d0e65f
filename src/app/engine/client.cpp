/*
 * Asks the media agent for its state over loopback HTTP and turns the answers into a status that
 * can be written as JSON. agent_request builds the request, exchanges it with the agent's port and
 * cuts the body from a 200 answer; small readers then pick single values out of that body. A
 * failed exchange, another status code or an unexpected shape comes out as an empty optional, not
 * as an error text.
 */
#include "app/engine/client.hpp"

#include <array>

#include "app/engine/supervise.hpp"
#include "app/settings/store.hpp"
#include "fw/fatal.hpp"
#include "os/tcp_client.hpp"
#include "os/utf8.hpp"

namespace corvane::engine {

using nlohmann::json;

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// The code point that starts at `s[i]`; `s` is valid UTF-8.
char32_t decode_at(std::string_view s, size_t i, size_t& length) {
  // Takes the length from the lead byte and reads that many bytes unchecked, so the text must be
  // whole as well as valid. E3 80 80 gives (3 << 12) | 0 | 0 = 0x3000.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char lead = b(0);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  if (lead < 0xE0) {
    length = 2;
    return (char32_t(lead & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (lead < 0xF0) {
    length = 3;
    return (char32_t(lead & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  }
  length = 4;
  return (char32_t(lead & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
         (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::optional<json> parse(std::string_view body) {
  // With exceptions off, malformed text yields a discarded value, which becomes none here. The
  // JSON literal null is a proper value and passes.
  json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> trimmed_text(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  // A text of white space alone counts as absent, which lets owner_from fall back from a blank
  // email to the name.
  std::string text = trim_white_space(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

std::string json_text(const std::string& text) {
  // The replace handler writes U+FFFD for bytes that are not UTF-8, where the default one would
  // throw.
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string problem_json(const std::optional<Problem>& problem) {
  if (!problem) return "null";
  if (std::holds_alternative<AgentRunning>(*problem)) return "\"agent_running\"";
  if (std::holds_alternative<Missing>(*problem)) return "\"missing\"";
  return "{\"failed\":" + json_text(std::get<Failed>(*problem).text) + "}";
}

}  // namespace

std::string agent_request_text(std::string_view method, std::string_view path, uint16_t port,
                               std::string_view secret) {
  std::string out;
  // The method, path and secret go in as they are, without escaping, so none of them may contain a
  // line break.
  out.append(method).append(" ").append(path).append(" HTTP/1.0\r\n");
  out.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
  out.append("X-Corvane-Engine: ").append(secret).append("\r\n");
  out.append("Content-Length: 0\r\n\r\n");
  return out;
}

std::optional<std::string> answer_body(std::string_view answer) {
  // The whole answer is tested, so a bad byte in a header discards it too.
  if (!os::is_valid_utf8(answer)) return std::nullopt;
  std::string_view status = answer.substr(0, 12);
  if (status != "HTTP/1.1 200" && status != "HTTP/1.0 200") return std::nullopt;
  size_t end = answer.find(kHeaderEnd);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view body = answer.substr(end + kHeaderEnd.size());
  // The body stops at a further blank line if there is one; otherwise find gives npos and substr
  // keeps everything.
  return std::string(body.substr(0, body.find(kHeaderEnd)));
}

std::string trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = 1;
    if (!white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte, since decoding can only start there.
    // For a trailing U+3000 (E3 80 80) start moves back two bytes, and end then drops three.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t length = 1;
    if (!white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> busy_work_from(std::string_view body) {
  auto value = parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto work = value->find("work");
  if (work == value->end() || !work->is_string()) return std::nullopt;
  return work->get<std::string>();
}

std::optional<uint64_t> total_from(const json& stats) {
  if (!stats.is_object()) return std::nullopt;
  auto total = stats.find("total");
  // nlohmann reads a non-negative integer literal as unsigned, a negative one
  // as signed, and anything with a fraction or exponent as a float.
  if (total == stats.end() || !total->is_number_unsigned()) return std::nullopt;
  return total->get<uint64_t>();
}

std::optional<std::string> owner_from(std::string_view body) {
  auto value = parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto connected = value->find("connected");
  // Only a literal true counts as connected; without it, an email or name in the answer is
  // ignored.
  if (connected == value->end() || !connected->is_boolean() || !connected->get<bool>())
    return std::nullopt;
  if (auto email = trimmed_text(*value, "email")) return email;
  return trimmed_text(*value, "name");
}

std::optional<std::string> agent_request(const Engine& engine, std::string_view method,
                                         std::string_view path) {
  auto answer = os::loopback_exchange(engine.port,
                                      agent_request_text(method, path, engine.port, engine.secret));
  if (!answer) return std::nullopt;
  return answer_body(*answer);
}

// None covers both an agent that did not answer and an answer without a work text, so a caller
// cannot tell the two apart.
std::optional<std::string> agent_busy_work(const Engine& engine) {
  auto body = agent_request(engine, "GET", "/api/agent/busy");
  if (!body) return std::nullopt;
  return busy_work_from(*body);
}

// Writes the keys by hand in a fixed order. Text goes through json_text for quotes and escapes,
// the total is printed with all its digits, and an absent value becomes null.
std::string engine_status_json(const EngineStatus& s) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{\"activated\":";
  out += flag(s.activated);
  out += ",\"running\":";
  out += flag(s.running);
  out += ",\"starting\":";
  out += flag(s.starting);
  out += ",\"total\":";
  out += s.total ? std::to_string(*s.total) : "null";
  out += ",\"owner\":";
  out += s.owner ? json_text(*s.owner) : "null";
  out += ",\"problem\":";
  out += problem_json(s.problem);
  out += "}";
  return out;
}

EngineStatus agent_stats(const fw::App& app) {
  auto engine = engine_state(app);
  if (!engine) fw::fatal("the media agent's state is not registered");
  // Taken before the requests but used only when no statistics arrive: an agent that is alive and
  // does not answer counts as starting.
  bool alive = agent_alive(*engine);
  EngineStatus status;
  status.activated = settings::media_manager_on(app);
  std::optional<json> stats;
  if (auto body = agent_request(*engine, "GET", "/api/stats")) stats = parse(*body);
  // No statistics means no 200 answer or a body that is not JSON. A JSON value of whatever shape
  // proves the agent is running, and total_from copes with the shape.
  if (!stats) {
    status.starting = alive;
    status.problem = engine->status.copy();
    return status;
  }
  status.running = true;
  status.total = total_from(*stats);
  // A second exchange, made only once the first has succeeded. If it fails, owner stays empty and
  // running stays true.
  if (auto body = agent_request(*engine, "GET", "/api/account/status"))
    status.owner = owner_from(*body);
  return status;
}

}  // namespace corvane::engine
