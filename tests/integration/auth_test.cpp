// Sign-in flows on the headless backend with a real Secret Service (the
// suite runs in a D-Bus session of its own with gnome-keyring) and a local
// token endpoint on the account server's dev-profile port.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <thread>

#include "app/auth/authorize.hpp"
#include "app/auth/constants.hpp"
#include "app/auth/state.hpp"
#include "app/auth/stored.hpp"
#include "app/context.hpp"
#include "app/notify/state.hpp"
#include "os/form.hpp"
#include "os/secret_store.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"
#include "support/local_http.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Harness;
using testing::LocalHttp;
using testing::TempEnv;

// Exercises signing in, restoring a sign-in at start and signing out, by calling the program's
// commands and steering the sign-in view while a token endpoint in this process answers. A Harness
// restores the stored sign-in as it starts, so tests set the stored item and the endpoint's answer
// before making one, then wait for the restore to finish. Redirects are built with the state read
// from the view's own address. Holding the endpoint's answer freezes a request midway, which makes
// the states in between visible. Checks cover the status, events, views, sent forms and the item
// left in the keyring.
constexpr int kAccountPort = 18401;

// Only the middle of the three parts carries data, the claims in base64url; "h" and "s" just fill
// the header and signature places.
std::string id_token(const std::string& claims) {
  std::vector<uint8_t> b(claims.begin(), claims.end());
  return "h." + os::base64url_encode(b) + ".s";
}

// A failed read and a missing item both come back as nullopt, so a test cannot tell them apart
// here.
std::optional<std::string> stored_text() {
  auto text = os::secret_read(auth::sign_in_credential_entry());
  if (!text) return std::nullopt;
  return *text;
}

void store_text(const std::string& text) {
  auto written = os::secret_write(auth::sign_in_credential_entry(), text, "test");
  // A failed assertion leaves only this helper; the calling test carries on.
  ASSERT_TRUE(written) << written.error().text;
}

// The account server's token endpoint; each test sets what it answers.
struct TokenEndpoint {
  // Guards the fields below, which the test thread and the server's handler both use.
  std::mutex mutex;
  int status = 200;
  std::string body;
  bool hold = false;  // answer only once `hold` is false again
  // Counted when a request comes in, before any hold, whereas forms grows only once the hold is
  // over. A held request therefore shows as arrivals being one ahead of forms.
  int arrivals = 0;
  std::vector<os::FormPairs> forms;

  // Declared last, so it is built after the members its handler uses and destroyed before them.
  LocalHttp server{[this](httplib::Server& s) {
                     s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
                       {
                         std::lock_guard lock(mutex);
                         ++arrivals;
                       }
                       // Ends when the hold is lifted, when the server is released, or after 1000
                       // rounds of 10 ms, so a forgotten hold delays an answer by about ten
                       // seconds instead of blocking forever.
                       for (int i = 0; i < 1000; ++i) {
                         std::lock_guard lock(mutex);
                         if (!hold || server.release) break;
                         std::this_thread::sleep_for(10ms);
                       }
                       // Status and body are read after the wait, so a held request gets whatever
                       // is set when it is answered, not what was set when it arrived.
                       std::lock_guard lock(mutex);
                       forms.push_back(os::form_decode(req.body));
                       res.status = status;
                       res.set_content(body, "application/json");
                     });
                   },
                   kAccountPort};

  // Stays in force for all later requests until the next call.
  void answer(int s, std::string b) {
    std::lock_guard lock(mutex);
    status = s;
    body = std::move(b);
  }
  void set_hold(bool h) {
    std::lock_guard lock(mutex);
    hold = h;
  }
  int arrived() {
    std::lock_guard lock(mutex);
    return arrivals;
  }
  size_t requests() {
    std::lock_guard lock(mutex);
    return forms.size();
  }
};

// The first pair with the name wins. The marker text keeps a missing field distinct from one that
// is present but empty.
std::string value_of(const os::FormPairs& pairs, const std::string& name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return "<none>";
}

class SignInFlow : public ::testing::Test {
 protected:
  // The keyring outlives a single test, so the item is removed beforehand as well as afterwards.
  // The result is ignored because there may be nothing to delete.
  void SetUp() override { (void)os::secret_delete(auth::sign_in_credential_entry()); }
  void TearDown() override { (void)os::secret_delete(auth::sign_in_credential_entry()); }

  static json status(Harness& h) { return h.call("main", "auth_status").value(); }
  // True once the restore at start is over, false if that takes too long. Acting earlier would let
  // the restore's own request and status changes mix with those under test.
  static bool restored(Harness& h) {
    return Harness::eventually([&] { return status(h)["checking"] == false; });
  }
  // The view must exist. Each comparison adds 0 or 1 to the count.
  static int events(Harness& h, const std::string& label, const std::string& name) {
    int n = 0;
    auto view = h.backend().view(label);
    for (const auto& [event, payload] : view->events) n += event == name;
    return n;
  }
  // The pending state of the authorize address in the sign-in view.
  static std::string pending_state(Harness& h) {
    auto url = h.backend().view("auth")->url;
    return value_of(os::form_decode(url.substr(url.find('?') + 1)), "state");
  }

  // As fixture members, these outlive the Harness that each test creates locally.
  TempEnv env;
  TokenEndpoint endpoint;
};

TEST_F(SignInFlow, RestoreAtStartRenewsKeepsOrForgetsAsTheAnswerSays) {
  // The extra "x" shows that an unknown key does not stop the item from being read; the last check
  // shows that a rewrite drops it.
  const std::string stored =
      R"({"refresh_token":"old","account":{"id":"u","email":"e@x","name":"N"},"x":1})";
  struct Case {
    const char* name;
    int status;
    std::string body;
    // offline means that the stored account still counts as signed in although the renewal brought
    // no usable answer.
    bool signed_in, offline, item_kept;
  };
  // A 200 replaces the token, a 503 keeps both account and item, and a 400 with invalid_grant
  // signs out and deletes the item.
  const Case cases[] = {
      {"renewed", 200,
       R"({"access_token":"a","refresh_token":"new","id_token":")" +
           id_token(R"({"sub":"v","name":"M"})") + R"("})",
       true, false, true},
      {"no answer worth the name", 503, "", true, true, true},
      {"refused", 400, R"({"error":"invalid_grant"})", false, false, false},
  };
  for (const auto& c : cases) {
    store_text(stored);
    endpoint.answer(c.status, c.body);
    // Set before the Harness exists, because its start sends the renewal straight away.
    endpoint.set_hold(true);
    // The loop shares one endpoint, so this is 0, 1 and 2 in the three rounds. While the number
    // stays the same, this round's renewal is still unanswered.
    size_t answered = endpoint.requests();
    Harness h;
    h.backend().listen("main", "auth-changed");
    // The stored account shows while the renewal runs.
    ASSERT_TRUE(Harness::eventually([&] {
      return endpoint.requests() == answered && status(h)["signed_in"] == true;
    })) << c.name;
    EXPECT_EQ(status(h)["checking"], true) << c.name;
    endpoint.set_hold(false);
    ASSERT_TRUE(restored(h)) << c.name;
    auto s = status(h);
    EXPECT_EQ(s["signed_in"], c.signed_in) << c.name << s.dump();
    EXPECT_EQ(s["offline"], c.offline) << c.name << s.dump();
    EXPECT_EQ(stored_text().has_value(), c.item_kept) << c.name;
    EXPECT_TRUE(Harness::eventually([&] { return events(h, "main", "auth-changed") == 1; }))
        << c.name;
    // Reaching one event is not enough; the pause gives a second, unwanted one time to arrive.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(events(h, "main", "auth-changed"), 1) << c.name;
    // Each start renews once, so the last form belongs to this round.
    auto form = endpoint.forms.back();
    EXPECT_EQ(form, (os::FormPairs{{"grant_type", "refresh_token"},
                                   {"refresh_token", "old"},
                                   {"client_id", "corvane-desktop"}}))
        << c.name;
  }
  // The renewal rewrote the item with the new token and the token's account.
  store_text(stored);
  // The refused case deleted the item and changed the answer, so both are set up again for this
  // last start.
  endpoint.answer(200, cases[0].body);
  Harness h;
  ASSERT_TRUE(restored(h));
  // The account comes wholly from the new token: it has no email, so the stored "e@x" becomes null
  // instead of being carried over.
  EXPECT_EQ(stored_text(),
            R"({"refresh_token":"new","account":{"id":"v","email":null,"name":"M"}})");
}

TEST_F(SignInFlow, AnUnreadableItemIsNoSignInAndIsLeftAlone) {
  // An object without a token, text that is not JSON, and a token without an account. The last
  // shows that a token alone is not enough to start a renewal, as the request count of zero at the
  // end confirms.
  for (const char* text : {"{}", "not json", R"({"refresh_token":"t"})"}) {
    store_text(text);
    Harness h;
    ASSERT_TRUE(restored(h)) << text;
    EXPECT_EQ(status(h)["signed_in"], false) << text;
    // Compared as exact text, so even a rewrite with the same meaning would fail.
    EXPECT_EQ(stored_text(), text);
  }
  EXPECT_EQ(endpoint.requests(), 0u);
}

TEST_F(SignInFlow, TheSignInViewCatchesTheRedirectOfItsOwnPageOnly) {
  endpoint.answer(200, R"({"access_token":"a","refresh_token":"r1","id_token":")" +
                           id_token(R"({"sub":"s","email":"d@x","name":"D"})") + R"("})");
  Harness h;
  ASSERT_TRUE(restored(h));
  ASSERT_EQ(h.call("main", "sign_in", {{"top", 44}}), json(nullptr));
  auto view = h.backend().view("auth");
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->bridge);
  EXPECT_EQ(view->init_scripts, std::vector<std::string>{"window.__CORVANE_DESKTOP__ = true;"});
  // The top given to sign_in becomes the upper edge of the view.
  EXPECT_EQ(view->position.y, 44);
  EXPECT_TRUE(
      view->url.starts_with(std::string(account_base()) + "/authorize?client_id=corvane-desktop&"));
  EXPECT_EQ(h.backend().clear_count(), 1);  // no account yet: the browsing data went first
  std::string state = pending_state(h);
  EXPECT_EQ(state.size(), 22u);

  // A frame of the page cannot end the sign-in, with the right state or not.
  std::string redirect(auth::REDIRECT_URI);
  EXPECT_FALSE(
      h.backend().navigate_subframe("auth", redirect + "?error=access_denied&state=" + state));
  EXPECT_FALSE(h.backend().navigate_subframe("auth", redirect + "?code=c&state=" + state));
  // Nothing should follow, so there is no change to wait for; the pause lets a wrongly started
  // exchange reach the endpoint.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(h.backend().view("auth"));
  EXPECT_EQ(endpoint.requests(), 0u);

  // The view's own page is redirected there: the code is exchanged.
  EXPECT_FALSE(h.backend().navigate("auth", redirect + "?code=the-code&state=" + state + "&iss=x"));
  // navigate only tells that the redirect was not loaded; the outcome of the exchange shows in the
  // status, which is polled.
  ASSERT_TRUE(Harness::eventually([&] { return status(h)["signed_in"] == true; }));
  // With nothing stored, the restore sent no request, so the exchange is the first form.
  auto form = endpoint.forms.at(0);
  EXPECT_EQ(value_of(form, "grant_type"), "authorization_code");
  EXPECT_EQ(value_of(form, "code"), "the-code");
  EXPECT_EQ(value_of(form, "redirect_uri"), redirect);
  EXPECT_EQ(value_of(form, "code_verifier").size(), 43u);
  EXPECT_EQ(status(h)["account"], json({{"id", "s"}, {"email", "d@x"}, {"name", "D"}}));
  EXPECT_TRUE(Harness::eventually([&] { return !h.backend().view("auth"); }));
  // The claim "sub" is stored as the account's id, next to the refresh token from the same answer.
  EXPECT_EQ(stored_text(),
            R"({"refresh_token":"r1","account":{"id":"s","email":"d@x","name":"D"}})");
}

TEST_F(SignInFlow, EveryRedirectThatCannotFinishLeavesItsSentence) {
  std::string redirect(auth::REDIRECT_URI);
  struct Case {
    const char* name;
    // Builds the query from the state of the sign-in under way, so a case can echo it, omit it or
    // contradict it.
    std::function<std::string(const std::string& state)> query;
    std::string error;
    // False means that the authorization is used up before the redirect under test arrives.
    bool pending = true;
  };
  // A description is shown only when the state matches, so "planted" never reaches the user. It is
  // form-decoded, turning "Nope+now" into "Nope now", and an empty one stays empty without falling
  // back to the error code. When state occurs twice, a wrong later value is enough for a mismatch.
  const Case cases[] = {
      {"error of this sign-in",
       [](auto& s) { return "?error=access_denied&error_description=Nope+now&state=" + s; },
       "Nope now"},
      {"empty description", [](auto& s) { return "?error=x&error_description=&state=" + s; }, ""},
      {"error without its state",
       [](auto&) { return "?error=access_denied&error_description=planted"; },
       "The sign-in didn't match. Try again."},
      {"no query", [](auto&) { return ""; }, "The sign-in didn't match. Try again."},
      {"state twice, the later one wrong",
       [](auto& s) { return "?state=" + s + "&code=c&state=other"; },
       "The sign-in didn't match. Try again."},
      {"no code", [](auto& s) { return "?state=" + s; }, "Corvane sent no sign-in code."},
      {"refused code", [](auto& s) { return "?code=c&state=" + s; },
       "Signing in failed: 400 Bad Request: {\"error\":\"invalid_grant\"}"},
      {"nothing pending", [](auto& s) { return "?code=c&state=" + s; },
       "No sign-in was under way. Try again.", false},
  };
  // Matters only to the cases whose redirect gets as far as an exchange; the others fail before
  // any request.
  endpoint.answer(400, R"({"error":"invalid_grant"})");
  Harness h;
  ASSERT_TRUE(restored(h));
  for (const auto& c : cases) {
    // Every redirect ends its sign-in, so each case needs a new one with a state of its own.
    ASSERT_EQ(h.call("main", "sign_in", {{"top", 44}}), json(nullptr));
    std::string state = pending_state(h);
    if (!c.pending) {
      // This first redirect uses up the pending authorization and its code is refused. The second
      // goes straight to the handler, as there is no view left to navigate.
      ASSERT_FALSE(h.backend().navigate("auth", redirect + "?code=x&state=" + state));
      ASSERT_TRUE(Harness::eventually([&] { return status(h)["error"].is_string(); }));
      // The view is gone; a second redirect finds nothing pending.
      auth::on_auth_top_frame_refused(h.app(), redirect + c.query(state));
    } else {
      ASSERT_FALSE(h.backend().navigate("auth", redirect + c.query(state)));
    }
    ASSERT_TRUE(Harness::eventually([&] { return status(h)["error"] == c.error; }))
        << c.name << ": " << status(h).dump();
    // A failed sign-in closes its view too; the sentence remains in the status.
    EXPECT_TRUE(Harness::eventually([&] { return !h.backend().view("auth"); })) << c.name;
    EXPECT_EQ(status(h)["signed_in"], false) << c.name;
  }
}

TEST_F(SignInFlow, TheDashboardRestartsTheAuthorizationAFewTimesOnly) {
  Harness h;
  ASSERT_TRUE(restored(h));
  std::string dashboard = std::string(account_base()) + "/dashboard";
  ASSERT_EQ(h.call("main", "sign_in", {{"top", 44}}), json(nullptr));
  std::string state = pending_state(h);
  // Each of the first three visits to the dashboard begins a new authorization, recognised by a
  // changed state. The fourth, after the loop, ends the sign-in with an error.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(h.backend().navigate("auth", dashboard));
    ASSERT_TRUE(Harness::eventually([&] { return pending_state(h) != state; })) << i;
    state = pending_state(h);
  }
  EXPECT_FALSE(h.backend().navigate("auth", dashboard));
  ASSERT_TRUE(Harness::eventually(
      [&] { return status(h)["error"] == "The sign-in kept starting over. Try again."; }));
  EXPECT_TRUE(Harness::eventually([&] { return !h.backend().view("auth"); }));
  // A sign-in asked for by the user starts counting again.
  ASSERT_EQ(h.call("main", "sign_in", {{"top", 44}}), json(nullptr));
  state = pending_state(h);
  EXPECT_FALSE(h.backend().navigate("auth", dashboard));
  EXPECT_TRUE(Harness::eventually([&] { return pending_state(h) != state; }));
  // Other pages of the account server load normally and do not count as a restart.
  EXPECT_TRUE(h.backend().navigate("auth", std::string(account_base()) + "/elsewhere"));
}

TEST_F(SignInFlow, SignOutEndsAtTheLoginPageAndATokenAnswerThatComesLateChangesNothing) {
  store_text(R"({"refresh_token":"t","account":{"id":"u","email":null,"name":null}})");
  endpoint.answer(200, R"({"access_token":"a","refresh_token":"t2"})");
  Harness h;
  ASSERT_TRUE(restored(h));
  h.backend().listen("main", "auth-changed");
  h.backend().listen("main", "modules-closed");
  ASSERT_EQ(h.call("main", "open_module", {{"module", "messaging"}, {"top", 44}}), json(nullptr));
  ASSERT_TRUE(h.backend().view("module-messaging"));
  {
    // Signing out has to empty the conversations but keep the seen ids. The block releases the
    // mutex before the commands that follow, since sign-out changes this same state.
    auto& notes = h.app().state<notifications::Notifications>();
    std::lock_guard lock(notes.mutex);
    notes.conversations["c1"].count = 2;
    notes.seen_ids.insert("m1");
  }

  // A sign-in whose code exchange is still out when the sign-out begins.
  ASSERT_EQ(h.call("main", "sign_in", {{"top", 44}}), json(nullptr));
  std::string state = pending_state(h);
  // Must come before the redirect, or the exchange could be answered before the sign-out begins.
  endpoint.set_hold(true);
  endpoint.answer(200, R"({"access_token":"a","refresh_token":"late"})");
  EXPECT_FALSE(
      h.backend().navigate("auth", std::string(auth::REDIRECT_URI) + "?code=c&state=" + state));
  ASSERT_TRUE(Harness::eventually(
      [&] { return endpoint.arrived() == 2; }));  // the restore's, then this one

  // Marks where the events of the sign-out start in the main view's list.
  size_t before = h.backend().view("main")->events.size();
  ASSERT_EQ(h.call("main", "sign_out", {{"top", 44}}), json(nullptr));
  auto s = status(h);
  // The first half of a sign-out: the account is gone from the status at once, but signing_out
  // stays true until the login page is reached. Until then the module view is hidden, not closed.
  EXPECT_EQ(s["signing_out"], true);
  EXPECT_EQ(s["signed_in"], false);
  EXPECT_EQ(h.backend().view("auth")->url, std::string(account_base()) + "/logout");
  EXPECT_FALSE(h.backend().view("module-messaging")->visible);
  EXPECT_TRUE(h.backend().view("module-messaging"));
  {
    auto& notes = h.app().state<notifications::Notifications>();
    std::lock_guard lock(notes.mutex);
    EXPECT_TRUE(notes.conversations.empty());
    EXPECT_TRUE(notes.seen_ids.contains("m1"));
  }

  // The logout page ends on the login page.
  int clears = h.backend().clear_count();
  // Reaching the login page is the signal that ends the sign-out, whatever its query. The page
  // itself is not loaded.
  EXPECT_FALSE(h.backend().navigate("auth", std::string(account_base()) + "/login?x=1"));
  ASSERT_TRUE(Harness::eventually([&] { return status(h)["signing_out"] == false; }));
  EXPECT_EQ(status(h), json::parse(R"({"signed_in":false,"checking":false,"signing_out":false,)"
                                   R"("offline":false,"account":null,"error":null})"));
  EXPECT_TRUE(!h.backend().view("module-messaging"));
  EXPECT_TRUE(!h.backend().view("auth"));
  EXPECT_EQ(h.backend().clear_count(), clears + 1);
  EXPECT_FALSE(stored_text());
  std::vector<std::string> order;
  auto main_view = h.backend().view("main");
  // Stops after three events, so the comparison covers the order of the first three only.
  for (size_t i = before; i < main_view->events.size() && order.size() < 3; ++i)
    order.push_back(main_view->events[i].first);
  EXPECT_EQ(order, (std::vector<std::string>{"auth-changed", "modules-closed", "auth-changed"}));

  // The late answer to the exchange started before the sign-out changes
  // nothing: no account, no item, no event.
  size_t events_after = h.backend().view("main")->events.size();
  endpoint.set_hold(false);
  // The form is recorded just before the answer goes out, so the pause below gives the program
  // time to receive and handle it.
  ASSERT_TRUE(Harness::eventually([&] { return endpoint.requests() == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(status(h)["signed_in"], false);
  EXPECT_EQ(status(h)["error"], nullptr);
  EXPECT_FALSE(stored_text());
  EXPECT_EQ(h.backend().view("main")->events.size(), events_after);
}

TEST_F(SignInFlow, ASignOutWhoseLoginPageNeverComesEndsAfterFifteenSeconds) {
  store_text(R"({"refresh_token":"t","account":{"id":"u","email":null,"name":null}})");
  endpoint.answer(200, R"({"access_token":"a"})");
  Harness h;
  ASSERT_TRUE(restored(h));
  // Taken before the command, so the measured time covers the whole wait and can be held against
  // the lower bound of 15 s.
  auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(h.call("main", "sign_out", {{"top", 44}}), json(nullptr));
  // The limit is in milliseconds and has to exceed the 15 s under test; 17000 leaves two seconds
  // to spare.
  ASSERT_TRUE(Harness::eventually([&] { return status(h)["signing_out"] == false; }, 17000));
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(took, 15s);
  EXPECT_EQ(status(h)["signed_in"], false);
  EXPECT_FALSE(h.backend().view("auth"));
  EXPECT_FALSE(stored_text());
}

TEST_F(SignInFlow, SignOutThatCannotShowTheLogoutPageEndsOnThisSide) {
  store_text(R"({"refresh_token":"t","account":{"id":"u","email":null,"name":null}})");
  endpoint.answer(200, R"({"access_token":"a"})");
  Harness h;
  ASSERT_TRUE(restored(h));
  // Two separate failures: the logout page cannot be shown, and the browsing data cannot be
  // cleared.
  h.backend().fail_requests("main", "the window is gone");
  h.backend().fail_clearing("disk full");
  ::testing::internal::CaptureStderr();
  auto answer = h.call("main", "sign_out", {{"top", 44}});
  std::string log = ::testing::internal::GetCapturedStderr();
  // The command reports the failure, yet the local sign-out is complete: the status is reset and
  // the item deleted.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the window is gone");
  EXPECT_EQ(status(h)["signing_out"], false);
  EXPECT_EQ(status(h)["signed_in"], false);
  EXPECT_FALSE(stored_text());
  // The clearing failure goes to the log only; the caller gets the error about the window.
  EXPECT_NE(log.find("[auth] couldn't clear the browser storage: disk full\n"), std::string::npos)
      << log;
}

TEST_F(SignInFlow, ASignInThatCouldNotBeDeletedIsNotTakenBackAtTheNextStart) {
  Harness h;
  ASSERT_TRUE(restored(h));
  // Stored after the restore has finished, so this Harness never signs in with it or renews it.
  store_text(R"({"refresh_token":"t","account":{"id":"u","email":null,"name":null}})");
  // Returns the shell's status, 0 on success; the output is discarded.
  auto gdbus = [](const std::string& method, const std::string& arg) {
    return std::system(("gdbus call --session --dest org.freedesktop.secrets --object-path "
                        "/org/freedesktop/secrets --method org.freedesktop.Secret.Service." +
                        method + " " + arg + " >/dev/null 2>&1")
                           .c_str());
  };
  // A locked collection refuses the deletion, which is how the failure is brought about.
  ASSERT_EQ(gdbus("Lock", "\"['/org/freedesktop/secrets/collection/login']\""), 0);
  ::testing::internal::CaptureStderr();
  auth::forget_stored_sign_in(h.app());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[auth] can't delete the stored sign-in: "), std::string::npos) << log;
  // The keyring is unlocked again by the next start: the old item is there,
  // but it is deleted now rather than signed in with.
  const char* keyring_home = std::getenv("CORVANE_TEST_KEYRING_HOME");
  ASSERT_TRUE(keyring_home) << "run through tests/support/with_keyring";
  // The new daemon replaces the running one and reads the password from standard input. echo -n
  // keeps a newline from becoming part of it.
  ASSERT_EQ(std::system(("echo -n test | HOME='" + std::string(keyring_home) +
                         "' XDG_DATA_HOME= gnome-keyring-daemon --replace --unlock "
                         "--components=secrets >/dev/null 2>&1")
                            .c_str()),
            0);
  // As a new process would, talk to the keyring that runs now.
  secret_service_disconnect();
  // Waits for the new daemon and proves that the old item survived. Without this, the two checks
  // below would also pass on an empty keyring.
  ASSERT_TRUE(Harness::eventually([] { return stored_text().has_value(); }));
  // The failed deletion is remembered, so reading reports no sign-in and deletes the item on this
  // second attempt.
  EXPECT_FALSE(auth::read_stored(h.app()));
  EXPECT_FALSE(stored_text());
  // Once it is gone, a new sign-in is read normally.
  ASSERT_TRUE(auth::write_stored(h.app(), {"t2", {}}));
  // Shows that the remembered deletion does not also swallow a sign-in written later.
  EXPECT_TRUE(auth::read_stored(h.app()));
}

TEST_F(SignInFlow, HideAuthHidesTheViewAndKeepsThePendingAuthorization) {
  Harness h;
  ASSERT_TRUE(restored(h));
  EXPECT_EQ(h.call("main", "hide_auth"), json(nullptr));  // no view: nothing to do
  ASSERT_EQ(h.call("main", "sign_in", {{"top", 44}}), json(nullptr));
  EXPECT_EQ(h.call("main", "hide_auth"), json(nullptr));
  // The view still exists and is merely invisible, unlike after a finished or failed sign-in.
  EXPECT_FALSE(h.backend().view("auth")->visible);
  // pending is read under the state's own mutex. The lock is declared after the Harness, so it is
  // released before the Harness is destroyed.
  std::lock_guard lock(auth::auth_state(h.app()).mutex);
  EXPECT_TRUE(auth::auth_state(h.app()).pending.has_value());
}

}  // namespace
}  // namespace corvane
