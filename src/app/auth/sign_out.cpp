/*
 * Runs a sign-out in two halves. sign_out marks the start, raises the generation and opens the
 * logout page; clear_sign_in does the clearing, at once when offline or when the page can't be
 * shown, otherwise at the latest from the timer set here. Both halves share `sign_out_started`:
 * forget_stored_sign_in empties it, so a later clear_sign_in returns without doing anything.
 */
#include "app/auth/sign_out.hpp"

#include "app/auth/authorize.hpp"
#include "app/auth/constants.hpp"
#include "app/auth/state.hpp"
#include "app/auth/stored.hpp"
#include "app/commands/args.hpp"
#include "app/context.hpp"
#include "app/modules/module_commands.hpp"
#include "app/notify/conversations.hpp"
#include "fw/origin.hpp"
#include "os/log.hpp"

namespace corvane::auth {

namespace {

constexpr auto kGrace = std::chrono::seconds(15);

// The chat toast records go with the user; the message ids already shown
// stay, so nothing is shown twice after the next sign-in.
void sign_out_timeout(const fw::App& app) {
  Auth& auth = auth_state(app);
  bool under_way;
  {
    std::lock_guard lock(auth.mutex);
    under_way = auth.sign_out_started.has_value();
  }
  // The lock is already released here, since clear_sign_in takes it again.
  if (under_way) clear_sign_in(app);
}

}  // namespace

void clear_browser_storage(const fw::App& app) {
  modules::forget_ready_module(app, std::nullopt);
  if (!app.webviews().empty()) {
    if (auto cleared = app.clear_browsing_data(); !cleared)
      log("auth", "couldn't clear the browser storage: " + cleared.error());
  }
  // Closing comes after the clearing, which is skipped when no view is open.
  for (auto& view : app.webviews())
    if (view->label().starts_with("module-")) (void)view->close();
  (void)app.emit_all("modules-closed", nullptr);
}

void clear_sign_in(const fw::App& app) {
  Auth& auth = auth_state(app);
  {
    std::lock_guard lock(auth.mutex);
    if (!auth.sign_out_started) return;
  }
  clear_browser_storage(app);
  if (auto view = app.webview(AUTH_VIEW)) (void)view->close();
  // Comes last because it empties `sign_out_started`: until then the status goes on reporting a
  // sign-out under way.
  forget_stored_sign_in(app);
  emit_auth_changed(app);
}

void sign_out(const fw::App& app, fw::Invoke& invoke) {
  auto top = args::number(invoke.request.args, "top", "sign_out");
  if (!top) return invoke.resolver.reject(top.error());
  Auth& auth = auth_state(app);
  bool offline;
  {
    std::lock_guard lock(auth.mutex);
    // Set together with the generation under one lock, so accept_tokens either finishes before
    // this block or finds its generation outdated.
    auth.sign_out_started = std::chrono::steady_clock::now();
    // Token answers to requests made before now no longer count.
    ++auth.generation;
    offline = auth.offline;
  }
  notifications::clear_conversations(app);
  // Announces the signing-out state; clear_sign_in emits the same event again at the end.
  emit_auth_changed(app);
  if (offline) {
    clear_sign_in(app);
    return invoke.resolver.resolve(nullptr);
  }
  std::string logout = std::string(account_base()) + "/logout";
  fw::Status shown = fw::parse_url(logout)
                         ? show_auth_view(app, logout, *top)
                         : fw::Status(fw::err("the logout address is not a valid URL"));
  if (!shown) {
    // Without the logout page nothing would ever end the sign-out.
    clear_sign_in(app);
    return invoke.resolver.reject(shown.error());
  }
  // `app` is captured by value because the task runs after this command has returned.
  app.runtime().spawn_after(std::chrono::duration_cast<std::chrono::milliseconds>(kGrace),
                            [app] { sign_out_timeout(app); });
  invoke.resolver.resolve(nullptr);
}

void hide_auth(const fw::App& app, fw::Invoke& invoke) {
  if (auto view = app.webview(AUTH_VIEW)) (void)view->hide();
  invoke.resolver.resolve(nullptr);
}

}  // namespace corvane::auth
