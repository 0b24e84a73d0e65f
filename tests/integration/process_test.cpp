/*
 * Starts real child processes through os::spawn and checks what they are given, how their end is
 * reported and how they can be waited for and killed. Two tests need no process and feed fixed
 * values to child_environment and exit_status_text. The rest share a fixture whose finish()
 * reduces the nested result of a bounded wait to one status to compare. Where the child's own view
 * matters, a shell script writes it to files in a temporary folder, and the test reads them once
 * the child has ended.
 */
#include "os/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "support/env.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// HALVORIA_ENGINE=0 and HALVORIA_OTHER=x go because of the prefix, PYTHONUNBUFFERED=0 because
// set_env names it. HALVORIA lacks the underscore and XHALVORIA_A doesn't begin with the prefix,
// so both stay. The prefix filters inherited names only: HALVORIA_ENGINE=1 from set_env still gets
// in.
TEST(ChildEnvironment, DropsPrefixedAndReplacedNamesThenAppendsInOrder) {
  os::SpawnSpec spec;
  spec.drop_prefixes = {"HALVORIA_"};
  spec.set_env = {{"HALVORIA_ENGINE", "1"}, {"PYTHONUNBUFFERED", "1"}, {"HALVORIA_PORT", "9"}};
  std::vector<std::string> inherited = {
      "PATH=/bin",   "HALVORIA_ENGINE=0", "HALVORIA_OTHER=x", "PYTHONUNBUFFERED=0",
      "HALVORIA=no", "XHALVORIA_A=keep",  "EMPTY=",           "NOEQUALS",
  };
  std::vector<std::string> expected = {
      "PATH=/bin", "HALVORIA=no",       "XHALVORIA_A=keep",   "EMPTY=",
      "NOEQUALS",  "HALVORIA_ENGINE=1", "PYTHONUNBUFFERED=1", "HALVORIA_PORT=9",
  };
  EXPECT_EQ(os::child_environment(inherited, spec), expected);
}

TEST(ExitStatusText, NamesCodesAndSignals) {
  EXPECT_EQ(os::exit_status_text({.signaled = false, .value = 2}), "exit code: 2");
  EXPECT_EQ(os::exit_status_text({.signaled = true, .value = SIGSEGV}), "signal: 11 (SIGSEGV)");
  EXPECT_EQ(os::exit_status_text({.signaled = true, .value = SIGKILL}), "signal: 9 (SIGKILL)");
}

class Spawn : public ::testing::Test {
 protected:
  // The outer value is missing if waiting failed, the inner one if ten seconds passed. Either case
  // records a failure and answers {true, -1}, which equals no status expected here, so nothing
  // empty is dereferenced.
  os::ExitStatus finish(os::Child& child) {
    auto status = child.wait_for(10s);
    EXPECT_TRUE(status.has_value());
    EXPECT_TRUE(status && status->has_value()) << "the child did not end";
    return status && *status ? **status : os::ExitStatus{.signaled = true, .value = -1};
  }
  testing::TempEnv env_;
};

TEST_F(Spawn, ChildGetsOnlyTheStandardStreamsACleanEnvironmentAndDefaultSignals) {
  // A descriptor without close-on-exec, as a careless library might leave.
  int leaked = ::open("/dev/null", O_RDONLY);
  // 0 to 2 are the standard streams, which the child has anyway, so only a higher number can
  // reveal a leak.
  ASSERT_GE(leaked, 3);
  ::setenv("HALVORIA_STALE", "old", 1);
  ::setenv("HALVORIA_ENGINE", "stale", 1);
  struct sigaction ignore {
  }, saved_term{};
  // Ignored signals and the signal mask survive fork and exec, so SIGTERM and the SIGUSR1 blocked
  // below would reach the child unless spawn resets them.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &saved_term);
  sigset_t block, saved_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &saved_mask);

  fs::path work = env_.root() / "work dir";
  fs::create_directories(work);
  os::SpawnSpec spec{
      .program = "/bin/sh",
      .args = {"-c",
               "ls /proc/self/fd > fds; env > env; pwd > pwd;"
               " grep -E '^Sig(Ign|Blk)' /proc/self/status > sig"},
      .working_dir = work,
      .drop_prefixes = {"HALVORIA_"},
      .set_env = {{"HALVORIA_ENGINE", "1"}, {"HALVORIA_ENGINE_PORT", "4242"}},
  };
  // What was changed above is undone right after this call and before the next ASSERT, which could
  // leave the test early with SIGTERM still ignored.
  auto child = os::spawn(spec);

  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGTERM, &saved_term, nullptr);
  ::unsetenv("HALVORIA_STALE");
  ::unsetenv("HALVORIA_ENGINE");
  ::close(leaked);
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(finish(*child), (os::ExitStatus{.signaled = false, .value = 0}));

  // ls itself holds one descriptor on the listed folder: 0, 1, 2 and that one.
  std::istringstream fds(testing::read_file(work / "fds"));
  std::vector<int> open_fds;
  for (int fd; fds >> fd;) open_fds.push_back(fd);
  ASSERT_EQ(open_fds.size(), 4u) << testing::read_file(work / "fds");
  EXPECT_EQ(std::vector(open_fds.begin(), open_fds.begin() + 3), (std::vector{0, 1, 2}));

  std::string env = testing::read_file(work / "env");
  EXPECT_EQ(env.find("HALVORIA_STALE"), std::string::npos);
  EXPECT_EQ(env.find("HALVORIA_ENGINE=stale"), std::string::npos);
  EXPECT_NE(env.find("HALVORIA_ENGINE=1\n"), std::string::npos);
  EXPECT_NE(env.find("HALVORIA_ENGINE_PORT=4242\n"), std::string::npos);
  EXPECT_EQ(testing::read_file(work / "pwd"), work.string() + "\n");
  // The C library's own real-time signals (32 and 33) are its business; every
  // standard signal must be at its default and unblocked.
  std::istringstream sig(testing::read_file(work / "sig"));
  std::string label, blocked, ignored;
  // The kernel lists SigBlk before SigIgn, so the first mask is the blocked one.
  sig >> label >> blocked >> label >> ignored;
  // Bit n-1 stands for signal n, so the mask covers signals 1 to 31; an ignored SIGTERM (15) would
  // show as 0x4000.
  EXPECT_EQ(std::stoull(blocked, nullptr, 16) & 0x7fffffffu, 0u);
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffu, 0u) << ignored;
  EXPECT_NE(fs::current_path(), work);  // changed in the child only
}

TEST_F(Spawn, ReportsExitCodesSignalsAndStartFailures) {
  struct Case {
    std::string script;
    os::ExitStatus status;
  };
  const Case cases[] = {
      {"exit 0", {false, 0}},
      {"exit 5", {false, 5}},
      {"exit 3", {false, 3}},
      {"kill -SEGV $$", {true, SIGSEGV}},
  };
  for (const auto& c : cases) {
    auto child = os::spawn({.program = "/bin/sh", .args = {"-c", c.script}});
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(finish(*child), c.status) << c.script;
    // Once reaped, the status stays and a kill counts as done.
    EXPECT_EQ(child->try_wait().value(), std::optional(c.status));
    EXPECT_TRUE(child->kill().has_value());
  }

  // A program that can't be started makes spawn itself fail, rather than giving a child that ends
  // with some code. Error 2 is ENOENT.
  auto missing = os::spawn({.program = (env_.root() / "no-such-program").string()});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
  auto not_on_path = os::spawn({.program = "no-such-program-here", .search_path = true});
  ASSERT_FALSE(not_on_path.has_value());
  auto on_path = os::spawn({.program = "sh", .search_path = true, .args = {"-c", "exit 7"}});
  ASSERT_TRUE(on_path.has_value()) << on_path.error();
  EXPECT_EQ(finish(*on_path), (os::ExitStatus{false, 7}));
}

TEST_F(Spawn, WaitsABoundedTimeAndKillsThroughThePidfd) {
  // exec keeps the ignored SIGTERM for sleep, so a plain SIGTERM would not end this child.
  auto child = os::spawn({.program = "/bin/sh", .args = {"-c", "trap '' TERM; exec sleep 30"}});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
  auto start = std::chrono::steady_clock::now();
  // An empty optional in a successful result means still running, which is not an error.
  EXPECT_EQ(child->wait_for(200ms).value(), std::nullopt);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 2s);
  ASSERT_TRUE(child->kill().has_value());
  EXPECT_EQ(finish(*child), (os::ExitStatus{true, SIGKILL}));
}

}  // namespace
}  // namespace corvane
