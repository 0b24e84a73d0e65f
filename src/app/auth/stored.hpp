#pragma once

#include <string>
#include <string_view>

#include "app/auth/state.hpp"
#include "fw/app.hpp"
#include "os/secret_store.hpp"

namespace corvane::auth {

// What survives a restart: the refresh token and the account, as one secret.
struct Stored {
  std::string refresh_token;
  Account account;
};

// Compact {"refresh_token":..,"account":{..}} in this order.
std::string stored_json(const Stored& stored);
// Strict: both members required, any order, others skipped; a duplicate
// member, a wrong type or trailing text is an error. The text is untrusted
// (anything may have written the item). Pure.
fw::Result<Stored> parse_stored(std::string_view text);

// The entry: service com.corvane.desktop, user corvane-sign-in.
os::SecretEntry sign_in_credential_entry();

// Blocking credential-store calls (worker threads only, never the loop).
std::expected<void, os::SecretError> write_stored(const fw::App& app, const Stored& stored);
// None when nothing usable is stored, for whatever reason; also none while a
// deletion that failed earlier is still owed (it is tried again here).
std::optional<Stored> read_stored(const fw::App& app);

// Deletes the stored sign-in, then resets `Auth` to its values at start
// (`checking` false) and starts a new generation, so answers to requests made
// before are dropped. A deletion that fails (other than "nothing stored") is
// logged and remembered on disk so that the next start does not sign the user
// back in. Worker threads; takes the `Auth` lock itself.
void forget_stored_sign_in(const fw::App& app);

}  // namespace corvane::auth
