/*
 * Runs the browser half of signing in: an OAuth authorization code flow with PKCE, shown in a
 * child view of the main window. A begun authorization leaves a one-time state and verifier in the
 * shared Auth, and the view's refused load of the redirect address hands the server's answer back
 * to be matched and exchanged for tokens. The navigation hook also restarts a flow that strays and
 * notices when a sign-out is done. Auth is read and written under its mutex, which is released
 * before views, network or events are touched.
 */
#include "app/auth/authorize.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "app/auth/constants.hpp"
#include "app/auth/sign_out.hpp"
#include "app/auth/token.hpp"
#include "app/commands/args.hpp"
#include "app/context.hpp"
#include "fw/fatal.hpp"
#include "fw/origin.hpp"
#include "os/crypto.hpp"
#include "os/random.hpp"

namespace corvane::auth {

namespace {

constexpr const char* kNoMatch = "The sign-in didn't match. Try again.";
constexpr const char* kNothingUnderWay = "No sign-in was under way. Try again.";
constexpr const char* kNoCode = "Corvane sent no sign-in code.";
constexpr const char* kKeptRestarting = "The sign-in kept starting over. Try again.";
constexpr size_t kMaxRestarts = 3;
constexpr auto kRestartWindow = std::chrono::seconds(30);

std::string random_base64url(size_t bytes) {
  // The buffer holds 32 bytes, so `bytes` must not exceed 32; the callers ask for 32 and 16.
  std::array<uint8_t, 32> buffer{};
  if (!os::random_bytes(std::span(buffer.data(), bytes)))
    fw::fatal("the system's random source failed");
  return os::base64url_encode(std::span(buffer.data(), bytes));
}

void close_auth_view(const fw::App& app) {
  if (auto view = app.webview(AUTH_VIEW)) (void)view->close();
}

// Ends an authorization that cannot go on with `message` for the user.
void fail_authorization(const fw::App& app, std::string message) {
  Auth& auth = auth_state(app);
  {
    // Pending and error change under one lock and before the event goes out, so a listener that
    // reads the state on the event finds the message.
    std::lock_guard lock(auth.mutex);
    auth.pending.reset();
    auth.error = std::move(message);
  }
  close_auth_view(app);
  emit_auth_changed(app);
}

}  // namespace

// The challenge travels in the address while the verifier stays in Auth until the token request,
// so a code alone can't be redeemed.
std::string code_challenge(std::string_view code_verifier) {
  auto digest = os::sha256(code_verifier);
  return os::base64url_encode(digest);
}

std::string authorize_url(std::string_view base, std::string_view state,
                          std::string_view code_verifier) {
  return std::string(base) + "/authorize?" +
         os::form_encode({{"client_id", std::string(CLIENT_ID)},
                          {"redirect_uri", std::string(REDIRECT_URI)},
                          {"response_type", "code"},
                          {"scope", std::string(SCOPE)},
                          {"state", std::string(state)},
                          {"code_challenge", code_challenge(code_verifier)},
                          {"code_challenge_method", "S256"}});
}

fw::Status show_auth_view(const fw::App& app, const std::string& url, double top) {
  auto main = app.window("main");
  if (!main) return fw::err("no main window");
  auto scale = main->scale_factor();
  if (!scale) return fw::err(scale.error());
  auto inner = main->inner_size();
  if (!inner) return fw::err(inner.error());
  // The inner size is in physical pixels and `top` in logical ones: 1600 pixels at scale 2 with
  // top 44 leave a height of 1600 / 2 - 44 = 756. A `top` below the window's edge gives 0, not a
  // negative height.
  double width = inner->width / *scale;
  double height = std::max(inner->height / *scale - top, 0.0);
  for (auto& view : app.webviews())
    if (view->label().starts_with("module-")) (void)view->hide();
  // An existing view is reused. Its hooks were set when it was made and capture only the app, so
  // they read the current authorization from Auth on each call.
  if (auto view = app.webview(AUTH_VIEW)) {
    if (auto s = view->set_position({0, top}); !s) return s;
    if (auto s = view->set_size({width, height}); !s) return s;
    if (auto s = view->navigate(url); !s) return s;
    if (auto s = view->show(); !s) return s;
    (void)view->set_focus();
    return fw::ok();
  }
  fw::WebviewOptions options;
  options.label = std::string(AUTH_VIEW);
  options.url = url;
  options.init_scripts = {std::string(DESKTOP_MARKER_SCRIPT)};
  options.on_navigation = [app](std::string_view address) {
    return on_auth_navigation(app, address);
  };
  options.on_top_frame_refused = [app](std::string_view address) {
    on_auth_top_frame_refused(app, address);
  };
  // The account server's pages never reach the program.
  options.bridge = false;
  options.position = {0, top};
  options.size = {width, height};
  auto made = main->add_child(std::move(options));
  if (!made) return fw::err(made.error());
  return fw::ok();
}

// Each call replaces the pending pair, so a redirect that answers an earlier authorize page no
// longer matches.
fw::Status begin_authorization(const fw::App& app, double top) {
  std::string verifier = random_base64url(32);
  std::string state = random_base64url(16);
  std::string url = authorize_url(account_base(), state, verifier);
  if (!fw::parse_url(url)) return fw::err("the authorize address is not a valid URL");
  Auth& auth = auth_state(app);
  {
    // Stored before the view loads: the server may redirect at once, and the answer needs the
    // pair. `top` is kept for a restart from the navigation hook.
    std::lock_guard lock(auth.mutex);
    auth.pending = PendingAuthorization{std::move(state), std::move(verifier)};
    auth.error.reset();
    auth.top = top;
  }
  return show_auth_view(app, url, top);
}

// Returns whether the load may go on. Follow-up work is spawned, so the hook answers without
// waiting for it.
bool on_auth_navigation(const fw::App& app, std::string_view url) {
  // The redirect never loads, in no frame; only the view's own refused load
  // of it finishes the authorization (on_auth_top_frame_refused).
  if (url.starts_with(REDIRECT_URI)) return false;
  Auth& auth = auth_state(app);
  std::string base(account_base());
  bool pending, signing_out;
  double top;
  {
    std::lock_guard lock(auth.mutex);
    pending = auth.pending.has_value();
    signing_out = auth.sign_out_started.has_value();
    top = auth.top;
  }
  // During a sign-out, reaching the login page is the signal to clear the local sign-in; other
  // pages load as usual.
  if (signing_out) {
    if (!url.starts_with(base + "/login")) return true;
    app.runtime().spawn([app] { clear_sign_in(app); });
    return false;
  }
  // The dashboard while an authorization is pending means the server went to its own page instead
  // of the redirect, so the flow starts again with a new pair.
  if (!pending || !url.starts_with(base + "/dashboard")) return true;
  bool give_up = false;
  {
    std::lock_guard lock(auth.mutex);
    auto now = std::chrono::steady_clock::now();
    // Only restarts of the last 30 s count. With restarts at 0, 5 and 10 s, another at 20 s finds
    // three and gives up; at 31 s the first has dropped out and it goes on.
    std::erase_if(auth.restarts, [&](auto at) { return now - at > kRestartWindow; });
    if (auth.restarts.size() >= kMaxRestarts)
      give_up = true;
    else
      auth.restarts.push_back(now);
  }
  if (give_up)
    app.runtime().spawn([app] { fail_authorization(app, kKeptRestarting); });
  else
    app.runtime().spawn([app, top] { (void)begin_authorization(app, top); });
  return false;
}

void on_auth_top_frame_refused(const fw::App& app, std::string_view url) {
  if (!url.starts_with(REDIRECT_URI)) return;
  // From `?code=a&state=b#x` after the redirect address, `code=a&state=b` remains. Without a `?`
  // the query is empty, which later fails the state check.
  std::string_view rest = url.substr(REDIRECT_URI.size());
  size_t q = rest.find('?');
  std::string_view query = q == std::string_view::npos ? "" : rest.substr(q + 1);
  query = query.substr(0, query.find('#'));
  // Decoded before the spawn, since `url` is only a view and may be gone when the task runs.
  app.runtime().spawn([app, pairs = os::form_decode(query)] { finish_authorization(app, pairs); });
}

void finish_authorization(const fw::App& app, const os::FormPairs& query) {
  std::map<std::string, std::string> map;
  // If a key is repeated, its last value wins.
  for (const auto& [k, v] : query) map.insert_or_assign(k, v);
  Auth& auth = auth_state(app);
  std::optional<PendingAuthorization> pending;
  uint64_t generation;
  {
    std::lock_guard lock(auth.mutex);
    // Taking the pair makes it single-use: a second redirect finds nothing pending. The reset is
    // needed because a moved-from optional still holds a value.
    pending = std::move(auth.pending);
    auth.pending.reset();
    // Remembered before the token request, to tell afterwards whether a sign-out came in between.
    generation = auth.generation;
  }
  auto state = map.find("state");
  bool matches = pending && state != map.end() && state->second == pending->state;
  std::optional<std::string> message;
  if (map.contains("error")) {
    // Only the account server, answering this very authorization, may end it
    // with a text of its own.
    if (!matches)
      message = kNoMatch;
    else if (auto d = map.find("error_description"); d != map.end())
      message = d->second;
    else
      message = map["error"];
  } else if (!pending) {
    message = kNothingUnderWay;
  } else if (!matches) {
    message = kNoMatch;
  } else if (!map.contains("code")) {
    message = kNoCode;
  } else {
    // Runs without the lock, so other users of Auth don't wait on the network.
    auto answer = request_token({{"grant_type", "authorization_code"},
                                 {"code", map["code"]},
                                 {"redirect_uri", std::string(REDIRECT_URI)},
                                 {"client_id", std::string(CLIENT_ID)},
                                 {"code_verifier", pending->code_verifier}});
    if (!answer)
      message = "Signing in failed: " + answer.error().message;
    else
      (void)accept_tokens(app, *answer, generation);
  }
  {
    std::lock_guard lock(auth.mutex);
    // A sign-out began while the code was out: the answer changes nothing,
    // and the sign-in view now belongs to the sign-out.
    if (auth.generation != generation) return;
    if (message) auth.error = std::move(message);
  }
  close_auth_view(app);
  emit_auth_changed(app);
}

// Resolving means only that the sign-in page is being shown; the outcome follows through the
// auth-changed event.
void sign_in(const fw::App& app, fw::Invoke& invoke) {
  auto top = args::number(invoke.request.args, "top", "sign_in");
  if (!top) return invoke.resolver.reject(top.error());
  Auth& auth = auth_state(app);
  bool no_account;
  {
    std::lock_guard lock(auth.mutex);
    no_account = !auth.account.has_value();
    // A sign-in the user asks for starts with the full allowance of restarts.
    auth.restarts.clear();
  }
  // Has to precede the authorize page, or the storage of the new flow would be cleared under it.
  if (no_account) clear_browser_storage(app);
  if (auto begun = begin_authorization(app, *top); !begun)
    return invoke.resolver.reject(begun.error());
  invoke.resolver.resolve(nullptr);
}

}  // namespace corvane::auth
