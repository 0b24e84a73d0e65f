/*
 * Decodes the calls that pages send over the bridge, encodes the answers, and makes and checks
 * document tokens. A call is one header line, a JSON array of token, document and command,
 * followed by the arguments as text. Header and arguments are parsed in separate steps, so a
 * caller can check the token before any argument is parsed.
 */
#include "fw/gtk/bridge_protocol.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>

#include "fw/fatal.hpp"
#include "fw/origin.hpp"

namespace fw::gtk {

using nlohmann::json;

Result<BridgeCall> parse_bridge_message(std::string_view text) {
  if (text.size() > kMaxCallBytes) return err(kCallTooLarge);
  // JSON escapes line breaks inside strings, so the first raw one ends a header written on one
  // line.
  auto line_end = text.find('\n');
  if (line_end == std::string_view::npos) return err("the bridge message has no arguments");
  json head = json::parse(text.substr(0, line_end), nullptr, /*allow_exceptions=*/false);
  if (!head.is_array() || head.size() != 3) return err("the bridge message has no header");
  if (!head[0].is_string()) return err("the bridge message has no token");
  if (!head[1].is_string()) return err("the bridge message names no document");
  if (!head[2].is_string() || head[2].get_ref<const std::string&>().empty())
    return err("the bridge message names no command");
  return BridgeCall{head[0].get<std::string>(), head[1].get<std::string>(),
                    head[2].get<std::string>(), text.substr(line_end + 1)};
}

Result<json> parse_bridge_args(std::string_view args_text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and fails
  // the same check.
  json args = json::parse(args_text, nullptr, /*allow_exceptions=*/false);
  if (!args.is_object()) return err("the arguments of a command must be an object");
  return args;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto first = parse_origin(a);
  auto second = parse_origin(b);
  // If only one side parses as an origin they differ; if neither does, only identical, non-empty
  // text matches.
  if (first || second) return first && second && *first == *second;
  return !a.empty() && a == b;
}

bool may_hand_token(std::string_view committed_url, std::string_view view_url,
                    bool program_load_pending) {
  return !program_load_pending && same_origin(committed_url, view_url);
}

std::string new_document_token() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked for, so the loop continues from where it
    // stopped.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) fatal("getrandom failed while making a document token");
    filled += static_cast<size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t b : bytes) {
    // High half first: 0xA7 gives "a7", so 16 bytes make 32 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool token_matches(std::string_view current, std::string_view claimed) {
  // An empty current token matches nothing, not even an empty claim.
  if (current.empty() || current.size() != claimed.size()) return false;
  // Collects the differences of all positions instead of stopping at the first, so the time taken
  // does not show where a guess went wrong.
  unsigned char diff = 0;
  for (size_t i = 0; i < current.size(); ++i)
    diff |= static_cast<unsigned char>(current[i] ^ claimed[i]);
  return diff == 0;
}

std::string encode_reply(const Result<std::string>& answer) {
  // The first character tells the outcome: an answer of "1" is sent as "r1".
  return answer ? "r" + *answer : "e" + answer.error();
}

}  // namespace fw::gtk
