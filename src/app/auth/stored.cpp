/*
 * Keeps the sign-in across restarts as one JSON secret in the credential store, with a marker file
 * standing in for a deletion that failed. While the marker exists, read_stored returns nothing and
 * tries the deletion again; a successful write_stored removes it. forget_stored_sign_in joins the
 * deletion with the reset of `Auth`.
 */
#include "app/auth/stored.hpp"

#include <filesystem>
#include <system_error>

#include "app/context.hpp"
#include "os/files.hpp"
#include "os/json_strict.hpp"
#include "os/log.hpp"

namespace corvane::auth {

using nlohmann::json;

namespace {

constexpr const char* kUser = "corvane-sign-in";
constexpr const char* kLabel = "Corvane sign-in";
// Present while a stored sign-in that should be gone may still be in the
// store (its deletion failed).
constexpr const char* kForgetMarker = "sign-in-forgotten";

// None when there is no local data folder; set_marker then does nothing and marker_present answers
// false.
std::optional<std::filesystem::path> marker_path(const fw::App& app) {
  auto dir = app.paths().app_local_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kForgetMarker;
}

bool marker_present(const fw::App& app) {
  auto path = marker_path(app);
  std::error_code ec;
  // The error_code overload reports a failed check as false instead of throwing, so it counts as
  // no marker.
  return path && std::filesystem::exists(*path, ec);
}

void set_marker(const fw::App& app, bool present) {
  auto path = marker_path(app);
  if (!path) return;
  std::error_code ec;
  if (!present) {
    std::filesystem::remove(*path, ec);
    return;
  }
  std::filesystem::create_directories(path->parent_path(), ec);
  // Only the file's existence is tested, never its content.
  if (auto written = os::replace_file(*path, ""); !written)
    log("auth", "can't remember the sign-out: " + written.error());
}

// Deletes the item; true when nothing of it is left.
bool delete_stored(const fw::App&) {
  auto deleted = os::secret_delete(sign_in_credential_entry());
  // An item that was never there counts as deleted; otherwise forgetting with nothing stored would
  // leave a marker behind.
  if (deleted || deleted.error().kind == os::SecretError::Kind::not_found) return true;
  log("auth", "can't delete the stored sign-in: " + deleted.error().text);
  return false;
}

}  // namespace

std::string stored_json(const Stored& stored) {
  return "{\"refresh_token\":" + json(stored.refresh_token).dump() +
         ",\"account\":" + account_json(stored.account) + "}";
}

fw::Result<Stored> parse_stored(std::string_view text) {
  auto value = os::parse_json_strict(text);
  if (!value) return fw::err(value.error());
  if (!value->is_object()) return fw::err("the stored sign-in is not an object");
  auto token = value->find("refresh_token");
  auto account = value->find("account");
  if (token == value->end() || !token->is_string())
    return fw::err("the stored sign-in has no refresh token");
  if (account == value->end()) return fw::err("the stored sign-in has no account");
  // A null account is refused here, while {} passes as an account with all three fields absent.
  auto parsed = parse_account(*account);
  if (!parsed) return fw::err(parsed.error());
  return Stored{token->get<std::string>(), *parsed};
}

os::SecretEntry sign_in_credential_entry() {
  return os::SecretEntry{std::string(IDENTIFIER), kUser};
}

std::expected<void, os::SecretError> write_stored(const fw::App& app, const Stored& stored) {
  std::string text = stored_json(stored);
  auto written = os::secret_write(sign_in_credential_entry(), text, kLabel);
  // This copy holds the refresh token and isn't needed once the store call has returned.
  std::fill(text.begin(), text.end(), '\0');
  // A new sign-in is stored: an older owed deletion no longer applies.
  if (written) set_marker(app, false);
  return written;
}

std::optional<Stored> read_stored(const fw::App& app) {
  if (marker_present(app)) {
    // The marker goes only after the item is gone. If the deletion fails again it stays for the
    // next read; this read gives nothing either way.
    if (delete_stored(app)) set_marker(app, false);
    return std::nullopt;
  }
  auto text = os::secret_read(sign_in_credential_entry());
  if (!text) return std::nullopt;
  auto stored = parse_stored(*text);
  std::fill(text->begin(), text->end(), '\0');
  if (!stored) return std::nullopt;
  return *stored;
}

void forget_stored_sign_in(const fw::App& app) {
  // Done before the lock is taken, so other threads don't wait on the credential store.
  if (!delete_stored(app)) set_marker(app, true);
  Auth& auth = auth_state(app);
  std::lock_guard lock(auth.mutex);
  auth.refresh_token.reset();
  auth.pending.reset();
  auth.error.reset();
  auth.account.reset();
  auth.sign_out_started.reset();
  auth.top = 0;
  auth.offline = false;
  auth.checking = false;
  // Raised rather than set back to 0, so a number read by an earlier request doesn't match again.
  ++auth.generation;
}

}  // namespace corvane::auth
