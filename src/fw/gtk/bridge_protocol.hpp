#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace fw::gtk {

// The most one call may carry, in characters of its message text. Real calls
// are settings, module commands, menus and counts, a few KiB at most; the cap
// keeps a page from making the loop convert and parse megabytes. The bridge
// script applies the same cap before it sends.
inline constexpr size_t kMaxCallChars = size_t{1} << 20;
// The same cap in bytes of the UTF-8 text the native side converts it to.
inline constexpr size_t kMaxCallBytes = 3 * kMaxCallChars;
inline constexpr const char* kCallTooLarge = "the call is too large (the limit is 1 MiB)";

// One call as the bridge script of a top document sends it: a header line
// [token, document address, command] as JSON, a line feed, and the argument
// object's JSON text. The address is what the document's own location says
// in the bridge's world, which page script cannot change. Everything in it
// comes from the page and is untrusted.
struct BridgeCall {
  std::string token;
  std::string document_url;
  std::string command;
  std::string_view args_text;  // into the message text
};

// Splits the message and reads its header; the arguments are left unparsed
// so that the token can be checked first. An error for anything else than
// exactly that shape with a non-empty command.
Result<BridgeCall> parse_bridge_message(std::string_view text);

// The argument object of a call whose token passed.
Result<nlohmann::json> parse_bridge_args(std::string_view args_text);

// Whether two addresses name the same document origin: equal origins, or,
// for addresses without one (about:blank), equal texts.
bool same_origin(std::string_view a, std::string_view b);

// Whether a document that just committed gets a token: only when the address
// of the resource that committed has the origin that the view reports and no
// load that the program started is still waiting for its own commit. A commit
// handled late, after the program asked for another address, is thereby
// never taken for that address.
bool may_hand_token(std::string_view committed_url, std::string_view view_url,
                    bool program_load_pending);

// Follows the loads of one view to tell which commits a token may go to. A
// load the program asks for is requested until WebKit starts a load, started
// until that commits or fails; a commit while it is still requested belongs
// to an earlier load. Loop thread.
class LoadTracker {
 public:
  void program_load() { load_ = Load::Requested; }
  void started() {
    if (load_ == Load::Requested) load_ = Load::Started;
  }
  void failed() {
    if (load_ == Load::Started) load_ = Load::None;
  }
  // A commit of the document at `committed_url` while the view reports
  // `view_url`: whether that document gets a token.
  bool committed(std::string_view committed_url, std::string_view view_url) {
    bool pending = load_ == Load::Requested;
    if (load_ == Load::Started) load_ = Load::None;
    return may_hand_token(committed_url, view_url, pending);
  }
  // Whether the view's address may be taken as that of the shown document:
  // not while a load the program asked for has not committed.
  bool settled() const { return load_ == Load::None; }

 private:
  enum class Load { None, Requested, Started } load_ = Load::None;
};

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
