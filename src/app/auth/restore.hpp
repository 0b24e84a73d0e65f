#pragma once

#include "fw/app.hpp"

namespace corvane::auth {

// Renews the stored sign-in once at start: shows the stored account at once,
// then exchanges its refresh token. Offline failures keep the user signed in
// (offline); a refusal forgets the stored sign-in. Emits "auth-changed" once,
// at its end. A task on a worker (started by the setup hook, never waited
// for); blocks on the credential store and the token request, never under
// the `Auth` lock.
void restore_sign_in(const fw::App& app);

}  // namespace corvane::auth
