#include "fw/gtk/bridge_protocol.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>

#include "fw/fatal.hpp"

namespace fw::gtk {

using nlohmann::json;

Result<BridgeCall> parse_bridge_message(std::string_view text) {
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return err("the bridge message is not an object");
  auto token = message.find("token");
  auto cmd = message.find("cmd");
  auto args = message.find("args");
  if (token == message.end() || !token->is_string()) return err("the bridge message has no token");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return err("the bridge message names no command");
  if (args == message.end() || !args->is_object())
    return err("the arguments of a command must be an object");
  if (message.size() != 3) return err("the bridge message has unknown members");
  return BridgeCall{token->get<std::string>(), cmd->get<std::string>(), std::move(*args)};
}

std::string new_document_token() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) fatal("getrandom failed while making a document token");
    filled += static_cast<size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool token_matches(std::string_view current, std::string_view claimed) {
  if (current.empty() || current.size() != claimed.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < current.size(); ++i)
    diff |= static_cast<unsigned char>(current[i] ^ claimed[i]);
  return diff == 0;
}

std::string encode_reply(const Result<std::string>& answer) {
  return answer ? "r" + *answer : "e" + answer.error();
}

}  // namespace fw::gtk
