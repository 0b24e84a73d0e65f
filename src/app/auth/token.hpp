#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/state.hpp"
#include "fw/app.hpp"
#include "os/form.hpp"

namespace corvane::auth {

// A successful token answer; only what is checked or kept.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> id_token;
  std::optional<uint64_t> expires_in;
  std::optional<std::string> refresh_token;
};

// Why a token request failed. `offline` is false only when the account
// server refused the request (400 or 401). `message` never holds a token,
// code or verifier.
struct TokenError {
  std::string message;
  bool offline = true;
};

// Reads a token answer's body strictly (duplicate members, wrong types, a
// fractional or negative expires_in, trailing text: none). Untrusted. Pure.
std::optional<TokenResponse> decode_token_response(std::string_view body);

// The account named by an identity token's claims ("sub", "email", "name"),
// none when the token's second segment is not unpadded base64url of a JSON
// value. The signature is not examined. Untrusted. Pure.
std::optional<Account> account_from_id_token(std::string_view id_token);

// POSTs `form` to the account server's token endpoint and waits for the
// answer (at most 20 seconds). Redirects are never followed: the request
// carries the code, the verifier or the refresh token. Blocks the calling
// worker; takes no lock and writes no log line.
std::expected<TokenResponse, TokenError> request_token(const os::FormPairs& form);
// The same against another token endpoint and time limit (tests).
std::expected<TokenResponse, TokenError> request_token_at(
    const std::string& endpoint, const os::FormPairs& form,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Takes a successful answer over into `Auth` and the credential store, but
// only while `generation` (read when the request started) is still current:
// an answer that arrives after a sign-out began or the sign-in was forgotten
// changes nothing and writes nothing. Answers whether it was taken. Takes the
// `Auth` lock itself and holds it across the credential-store write.
bool accept_tokens(const fw::App& app, const TokenResponse& response, uint64_t generation);

}  // namespace corvane::auth
