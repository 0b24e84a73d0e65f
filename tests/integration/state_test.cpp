/*
 * Checks the values the application manages by type and how its process ends. One test looks up
 * each expected type in a started application and reads the initial layout. The others end a
 * process or a loop: by a required lookup that finds nothing, by an exit asked for before the loop
 * runs, and by a code handed to the harness. The tests that end a process do so in a child.
 */
#include <gtest/gtest.h>

#include "app/auth/state.hpp"
#include "app/layout/layout.hpp"
#include "app/notify/state.hpp"
#include "app/run.hpp"
#include "app/settings/state.hpp"
#include "app/update/state.hpp"
#include "fw/headless/backend.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

using testing::Harness;
using testing::TempEnv;

struct NeverManaged {};

TEST(ManagedState, EveryValueOfTheStartExistsAndOthersAreAbsent) {
  TempEnv env;
  Harness harness;
  auto& app = harness.app();
  EXPECT_TRUE(app.try_state<desktop::Unread>());
  EXPECT_TRUE(app.try_state<notifications::Notifications>());
  EXPECT_TRUE(app.try_state<updater::Updates>());
  EXPECT_TRUE(app.try_state<auth::Auth>());
  EXPECT_TRUE(app.try_state<settings::State>());
  // Asserted, unlike the others, because state() below ends the process when the type is missing.
  ASSERT_TRUE(app.try_state<LayoutState>());
  EXPECT_EQ(app.try_state<NeverManaged>(), nullptr);

  auto layout = app.state<LayoutState>().copy();
  EXPECT_EQ(layout.top, 44.0);
  EXPECT_FALSE(layout.module);
  EXPECT_FALSE(layout.fullscreen);
  // The managed record is a fresh one; the restore that setup starts may
  // already have changed the live one.
  auth::Auth fresh;
  EXPECT_EQ(fresh.checking, true);
  EXPECT_EQ(fresh.top, 0.0);
}

TEST(ManagedStateDeathTest, RequiredLookupOfAMissingTypeEndsTheProcessNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The gap in the pattern leaves room for the unnamed namespace in the printed type name.
  EXPECT_EXIT(
      {
        TempEnv env;
        Harness harness;
        harness.app().state<NeverManaged>();
      },
      ::testing::ExitedWithCode(101), "corvane::.*NeverManaged");
}

TEST(ProcessExitDeathTest, AnExitRequestWithCodeZeroEndsTheProcessWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit is requested before fw::run, so the request has to be kept until the loop starts; if it
  // were lost, the child would never end.
  EXPECT_EXIT(
      {
        TempEnv env;
        auto backend = std::make_unique<fw::headless::Backend>();
        fw::App app = build_app(std::move(backend), {"corvane"});
        (void)app.exit(0);
        std::exit(fw::run(app, &on_run_event));
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProcessExit, TheLoopAnswersTheCodeOfTheExitRequest) {
  TempEnv env;
  Harness harness;
  EXPECT_EQ(harness.stop(3), 3);
}

}  // namespace
}  // namespace corvane
