/*
 * Sends token requests and turns their answers into sign-in state. request_token_at posts the form
 * and sorts the outcome into a TokenResponse or a TokenError, touching no shared state;
 * accept_tokens then merges a response into `Auth` and the credential store if the generation
 * still matches. The `offline` flag of an error steers restore_sign_in: true keeps the stored
 * sign-in, false makes it forget it.
 */
#include "app/auth/token.hpp"

#include "app/auth/stored.hpp"
#include "app/context.hpp"
#include "os/http.hpp"
#include "os/json_strict.hpp"
#include "os/log.hpp"

namespace corvane::auth {

using nlohmann::json;

namespace {

// 1 << 20 is 1,048,576 bytes, the body limit handed to the HTTP request.
constexpr size_t kMaxBody = 1 << 20;
// A refusal's body reaches a log line and the page: short, one line.
constexpr size_t kMaxRefusalText = 300;

const char* kDecodeError = "error decoding response body";

std::string one_line_capped(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  if (text.size() > kMaxRefusalText) {
    // The text is longer than 300 bytes here, so text[300] exists. If a three-byte character
    // starts at 298, bytes 300 and 299 are continuations and the cut moves back to 298; with the
    // dots the result has 301 bytes.
    size_t cut = kMaxRefusalText;
    // Not in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
  }
  return text;
}

// Absent, null and a wrong type all return none; only the wrong type clears `ok`. Nothing here
// sets `ok` back to true, so one flag can collect several calls.
std::optional<std::string> optional_string_member(const json& object, const char* name, bool& ok) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::optional<TokenResponse> decode_token_response(std::string_view body) {
  auto value = os::parse_json_strict(body);
  if (!value || !value->is_object()) return std::nullopt;
  TokenResponse out;
  auto access = value->find("access_token");
  if (access == value->end() || !access->is_string()) return std::nullopt;
  out.access_token = access->get<std::string>();
  bool ok = true;
  out.id_token = optional_string_member(*value, "id_token", ok);
  out.refresh_token = optional_string_member(*value, "refresh_token", ok);
  if (auto e = value->find("expires_in"); e != value->end() && !e->is_null()) {
    // The number must be held as an unsigned integer: 3600 passes, while -1, 3600.5 or a quoted
    // "3600" fails the whole answer.
    if (!e->is_number_unsigned()) return std::nullopt;
    out.expires_in = e->get<uint64_t>();
  }
  if (!ok) return std::nullopt;
  return out;
}

std::optional<Account> account_from_id_token(std::string_view id_token) {
  size_t first = id_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view segment = id_token.substr(first + 1);
  // Keeps what lies between the first and second dot: "a.b.c" gives "b". Without a second dot find
  // returns npos and substr keeps the rest, so "a.b" gives "b" too.
  segment = segment.substr(0, segment.find('.'));
  while (!segment.empty() && segment.back() == '=') segment.remove_suffix(1);
  auto bytes = os::base64url_decode(segment);
  if (!bytes) return std::nullopt;
  auto claims = os::parse_json_strict(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!claims) return std::nullopt;
  Account account;
  // Claims that are valid JSON but not an object give an account with no fields, not none, so
  // accept_tokens doesn't fall back to the account it already has.
  if (claims->is_object()) {
    // A claim of the wrong type counts as absent, unlike in parse_account, where it is an error.
    auto take = [&](const char* name) -> std::optional<std::string> {
      auto it = claims->find(name);
      if (it == claims->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    account.id = take("sub");
    account.email = take("email");
    account.name = take("name");
  }
  return account;
}

std::expected<TokenResponse, TokenError> request_token_at(const std::string& endpoint,
                                                          const os::FormPairs& form,
                                                          std::chrono::milliseconds timeout) {
  os::HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "*/*"}};
  request.body = os::form_encode(form);
  request.total_timeout = timeout;
  request.max_body = kMaxBody;
  // Never follow: a 307/308 would send the secrets in the form elsewhere.
  request.max_redirects = 0;
  // The dev stand-in of the account server is plain http on loopback.
  request.allow_loopback_http = true;
  auto answer = os::http_send(request);
  // The encoded form carries the secrets and is needed only until http_send returns.
  std::fill(request.body.begin(), request.body.end(), '\0');
  if (!answer) {
    using Kind = os::HttpFailure::Kind;
    // Each failure kind handled here sets `offline` to true, so a network problem at start doesn't
    // cost the user the stored sign-in.
    switch (answer.error().kind) {
      case Kind::invalid_request:
        return std::unexpected(TokenError{"builder error", true});
      case Kind::redirect:
        return std::unexpected(
            TokenError{"error following redirect for url (" + endpoint + ")", true});
      case Kind::no_answer:
        return std::unexpected(
            TokenError{"error sending request for url (" + endpoint + ")", true});
      case Kind::body:
        // A refusal whose body cannot be read counts as empty; any other
        // status never needed the body.
        return std::unexpected(TokenError{kDecodeError, true});
    }
  }
  long status = answer->status;
  // Only these two statuses set `offline` to false. A 403 or 500 goes on to the range check below
  // and counts as offline, so the stored sign-in survives it.
  if (status == 400 || status == 401) {
    return std::unexpected(TokenError{
        os::http_status_line(status) + ": " + one_line_capped(os::utf8_lossy(answer->body)),
        false});
  }
  if (status < 200 || status > 299) {
    return std::unexpected(TokenError{"Corvane answered " + os::http_status_line(status), true});
  }
  auto decoded = decode_token_response(answer->body);
  // The raw body contains the tokens; `decoded` holds its own copies.
  std::fill(answer->body.begin(), answer->body.end(), '\0');
  if (!decoded) return std::unexpected(TokenError{kDecodeError, true});
  return *decoded;
}

std::expected<TokenResponse, TokenError> request_token(const os::FormPairs& form) {
  return request_token_at(std::string(account_base()) + "/token", form);
}

bool accept_tokens(const fw::App& app, const TokenResponse& response, uint64_t generation) {
  Auth& auth = auth_state(app);
  // Held to the end: sign_out needs this lock to raise the generation, so the number can't change
  // between the check and the write.
  std::lock_guard lock(auth.mutex);
  if (auth.generation != generation) return false;
  std::optional<Account> account;
  if (response.id_token) account = account_from_id_token(*response.id_token);
  // Without a readable identity token the known account stays; with none known, an empty one still
  // counts as signed in.
  if (!account) account = auth.account ? *auth.account : Account{};
  std::optional<std::string> refresh =
      response.refresh_token ? response.refresh_token : auth.refresh_token;
  // An answer without a refresh token keeps the current one. With neither, the store is left as it
  // is and the account lives only in `Auth`.
  if (refresh) {
    // A failed write is only logged: the sign-in still holds for this run.
    if (auto written = write_stored(app, Stored{*refresh, *account}); !written)
      log("auth", "can't save the sign-in: " + written.error().text);
  }
  auth.refresh_token = std::move(refresh);
  auth.account = std::move(account);
  auth.error.reset();
  auth.offline = false;
  auth.checking = false;
  return true;
}

}  // namespace corvane::auth
