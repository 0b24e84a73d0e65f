/*
 * Brings a stored sign-in back to life at start. The stored account and refresh token go into
 * `Auth` first, then one token request decides the end: tokens taken over, account kept as
 * offline, or sign-in forgotten. The generation copied along with the token shows whether a
 * sign-out came in between.
 */
#include "app/auth/restore.hpp"

#include "app/auth/constants.hpp"
#include "app/auth/state.hpp"
#include "app/auth/stored.hpp"
#include "app/auth/token.hpp"
#include "os/log.hpp"

namespace corvane::auth {

void restore_sign_in(const fw::App& app) {
  Auth& auth = auth_state(app);
  auto stored = read_stored(app);
  if (!stored) {
    {
      std::lock_guard lock(auth.mutex);
      auth.checking = false;
    }
    emit_auth_changed(app);
    return;
  }
  uint64_t generation;
  {
    std::lock_guard lock(auth.mutex);
    auth.account = stored->account;
    auth.refresh_token = stored->refresh_token;
    // Read under the lock that publishes the token. If it is 0 here and a sign-out raises it to 1
    // during the request, the answer no longer counts.
    generation = auth.generation;
  }
  auto answer = request_token({{"grant_type", "refresh_token"},
                               {"refresh_token", stored->refresh_token},
                               {"client_id", std::string(CLIENT_ID)}});
  std::fill(stored->refresh_token.begin(), stored->refresh_token.end(), '\0');
  if (answer) {
    if (!accept_tokens(app, *answer, generation)) {
      // A sign-out began meanwhile; it owns the state now.
      std::lock_guard lock(auth.mutex);
      auth.checking = false;
    }
  } else if (answer.error().offline) {
    log("auth", "offline: " + answer.error().message);
    std::lock_guard lock(auth.mutex);
    if (auth.generation == generation) auth.offline = true;
    auth.checking = false;
  } else {
    log("auth", "the stored sign-in was refused: " + answer.error().message);
    bool current;
    {
      std::lock_guard lock(auth.mutex);
      current = auth.generation == generation;
    }
    // Called with the lock released, because forget_stored_sign_in locks the same non-recursive
    // mutex itself.
    if (current) forget_stored_sign_in(app);
    std::lock_guard lock(auth.mutex);
    auth.checking = false;
  }
  emit_auth_changed(app);
}

}  // namespace corvane::auth
