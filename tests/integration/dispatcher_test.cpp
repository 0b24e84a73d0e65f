/*
 * Checks the dispatcher on two levels: requests straight to its handler, which show whether a name
 * was taken and answered, and requests from a page through the harness, which show the JSON or the
 * error the page receives. Tests of the auth and update state change it under its mutex, leave
 * that scope and then ask a command what it sees. The last test builds an app of its own without
 * the harness, so that no layout is managed.
 */
#include "app/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/auth/state.hpp"
#include "app/context.hpp"
#include "app/layout/layout.hpp"
#include "app/update/state.hpp"
#include "fw/headless/backend.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::TempEnv;

// A request straight to the dispatcher, as the framework hands it over after
// the grants passed.
struct Direct {
  // Kept apart from `answer` because a command can be taken without having answered yet.
  bool handled = false;
  std::optional<fw::Result<std::string>> answer;
};

// The record is shared with the resolver, so an answer that arrives after this function returned
// still writes to live memory. The copy returned holds only what was answered by then.
Direct dispatch(const fw::App& app, const std::string& command, json args = json::object()) {
  auto out = std::make_shared<Direct>();
  fw::Invoke invoke{{command, std::move(args), "main", "main", "http://localhost:1420/"},
                    fw::Resolver([out](fw::Result<std::string> r) { out->answer = std::move(r); }),
                    {}};
  out->handled = commands::invoke_handler(app, invoke);
  return *out;
}

class Dispatcher : public ::testing::Test {
 protected:
  TempEnv env;
  Harness harness;
};

TEST_F(Dispatcher, NamesOutsideTheTableAreNotHandledAndLeftUnanswered) {
  // Near misses of real names: other case, a hyphen, a trailing space, a bare prefix and the empty
  // name. The look-up has to compare the whole name exactly.
  for (const char* name : {"AUTH_STATUS", "Auth_status", "auth-status", "auth_status ", "update",
                           "update_ready_x_y_z_w_v_u1", "sign_in_", ""}) {
    // "update_ready_x_y_z_w_v_u1" has 25 characters; "update" only 6.
    auto r = dispatch(harness.app(), name);
    EXPECT_FALSE(r.handled) << name;
    EXPECT_FALSE(r.answer.has_value()) << name;  // the framework answers, not the dispatcher
  }
  // The counter-check: the same call with a real name is taken and answered before the handler
  // returns, so the refusals above are due to the names.
  auto r = dispatch(harness.app(), "auth_status");
  EXPECT_TRUE(r.handled);
  ASSERT_TRUE(r.answer.has_value());
}

TEST_F(Dispatcher, EveryCommandOfTheTableIsFoundByItsName) {
  // Without arguments each command either answers or rejects its first
  // argument; what matters here is that the look-up takes it.
  for (const auto& c : commands::table()) {
    EXPECT_TRUE(dispatch(harness.app(), std::string(c.name)).handled) << c.name;
  }
}

// Unlike the direct calls above, this one goes the whole way from a page, where an unhandled name
// must still end in an error that names it.
TEST_F(Dispatcher, UnknownCommandFromAPageIsRejectedWithTheNotFoundError) {
  auto answer = harness.call("main", "auth_statuz");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("auth_statuz"), std::string::npos);
}

TEST_F(Dispatcher, AuthStatusAnswersTheRecordInItsFieldOrder) {
  auto& auth = auth::auth_state(harness.app());
  // The restore at start ends on its own (nothing is stored here); the record
  // is then put back as it was before it.
  ASSERT_TRUE(testing::Harness::eventually([&] {
    std::lock_guard g(auth.mutex);
    return !auth.checking;
  }));
  {
    std::lock_guard g(auth.mutex);
    auth.checking = true;
  }
  // Compares the raw text: a parsed json object sorts its keys, so the field order would be lost.
  EXPECT_EQ(harness.call_text("main", "auth_status").value(),
            R"({"signed_in":false,"checking":true,"signing_out":false,"offline":false,)"
            R"("account":null,"error":null})");

  {
    std::lock_guard g(auth.mutex);
    // An account with no known fields still counts as signed in; it is the presence of the account
    // that decides, not its contents.
    auth.account = auth::Account{};
    auth.checking = false;
    auth.error = "The sign-in didn't match. Try again.";
  }
  EXPECT_EQ(harness.call_text("main", "auth_status").value(),
            R"({"signed_in":true,"checking":false,"signing_out":false,"offline":false,)"
            R"("account":{"id":null,"email":null,"name":null},)"
            R"("error":"The sign-in didn't match. Try again."})");

  {
    std::lock_guard g(auth.mutex);
    auth.account = auth::Account{"u1", "a@b.example", "Ann \"A\""};
    // A sign-out under way turns `signed_in` off although the account is still set, and the
    // account stays in the answer meanwhile.
    auth.sign_out_started = std::chrono::steady_clock::now();
  }
  auto status = harness.call("main", "auth_status").value();
  EXPECT_EQ(status["signed_in"], false);
  EXPECT_EQ(status["signing_out"], true);
  EXPECT_EQ(status["account"]["name"], "Ann \"A\"");
}

TEST_F(Dispatcher, UpdateReadyAnswersTheWaitingVersionOrNull) {
  EXPECT_EQ(harness.call("main", "update_ready").value(), json(nullptr));
  auto& updates = updater::updates_state(harness.app());
  {
    std::lock_guard g(updates.mutex);
    updates.downloaded = updater::Downloaded{{"0.2.0"}, "\x01\x02\x03"};
  }
  EXPECT_EQ(harness.call("main", "update_ready").value(), json("0.2.0"));
  {
    std::lock_guard g(updates.mutex);
    // The second field is empty this time: the version alone is enough to be reported as waiting.
    updates.downloaded = updater::Downloaded{{"0.3.0"}, {}};
  }
  EXPECT_EQ(harness.call("main", "update_ready").value(), json("0.3.0"));
}

TEST_F(Dispatcher, RequestSignOutAsksOnlyTheShellPageAndAnswersNull) {
  ASSERT_TRUE(harness.call("main", "open_module", {{"module", "photos"}, {"top", 44}}));
  // Let the agent's page listen too, so that an event sent to it would show.
  std::string agent = harness.backend().view("module-photos")->url;
  agent = agent.substr(0, agent.find('/', 7));
  ASSERT_TRUE(harness.app().add_capability(
      R"({"identifier":"test-listen","webviews":["module-photos"],"remote":{"urls":[")" + agent +
      R"(/*"]},"permissions":["core:event:default"]})"));
  harness.backend().listen("main", "sign-out-requested");
  harness.backend().listen("module-photos", "sign-out-requested");

  EXPECT_EQ(harness.call_text("module-photos", "request_sign_out").value(), "null");
  // Compares the whole list, so a second event or a payload other than null would fail too.
  EXPECT_EQ(harness.backend().view("main")->event_texts,
            (std::vector<std::pair<std::string, std::string>>{{"sign-out-requested", "null"}}));
  // Tells something only because this view was allowed to listen and did so before the request.
  EXPECT_TRUE(harness.backend().view("module-photos")->events.empty());
}

TEST_F(Dispatcher, PendingMarkerLivesInTheRoamingDataFolder) {
  EXPECT_EQ(updater::pending_update_marker(harness.app()), env.config_dir() / "update-pending");
  // With both variables gone there is no folder to derive the path from; the answer must then be
  // empty and not a relative path.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_FALSE(updater::pending_update_marker(harness.app()).has_value());
}

// The Layout is taken before the arguments are decoded, so its absence is
// what the page hears about.
TEST(DispatcherWithoutLayout, CommandsThatTakeTheLayoutRejectWithTheFrameworksText) {
  TempEnv env;
  fw::Builder builder;
  builder.invoke_handler(&commands::invoke_handler);
  // Only the invoke handler is registered on this builder, so nothing has put a LayoutState under
  // management.
  auto app = builder.build(build_context(), std::make_unique<fw::headless::Backend>(), {"corvane"});
  ASSERT_TRUE(app);
  const std::string missing =
      "state not managed for the type `" + fw::type_name(typeid(LayoutState)) + "`";
  // The arguments are empty as well, so a command that decoded them first would complain about a
  // missing argument and fail the comparison below.
  for (const char* command : {"open_module", "hide_modules", "module_fullscreen"}) {
    // The answer may come from another thread after the handler returned, hence a promise to wait
    // on. It is shared so that it lives as long as the resolver that fulfils it.
    auto promise = std::make_shared<std::promise<fw::Result<std::string>>>();
    fw::Invoke invoke{{command, json::object(), "module-photos", "main", ""},
                      fw::Resolver([promise](auto r) { promise->set_value(std::move(r)); }),
                      {}};
    auto answer = promise->get_future();
    ASSERT_TRUE(commands::invoke_handler(*app, invoke)) << command;
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << command;
    auto result = answer.get();
    ASSERT_FALSE(result) << command;
    EXPECT_EQ(result.error(), missing) << command;
  }
}

}  // namespace
}  // namespace corvane
