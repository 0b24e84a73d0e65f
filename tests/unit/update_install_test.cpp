#include "fw/plugins/update_install.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include "fw/restart.hpp"
#include "support/env.hpp"
#include "support/package.hpp"

namespace fw::plugins {
namespace {

namespace fs = std::filesystem;
using corvane::testing::make_package;
using corvane::testing::make_release;
using corvane::testing::read_file;
using corvane::testing::write_file;

// Every entry below `root` with its content (files) and mode.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    struct stat st {};
    lstat(e.path().c_str(), &st);
    out[rel] = std::to_string(st.st_mode) + ":" + std::to_string(st.st_mtime) + ":" +
               (e.is_regular_file() ? read_file(e.path()) : "");
  }
  return out;
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = env_.root() / "opt" / "corvane";
    fs::create_directories(folder_ / "agent");
    write_file(folder_ / "corvane", "old program");
    fs::permissions(folder_ / "corvane", fs::perms(0755));
    write_file(folder_ / "version", "0.1.0\n");
    write_file(folder_ / "agent" / "halvoria-agent.tar.gz", "old agent");
    write_file(folder_ / std::string(kInstallationMarker), "");
  }

  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_.parent_path()))
      names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  corvane::testing::TempEnv env_;
  fs::path folder_;
};

TEST_F(UpdateInstall, SwapsInTheNewReleaseAndKeepsTheOldUntilItStarted) {
  auto before = snapshot(folder_);
  auto installed = install_package(folder_, make_release("0.2.0"), "0.2.0");
  ASSERT_TRUE(installed) << installed.error();

  EXPECT_EQ(read_file(folder_ / "corvane"), "#!/bin/sh\necho 0.2.0\n");
  EXPECT_TRUE(fs::status(folder_ / "corvane").permissions() == fs::perms(0755));
  EXPECT_EQ(read_file(folder_ / "agent" / "halvoria-agent.tar.gz"), "agent 0.2.0");
  EXPECT_TRUE(fs::is_regular_file(folder_ / std::string(kInstallationMarker)));
  // The packaged time would hide a changed bundle from the agent's stamp.
  auto stamped = fs::last_write_time(folder_ / "agent" / "halvoria-agent.tar.gz");
  EXPECT_LT(std::chrono::abs(stamped - fs::file_time_type::clock::now()), std::chrono::minutes(1));

  EXPECT_EQ(snapshot(installed->previous), before);
  EXPECT_EQ(beside(), (std::vector<std::string>{".corvane.previous", "corvane"}));

  // A start that fails puts the old release back whole.
  ASSERT_TRUE(put_back(*installed));
  EXPECT_EQ(snapshot(folder_), before);

  remove_previous(folder_);
  EXPECT_EQ(beside(), (std::vector<std::string>{"corvane"}));
}

TEST_F(UpdateInstall, RefusedPackagesLeaveTheInstallationAsItWas) {
  struct Case {
    const char* name;
    std::string package;
    const char* error_start;
  };
  const Case cases[] = {
      {"another release's package", make_release("0.1.5"),
       "the package is of version 0.1.5, not 0.2.0"},
      {"no version file", make_package("c", {{"corvane", "p"}}),
       "the package holds no version file"},
      {"no program", make_package("c", {{"version", "0.2.0"}}), "the package holds no program"},
      {"program is a folder", make_package("c", {{"corvane/x", "p"}, {"version", "0.2.0"}}),
       "the package holds no program"},
      {"two top folders",
       make_package("", {{"a/corvane", "p"}, {"a/version", "0.2.0"}, {"b/version", "0.2.0"}}),
       "the package does not hold one top folder"},
      {"files at the top", make_package("", {{"corvane", "p"}, {"version", "0.2.0"}}),
       "the package does not hold one top folder"},
      {"not an archive", "this is not gzip", "couldn't unpack the package: "},
      {"an entry leading out", make_package("c", {{"../escape", "x"}, {"version", "0.2.0"}}),
       "couldn't unpack the package: "},
  };
  auto before = snapshot(folder_);
  for (const auto& c : cases) {
    auto installed = install_package(folder_, c.package, "0.2.0");
    ASSERT_FALSE(installed) << c.name;
    EXPECT_TRUE(installed.error().starts_with(c.error_start))
        << c.name << ": " << installed.error();
    EXPECT_EQ(snapshot(folder_), before) << c.name;
    EXPECT_EQ(beside(), (std::vector<std::string>{"corvane"})) << c.name;
  }
  EXPECT_FALSE(fs::exists(env_.root() / "opt" / "escape"));
}

TEST_F(UpdateInstall, OnlyAMarkedInstallationIsEverWritten) {
  EXPECT_EQ(installation_folder(folder_ / "corvane").value(), folder_);
  fs::remove(folder_ / std::string(kInstallationMarker));
  auto refused = installation_folder(folder_ / "corvane");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Corvane isn't installed in a folder it can update (" + folder_.string() + ")");
  // A folder of that name is not the marker.
  fs::create_directory(folder_ / std::string(kInstallationMarker));
  EXPECT_FALSE(installation_folder(folder_ / "corvane"));
}

TEST_F(UpdateInstall, LeftoversOfAnEarlierInstallAreRemovedButNothingElse) {
  fs::create_directories(folder_.parent_path() / ".corvane.previous" / "corvane-0.0.9");
  fs::create_directories(folder_.parent_path() / ".corvane.new-abc123");
  fs::create_directories(folder_.parent_path() / "other-app");
  fs::create_directories(folder_.parent_path() / ".corvane-data");
  remove_previous(folder_);
  EXPECT_EQ(beside(), (std::vector<std::string>{".corvane-data", "corvane", "other-app"}));
}

// Runs `body` in a child process and answers what it wrote to its stdout.
std::string in_child(const std::function<void()>& body) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    body();
    _exit(99);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

TEST(Restart, ExecutesTheProgramWithTheArgumentsAndNoOtherDescriptor) {
  std::string seen = in_child([] {
    int extra = open("/dev/null", O_RDONLY);  // not close-on-exec
    dup2(extra, 9);
    (void)exec_program("/bin/sh", {"sh", "-c",
                                   "echo \"$1 $2\"; test -e /proc/self/fd/9 && echo fd9 open; "
                                   "test -e /proc/self/fd/1 && echo fd1 open",
                                   "sh", "--hidden", "x y"});
  });
  EXPECT_EQ(seen, "--hidden x y\nfd1 open\n");

  std::string failed = in_child([] {
    int extra = open("/dev/null", O_RDONLY);
    std::string error = exec_program("/nonexistent/corvane", {"corvane"});
    // A failed exec leaves the process and its descriptors usable.
    printf("%s|%s\n", error.c_str(), fcntl(extra, F_GETFD) >= 0 ? "usable" : "closed");
    fflush(stdout);
  });
  EXPECT_EQ(failed, "No such file or directory (os error 2)|usable\n");
}

}  // namespace
}  // namespace fw::plugins
