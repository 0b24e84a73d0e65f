#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw/app.hpp"

namespace corvane::auth {

// The signed-in account as the account server describes it. An account with
// every field absent still counts as signed in.
struct Account {
  std::optional<std::string> id;
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool operator==(const Account&) const = default;
};

// Compact {"id":..,"email":..,"name":..}, absent fields as null.
std::string account_json(const Account& account);
// Members in any order; missing or null gives absent; other members skipped;
// a duplicate member or a value that is neither string nor null is an error.
fw::Result<Account> parse_account(const nlohmann::json& value);

// The authorization under way in the sign-in view.
struct PendingAuthorization {
  std::string state;
  std::string code_verifier;
};

// The sign-in state. Lock order: take no other state's lock while holding
// `mutex`, and do nothing slow under it (the credential-store write of a token
// answer is the one exception).
struct Auth {
  std::mutex mutex;
  std::optional<std::string> refresh_token;
  std::optional<PendingAuthorization> pending;
  std::optional<std::string> error;
  std::optional<Account> account;
  std::optional<std::chrono::steady_clock::time_point> sign_out_started;
  double top = 0;
  bool offline = false;
  bool checking = true;
  // Starts anew with each sign-out and each forgetting of the sign-in; a
  // token answer to a request started in an older generation is dropped.
  uint64_t generation = 0;
  // When the dashboard rule last restarted the authorization (bounded, so a
  // server that always shows the dashboard cannot make the program loop);
  // emptied by each sign_in.
  std::vector<std::chrono::steady_clock::time_point> restarts;
};

// Required look-up: fatal when absent. Any thread.
Auth& auth_state(const fw::App& app);

// Emits "auth-changed" (payload null) to every view; failures ignored. Takes
// no lock.
void emit_auth_changed(const fw::App& app);

// The status summary for the page, written compactly in its fixed order.
// Takes `auth.mutex` only to copy the fields. Any thread.
std::string auth_status_json(Auth& auth);

// Command auth_status (sync, loop thread). Never fails.
void auth_status(const fw::App& app, fw::Invoke& invoke);

// Command request_sign_out (sync, loop thread; no arguments): asks the shell
// page, through the event "sign-out-requested" (payload null) to the main
// view only, to start a sign-out; answers null whatever the emit did.
void request_sign_out(const fw::App& app, fw::Invoke& invoke);

}  // namespace corvane::auth
