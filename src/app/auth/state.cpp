/*
 * Gives the page its view of the sign-in state and converts accounts to and from JSON.
 * auth_status_json copies the fields under the lock and builds the text after releasing it, so the
 * lock is never held while formatting. parse_account reads what account_json writes, so both must
 * keep the same three member names.
 */
#include "app/auth/state.hpp"

#include <set>

namespace corvane::auth {

using nlohmann::json;

namespace {

json optional_string(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

// Joined by hand to fix the member order, while dump() does the quoting and escaping. An account
// with only the name Ann gives {"id":null,"email":null,"name":"Ann"}.
std::string account_json(const Account& account) {
  return "{\"id\":" + optional_string(account.id).dump() +
         ",\"email\":" + optional_string(account.email).dump() +
         ",\"name\":" + optional_string(account.name).dump() + "}";
}

fw::Result<Account> parse_account(const json& value) {
  if (!value.is_object()) return fw::err("the account is not an object");
  Account account;
  // A json object holds each key once, so a repeated member can only be caught earlier, while the
  // text is parsed.
  for (auto it = value.begin(); it != value.end(); ++it) {
    std::optional<std::string>* field = nullptr;
    if (it.key() == "id") field = &account.id;
    if (it.key() == "email") field = &account.email;
    if (it.key() == "name") field = &account.name;
    if (!field) continue;
    if (it.value().is_string())
      *field = it.value().get<std::string>();
    else if (!it.value().is_null())
      return fw::err("the account's " + it.key() + " is neither a string nor null");
  }
  return account;
}

Auth& auth_state(const fw::App& app) {
  return app.state<Auth>();
}

void emit_auth_changed(const fw::App& app) {
  (void)app.emit_all("auth-changed", nullptr);
}

std::string auth_status_json(Auth& auth) {
  std::optional<Account> account;
  bool signing_out, offline, checking;
  std::optional<std::string> error;
  {
    std::lock_guard g(auth.mutex);
    account = auth.account;
    signing_out = auth.sign_out_started.has_value();
    offline = auth.offline;
    checking = auth.checking;
    error = auth.error;
  }
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{\"signed_in\":";
  // During a sign-out this is already false although the account is still written below.
  out += flag(account.has_value() && !signing_out);
  out += ",\"checking\":";
  out += flag(checking);
  out += ",\"signing_out\":";
  out += flag(signing_out);
  out += ",\"offline\":";
  out += flag(offline);
  out += ",\"account\":";
  out += account ? account_json(*account) : "null";
  out += ",\"error\":";
  out += optional_string(error).dump();
  out += "}";
  return out;
}

void auth_status(const fw::App& app, fw::Invoke& invoke) {
  invoke.resolver.resolve_text(auth_status_json(auth_state(app)));
}

void request_sign_out(const fw::App& app, fw::Invoke& invoke) {
  (void)app.emit_to("main", "sign-out-requested", nullptr);
  invoke.resolver.resolve(nullptr);
}

}  // namespace corvane::auth
