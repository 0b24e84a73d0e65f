#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace fw::gtk {

// One call as the bridge script of a top document sends it: the token the
// document was handed, the command and its argument object. Everything in it
// comes from the page and is untrusted.
struct BridgeCall {
  std::string token;
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// Parses the bridge script's message text; an error for anything that is
// not exactly {token: text, cmd: non-empty text, args: object}.
Result<BridgeCall> parse_bridge_message(std::string_view text);

// A fresh per-document token: 128 random bits as 32 hexadecimal characters.
std::string new_document_token();

// Whether `claimed` is the token of the document now committed in the view.
// No current token (none handed out yet, or the document is gone) matches
// nothing. Compared in constant time.
bool token_matches(std::string_view current, std::string_view claimed);

// The reply text the bridge script decodes: "r" and the answer's JSON text,
// or "e" and the error text. Data only; the script parses it, never runs it.
std::string encode_reply(const Result<std::string>& answer);

}  // namespace fw::gtk
