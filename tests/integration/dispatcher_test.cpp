#include "app/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include "app/auth/state.hpp"
#include "app/update/state.hpp"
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
  bool handled = false;
  std::optional<fw::Result<std::string>> answer;
};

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
  for (const char* name : {"AUTH_STATUS", "Auth_status", "auth-status", "auth_status ", "update",
                           "update_ready_x_y_z_w_v_u1", "sign_in", ""}) {
    // "update_ready_x_y_z_w_v_u1" has 25 characters; "update" only 6.
    auto r = dispatch(harness.app(), name);
    EXPECT_FALSE(r.handled) << name;
  }
  auto r = dispatch(harness.app(), "auth_status");
  EXPECT_TRUE(r.handled);
  ASSERT_TRUE(r.answer.has_value());
}

TEST_F(Dispatcher, TheTableIsSortedAndEveryNameFitsTheLengthBounds) {
  std::string_view previous;
  for (const auto& c : commands::table()) {
    EXPECT_LT(previous, c.name);
    EXPECT_GE(c.name.size(), 7u);
    EXPECT_LE(c.name.size(), 24u);
    previous = c.name;
  }
}

TEST_F(Dispatcher, UnknownCommandFromAPageIsRejectedWithTheNotFoundError) {
  auto answer = harness.call("main", "auth_statuz");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("auth_statuz"), std::string::npos);
}

TEST_F(Dispatcher, AuthStatusAnswersTheRecordInItsFieldOrder) {
  EXPECT_EQ(harness.call_text("main", "auth_status").value(),
            R"({"signed_in":false,"checking":true,"signing_out":false,"offline":false,)"
            R"("account":null,"error":null})");

  auto& auth = auth::auth_state(harness.app());
  {
    std::lock_guard g(auth.mutex);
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
    updates.downloaded = updater::Downloaded{{"0.2.0"}, {1, 2, 3}};
  }
  EXPECT_EQ(harness.call("main", "update_ready").value(), json("0.2.0"));
  {
    std::lock_guard g(updates.mutex);
    updates.downloaded = updater::Downloaded{{"0.3.0"}, {}};
  }
  EXPECT_EQ(harness.call("main", "update_ready").value(), json("0.3.0"));
}

TEST_F(Dispatcher, PendingMarkerLivesInTheRoamingDataFolder) {
  EXPECT_EQ(updater::pending_update_marker(harness.app()), env.config_dir() / "update-pending");
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_FALSE(updater::pending_update_marker(harness.app()).has_value());
}

}  // namespace
}  // namespace corvane
