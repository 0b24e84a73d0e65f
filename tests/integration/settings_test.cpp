/*
 * Follows the settings from the saved file through the calls that change them to the window theme
 * and the module views that react. Files are mostly prepared before start(), because the app reads
 * them as it starts, and harness.reset() ends one app so that another can read what it left.
 * Answers and files are often compared as exact text, so key order and number format count. The
 * last two tests do without the app: forked children call write_settings and hit a size limit or
 * are killed, and the parent inspects the file that remains.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <random>
#include <thread>

#include "app/settings/file.hpp"
#include "app/settings/store.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::Settings;
using testing::Harness;
using testing::read_file;
using testing::TempEnv;
using testing::write_file;

// harness is an optional so that a test can prepare env and files before the app exists and start
// it more than once. Declared after env, it is destroyed first.
class SettingsTest : public ::testing::Test {
 protected:
  fs::path file() const { return env.data_dir() / "settings.json"; }
  // emplace destroys an app that is still there before making the new one, so references into the
  // earlier harness end with this call.
  Harness& start(std::vector<std::string> args = {"corvane"}) { return harness.emplace(args); }
  // Reads what was applied to the main window, which can differ from the theme text that get()
  // answers.
  fw::Theme theme() { return harness->backend().window("main")->theme; }
  // Answers the raw text, not parsed JSON, so that key order and forms such as 2.0 can be
  // compared.
  std::string get() { return harness->call_text("main", "get_settings").value(); }

  TempEnv env;
  std::optional<Harness> harness;
};

// While unset, language and theme are answered as null, but media_manager is left out.
constexpr const char* kDefaults = R"({"language":null,"theme":null,"zoom":{}})";

TEST_F(SettingsTest, FilesReadAtStartAreTakenWholeOrNotAtAll) {
  struct Case {
    const char* file;
    std::string answer;
    fw::Theme theme;
  };
  // An unknown key such as font is dropped without harm to the rest, and whole levels become
  // decimals, 2 turning into 2.0. A known key of the wrong type, a repeated key, or extra text
  // before or after the object makes the whole file count for nothing.
  const Case cases[] = {
      {R"({"language":"de","theme":"dark","zoom":{"viewer":1.5},"media_manager":true})",
       R"({"language":"de","theme":"dark","zoom":{"viewer":1.5},"media_manager":true})",
       fw::Theme::Dark},
      // Kept as text, applied as following the system.
      {R"({"theme":"Dark"})", R"({"language":null,"theme":"Dark","zoom":{}})", fw::Theme::System},
      {R"({"theme":"light","font":"big","zoom":{"messaging":2,"photos":1}})",
       R"({"language":null,"theme":"light","zoom":{"messaging":2.0,"photos":1.0}})",
       fw::Theme::Light},
      {R"({"language":null,"theme":null,"media_manager":null})", kDefaults, fw::Theme::System},
      // Levels are answered as plain decimal text.
      {R"({"zoom":{"messaging":1e5,"viewer":0.0001}})",
       R"({"language":null,"theme":null,"zoom":{"messaging":100000.0,"viewer":0.0001}})",
       fw::Theme::System},
      // Unusable: nothing of them is taken, not even the valid theme.
      {R"({"theme":"dark","zoom":null})", kDefaults, fw::Theme::System},
      {R"({"theme":"dark","zoom":{"viewer":null}})", kDefaults, fw::Theme::System},
      {R"({"theme":"dark","zoom":{"viewer":"2"}})", kDefaults, fw::Theme::System},
      {R"({"theme":"dark","zoom":[]})", kDefaults, fw::Theme::System},
      {R"({"theme":"dark","language":7})", kDefaults, fw::Theme::System},
      {R"({"theme":"dark","theme":"dark"})", kDefaults, fw::Theme::System},
      {R"({"theme":"dark","media_manager":"yes"})", kDefaults, fw::Theme::System},
      {"\xEF\xBB\xBF{\"theme\":\"dark\"}", kDefaults, fw::Theme::System},
      {R"({"theme":"dark"} {})", kDefaults, fw::Theme::System},
      {"null", kDefaults, fw::Theme::System},
      {"", kDefaults, fw::Theme::System},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(file(), c.file);
    start();
    EXPECT_EQ(get(), c.answer);
    EXPECT_EQ(theme(), c.theme);
    // Ends this app before the next case writes the file, which only a new start will read.
    harness.reset();
  }
}

TEST_F(SettingsTest, WithoutAFileTheDefaultsHoldAndNothingIsWritten) {
  start();
  EXPECT_EQ(get(), kDefaults);
  EXPECT_EQ(theme(), fw::Theme::System);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsTest, WithoutADataFolderChangesHoldInMemoryAndSavesWriteNothing) {
  // The base directory rules ignore a relative XDG_DATA_HOME, and without HOME there is nothing to
  // fall back on, so no data folder can be found.
  env.set("XDG_DATA_HOME", "relative/ignored");
  env.set("HOME", std::nullopt);
  start();
  EXPECT_EQ(harness->call("main", "set_settings", {{"language", "de"}, {"theme", "dark"}}).value(),
            nullptr);
  EXPECT_EQ(theme(), fw::Theme::Dark);
  // One step up from an unset level gives the 1.1 seen in the text below.
  EXPECT_TRUE(harness->call("main", "module_zoom", {{"module", "viewer"}, {"step", 1}}));
  EXPECT_TRUE(settings::set_media_manager_setting(harness->app(), true));
  EXPECT_EQ(get(),
            R"({"language":"de","theme":"dark","zoom":{"viewer":1.1},"media_manager":true})");
  std::vector<fs::path> files;
  for (auto& entry : fs::recursive_directory_iterator(env.root()))
    if (!entry.is_directory()) files.push_back(entry.path());
  EXPECT_EQ(files, std::vector<fs::path>{});
  // A relative folder would have been made in the test's current folder, which the search above
  // doesn't cover.
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(SettingsTest, TheNextSaveRewritesAReadFileInTheExactFormat) {
  write_file(file(), R"({"zoom":{"messaging":2},"extra":{"a":[1,2]},"media_manager":false})");
  start();
  ASSERT_TRUE(harness->call("main", "set_settings", {{"language", "fr"}, {"theme", "dark"}}));
  // The save writes the whole record instead of patching the old text: the unknown extra is gone,
  // 2 has become 2.0, and media_manager keeps its false although the call didn't name it. No line
  // break ends the file.
  EXPECT_EQ(read_file(file()),
            "{\n  \"language\": \"fr\",\n  \"theme\": \"dark\",\n  \"zoom\": {\n"
            "    \"messaging\": 2.0\n  },\n  \"media_manager\": false\n}");
  // A second start reads back what was written.
  harness.reset();
  start();
  EXPECT_EQ(get(),
            R"({"language":"fr","theme":"dark","zoom":{"messaging":2.0},"media_manager":false})");
  EXPECT_EQ(theme(), fw::Theme::Dark);
}

TEST_F(SettingsTest, SetSettingsAppliesAChangedThemeAndAbsentArgumentsClear) {
  write_file(file(), R"({"language":"de","theme":"dark"})");
  start();
  ASSERT_EQ(theme(), fw::Theme::Dark);
  // An absent theme means clear, not keep: it becomes null and the window follows the system
  // again. A caller that changes one of the two values has to send the other as well.
  EXPECT_EQ(harness->call("main", "set_settings", {{"language", "de"}}).value(), nullptr);
  EXPECT_EQ(theme(), fw::Theme::System);
  EXPECT_EQ(get(), R"({"language":"de","theme":null,"zoom":{}})");

  ASSERT_TRUE(harness->call("main", "set_settings", {{"language", nullptr}, {"theme", "light"}}));
  EXPECT_EQ(theme(), fw::Theme::Light);
  EXPECT_NE(read_file(file()).find("\"language\": null,"), std::string::npos);
}

TEST_F(SettingsTest, WrongArgumentTypesAreRejectedBeforeAnythingChanges) {
  write_file(file(), R"({"language":"de","theme":"dark"})");
  start();
  // The second case pairs a valid language with a wrong theme; taking the arguments one by one
  // would leave "en" behind.
  for (json args : {json{{"language", 1}}, json{{"language", "en"}, {"theme", false}},
                    json{{"theme", json::array()}}}) {
    auto answer = harness->call("main", "set_settings", args);
    ASSERT_FALSE(answer) << args;
    EXPECT_NE(answer.error().find("set_settings"), std::string::npos) << answer.error();
  }
  EXPECT_EQ(get(), R"({"language":"de","theme":"dark","zoom":{}})");
  // Still the short original text. A save would have added the zoom key and the line breaks.
  EXPECT_EQ(read_file(file()), R"({"language":"de","theme":"dark"})");
}

TEST_F(SettingsTest, ANewLanguageIsAnnouncedToEveryModuleViewOnlyWhenItChanges) {
  start();
  ASSERT_TRUE(harness->call("main", "open_module", {{"module", "messaging"}, {"top", 44}}));
  ASSERT_TRUE(harness->call("main", "open_module", {{"module", "viewer"}, {"top", 44}}));
  // Answers a copy of the list at each call, so each check sees the scripts run up to that moment.
  auto evaluated = [&](const char* label) { return harness->backend().view(label)->evaluated; };

  ASSERT_TRUE(harness->call("main", "set_settings", {{"language", "de"}}));
  // One announcement is two scripts. The variable is set first, so a handler of the event that
  // reads it already finds the new language.
  const std::vector<std::string> announced = {
      R"(window.__CORVANE_LANGUAGE__ = "de";)",
      R"(window.dispatchEvent(new CustomEvent('corvane-desktop', { detail: )"
      R"({"language":"de","type":"language"} }));)"};
  EXPECT_EQ(evaluated("module-messaging"), announced);
  EXPECT_EQ(evaluated("module-viewer"), announced);
  EXPECT_TRUE(evaluated("main").empty());

  // The same language, a theme change only, and clearing it: nothing more.
  ASSERT_TRUE(harness->call("main", "set_settings", {{"language", "de"}, {"theme", "dark"}}));
  ASSERT_TRUE(harness->call("main", "set_settings", {{"theme", "dark"}}));
  EXPECT_EQ(evaluated("module-messaging"), announced);

  ASSERT_TRUE(harness->call("main", "set_settings", {{"language", "pt-BR"}}));
  // Two scripts for "de" and two for "pt-BR" make four, and index 2 is the first of the second
  // pair.
  EXPECT_EQ(evaluated("module-viewer").size(), 4u);
  EXPECT_EQ(evaluated("module-viewer")[2], R"(window.__CORVANE_LANGUAGE__ = "pt-BR";)");
}

// The data folder's path is a regular file: no folder can be made there and
// no file written below it, which holds for root too.
TEST_F(SettingsTest, AFailedSaveAnswersTheSystemsErrorAndKeepsTheNewValuesInMemory) {
  start();
  ASSERT_TRUE(harness->call("main", "open_module", {{"module", "viewer"}, {"top", 44}}));
  // The folder is spoiled only after the start, so the app comes up normally and the save is what
  // fails.
  fs::remove_all(env.data_dir());
  write_file(env.data_dir(), "not a folder");
  auto answer = harness->call("main", "set_settings", {{"language", "de"}, {"theme", "dark"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Not a directory (os error 20)");
  // The new values are in memory even though the save failed, while the theme and the
  // announcements go out only after a save that worked. That is why this answer and the window
  // disagree here.
  EXPECT_EQ(get(), R"({"language":"de","theme":"dark","zoom":{}})");
  // Neither the theme nor the language went out.
  EXPECT_EQ(theme(), fw::Theme::System);
  EXPECT_TRUE(harness->backend().view("module-viewer")->evaluated.empty());

  // The values reach the file with the next successful save.
  fs::remove(env.data_dir());
  // This call changes only media_manager, but a save writes the whole record, so the "de" of the
  // failed call goes out with it. The data folder is gone at this point and the save has to make
  // it again.
  ASSERT_TRUE(settings::set_media_manager_setting(harness->app(), true));
  EXPECT_EQ(settings::parse_settings_file(read_file(file()))->language, "de");
}

// Every name in `dir` but the files that setup writes there (the agent's port
// file, the notification icon), to see that no temporary file was left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(dir)) {
    auto name = entry.path().filename();
    if (name != "engine.json" && name != "notification-icon.png") names.push_back(name);
  }
  // The directory iterator promises no order, so the names are sorted to compare them with fixed
  // lists.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SettingsTest, ASaveThroughALinkWritesTheFileItPointsToAndKeepsTheLink) {
  fs::path elsewhere = env.root() / "dotfiles";
  fs::create_directories(elsewhere);
  fs::create_directories(env.data_dir());
  // Relative, a link to a link, and a link whose file doesn't exist yet.
  struct Case {
    const char* name;
    std::function<fs::path()> make;  // answers the file the link leads to
    // The names expected in dotfiles after the save, in the sorted order that names_in answers.
    std::vector<std::string> elsewhere_after;
  };
  const Case cases[] = {
      {"relative",
       [&] {
         write_file(elsewhere / "settings.json", "{}");
         // A relative link is resolved from the folder that holds it, not from the current one, so
         // the save must not use this text as a path of its own.
         fs::create_symlink("../../dotfiles/settings.json", file());
         return elsewhere / "settings.json";
       },
       {"settings.json"}},
      {"chain",
       [&] {
         write_file(elsewhere / "real.json", "{}");
         fs::create_symlink(elsewhere / "real.json", elsewhere / "current.json");
         // settings.json leads to current.json and that to real.json. A save that followed just
         // one step would turn current.json into a regular file.
         fs::create_symlink(elsewhere / "current.json", file());
         return elsewhere / "real.json";
       },
       {"current.json", "real.json"}},
      {"dangling",
       [&] {
         fs::create_symlink(elsewhere / "new.json", file());
         return elsewhere / "new.json";
       },
       {"new.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path target = c.make();
    const fs::path link_text = fs::read_symlink(file());
    start();
    ASSERT_TRUE(harness->call("main", "set_settings", {{"language", "fr"}, {"theme", nullptr}}));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), link_text);
    EXPECT_EQ(settings::parse_settings_file(read_file(target))->language, "fr");
    // A temporary file could stay beside the link or beside its target, so both folders are
    // listed.
    EXPECT_EQ(names_in(env.data_dir()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(names_in(elsewhere), c.elsewhere_after);
    if (c.name == std::string("chain")) {
      EXPECT_TRUE(fs::is_symlink(elsewhere / "current.json"));
    }
    harness.reset();
    // remove takes the link itself and not its target. Then dotfiles is emptied, so that the next
    // case starts without files from this one.
    fs::remove(file());
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
  }
}

TEST_F(SettingsTest, ASaveKeepsThePermissionBitsTheUserGaveTheFile) {
  // A file newly made under the usual umask of 022 would turn 0664 into 0644, so the save has to
  // carry the old bits over explicitly.
  for (auto bits : {fs::perms(0600), fs::perms(0640), fs::perms(0664)}) {
    SCOPED_TRACE(static_cast<int>(bits));
    write_file(file(), "{}");
    fs::permissions(file(), bits);
    start();
    ASSERT_TRUE(harness->call("main", "set_settings", {{"language", "de"}}));
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::mask, bits);
    EXPECT_EQ(settings::parse_settings_file(read_file(file()))->language, "de");
    harness.reset();
  }
}

TEST_F(SettingsTest, AReadOnlyFileIsNotReplacedAndTheSaveAnswersTheSystemsError) {
  const std::string text = R"({"language":"de","theme":null,"zoom":{}})";
  write_file(file(), text);
  fs::permissions(file(), fs::perms(0444));
  start();
  auto answer = harness->call("main", "set_settings", {{"language", "fr"}});
  // Putting a new file in place of another needs write permission on the folder only, so the save
  // must heed the file's own bits to refuse here.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(file()), text);
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::mask, fs::perms(0444));
  EXPECT_EQ(names_in(env.data_dir()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(get(), R"({"language":"fr","theme":null,"zoom":{}})");  // kept in memory
}

TEST_F(SettingsTest, MediaManagerFollowsTheChoiceElseTheDeviceFileAsAFile) {
  start();
  auto& app = harness->app();
  fs::path device = env.home() / ".halvoria" / "device.json";
  EXPECT_FALSE(settings::media_manager_on(app));
  fs::create_directories(device);  // a folder of that name does not count
  EXPECT_FALSE(settings::media_manager_on(app));
  fs::remove(device);
  write_file(device, "{}");
  EXPECT_TRUE(settings::media_manager_on(app));  // looked up again on each call
  // Without HOME the device file can't be found, and the answer is off rather than an error.
  env.set("HOME", std::nullopt);
  EXPECT_FALSE(settings::media_manager_on(app));
  env.set("HOME", env.home().string());

  // From here on the stored choice wins both ways: false while the device file exists, and true
  // after it has been removed.
  ASSERT_TRUE(settings::set_media_manager_setting(app, false));
  EXPECT_FALSE(settings::media_manager_on(app));
  EXPECT_EQ(read_file(file()),
            "{\n  \"language\": null,\n  \"theme\": null,\n  \"zoom\": {},\n"
            "  \"media_manager\": false\n}");
  fs::remove(device);
  ASSERT_TRUE(settings::set_media_manager_setting(app, true));
  EXPECT_TRUE(settings::media_manager_on(app));
  EXPECT_EQ(get(), R"({"language":null,"theme":null,"zoom":{},"media_manager":true})");
}

TEST_F(SettingsTest, SavesFromTwoThreadsLeaveTheFileWithTheLastCopyTaken) {
  start();
  auto& app = harness->app();
  for (int round = 0; round < 30; ++round) {
    std::atomic<bool> go{false};
    // Each thread owns a copy of its save but shares go by reference, so both must be joined
    // before the round ends and go disappears. Spinning on go lets the two saves start close
    // together.
    auto at_once = [&](std::function<void()> save) {
      return std::thread([&go, save] {
        while (!go) std::this_thread::yield();
        save();
      });
    };
    std::thread a = at_once([&] { (void)settings::set_media_manager_setting(app, round % 2); });
    // The level is 1 + round, so each round stores a new value and a file left from the round
    // before can't pass.
    std::thread b = at_once([&] {
      (void)settings::change_settings(app,
                                      [round](Settings& s) { s.zoom["messaging"] = 1 + round; });
    });
    go = true;
    a.join();
    b.join();
    auto on_disk = settings::parse_settings_file(read_file(file()));
    ASSERT_TRUE(on_disk);
    // What must not happen is that a thread copies the settings, the other one changes and saves
    // them, and the first then writes its older copy over the newer file. The file would lack a
    // change that memory has.
    ASSERT_EQ(*on_disk, settings::settings_state(app).settings.copy()) << "round " << round;
  }
}

// Runs `body` in a child process and answers its exit status.
template <class F>
int in_child(F body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    // _exit ends the child without destructors or exit handlers, so it neither goes on with the
    // tests nor runs cleanup that belongs to the parent.
    _exit(0);
  }
  // This is the raw status from waitpid, which callers have to take apart with WIFEXITED and the
  // like.
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(SettingsTest, ASaveThatFailsWhileWritingLeavesTheOldFileAndNoLeftovers) {
  Settings old_record;
  old_record.theme = "dark";
  ASSERT_TRUE(settings::write_settings(file(), old_record));
  const std::string old_text = read_file(file());

  Settings big;
  // 200 levels make a text far longer than the 100 bytes that the child may write.
  for (int i = 0; i < 200; ++i) big.zoom["module-" + std::to_string(i)] = 1.25;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  int status = in_child([&] {
    // The disk "fills up" part-way through the new file.
    signal(SIGXFSZ, SIG_IGN);
    // Past 100 bytes a write raises SIGXFSZ, which would end the process; with the signal ignored
    // it fails with EFBIG (27) and the save can report that. The limit applies to files, not to
    // pipes, so the message still gets through. It lasts for the whole process, which is why this
    // runs in a child.
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto saved = settings::write_settings(file(), big);
    // A failed expectation in the child would not reach the parent's test result, so the outcome
    // travels back as text.
    std::string text = saved ? "saved" : saved.error();
    (void)!write(pipe_fds[1], text.data(), text.size());
  });
  // While the parent holds its own write end open, the read below would wait forever if the child
  // had sent nothing.
  close(pipe_fds[1]);
  // Filled with zeros and read with one byte to spare, so the text is always terminated.
  char buffer[256] = {};
  (void)!read(pipe_fds[0], buffer, sizeof buffer - 1);
  close(pipe_fds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_STREQ(buffer, "File too large (os error 27)");
  EXPECT_EQ(read_file(file()), old_text);
  std::vector<fs::path> left;
  for (auto& entry : fs::directory_iterator(env.data_dir())) left.push_back(entry.path());
  // Only the settings file may remain: the failed save has to remove its unfinished new file.
  EXPECT_EQ(left, std::vector<fs::path>{file()});
}

TEST_F(SettingsTest, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
  Settings a, b;
  a.language = "de";
  b.theme = "light";
  // 300 levels make the second text long, which gives the kill more chance to land in the middle
  // of a write.
  for (int i = 0; i < 300; ++i) b.zoom["m" + std::to_string(i)] = 0.67;
  const std::string text_a = settings::settings_file_text(a);
  const std::string text_b = settings::settings_file_text(b);
  ASSERT_TRUE(settings::write_settings(file(), a));

  // The fixed seed repeats the same delays, 0 to 19999 microseconds, in each run; where in a save
  // they land still depends on scheduling.
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      // The file holds a at first, so the child begins with b and then alternates. The loop has no
      // exit, which keeps the child out of the code below until it is killed.
      for (int i = 0;; ++i) (void)settings::write_settings(file(), i % 2 ? a : b);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    kill(pid, SIGKILL);
    // Waits until the child has really ended, so that no write is under way when the file is read.
    waitpid(pid, nullptr, 0);
    std::string now = read_file(file());
    // Both texts are right, since the kill can come before or after the new file takes its place;
    // a mixed or shortened one is not. Leftover files are not checked, because a killed process
    // can't clean up.
    ASSERT_TRUE(now == text_a || now == text_b)
        << "round " << round << ": " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace corvane
