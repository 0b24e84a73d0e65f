// The file-open dialog that the agent's page in the photos view may open,
// through the real grants of setup and the headless backend's dialogs.

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "fw/origin.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Harness;
using testing::TempEnv;

// The command under test; the part before the bar names the plugin, and the errors for bad
// arguments name only `open`.
constexpr const char* kOpen = "plugin:dialog|open";

// Opens the photos module first, so that the view "module-photos" exists and its page can ask for
// dialogs.
class FileOpenDialog : public ::testing::Test {
 protected:
  // The ASSERT macros return from the function and so can't be used in a constructor; the checks
  // here are EXPECTs, and the view is tested again before it is read.
  FileOpenDialog() {
    EXPECT_TRUE(harness.call("main", "open_module", {{"module", "photos"}, {"top", 44}}));
    auto view = harness.backend().view("module-photos");
    EXPECT_TRUE(view);
    if (view) agent = view->url.substr(0, view->url.find('/', 7));
  }
  auto& dialogs() { return harness.backend().dialogs(); }
  // Opens the dialog from the agent's page and answers it with `paths`;
  // answers the JSON text the page receives.
  fw::Result<std::string> choose(json args, std::vector<std::string> paths) {
    // The count is taken before the request, so the wait below is for this call's dialog and not
    // for one shown earlier in the same test. With two shown before, it waits for the third.
    size_t before = dialogs().open_dialogs_shown().size();
    // The page's answer is only a future at this point: it can't be ready until the dialog has
    // been answered, so waiting for it before choosing would time out.
    auto answer = harness.backend().invoke_text("module-photos", kOpen, std::move(args));
    EXPECT_TRUE(dialogs().wait_open_shown(before + 1, 5s));
    EXPECT_TRUE(dialogs().choose(std::move(paths)));
    EXPECT_EQ(answer.wait_for(5s), std::future_status::ready);
    return answer.get();
  }

  TempEnv env;
  Harness harness;
  std::string agent;  // the agent page's origin
};

TEST_F(FileOpenDialog, TheAgentsPageGetsTheDialogItAskedForAndTheChoice) {
  // In these brace lists a list of pairs that start with a string becomes an object, and one more
  // level of braces makes an array around it. `filters` is therefore an array with a single object
  // in it.
  json args = {{"title", "Import photos"},
               {"multiple", true},
               {"filters", {{{"name", "Images"}, {"extensions", {"jpg", "png"}}}}},
               {"defaultPath", "/home/someone/Pictures"}};
  EXPECT_EQ(choose(args, {"/p/a.jpg", "/p/b.png"}).value(), R"(["/p/a.jpg","/p/b.png"])");
  auto shown = dialogs().open_dialogs_shown().at(0);
  // The dialog belongs to the window, and the photos webview sits inside "main", so that is the
  // name expected here and not "module-photos".
  EXPECT_EQ(shown.window, "main");
  EXPECT_EQ(shown.dialog.title, "Import photos");
  EXPECT_TRUE(shown.dialog.multiple);
  EXPECT_FALSE(shown.dialog.directory);
  ASSERT_EQ(shown.dialog.filters.size(), 1u);
  EXPECT_EQ(shown.dialog.filters[0].name, "Images");
  EXPECT_EQ(shown.dialog.filters[0].extensions, (std::vector<std::string>{"jpg", "png"}));
  EXPECT_EQ(shown.dialog.default_path, "/home/someone/Pictures");
}

// The shape of the answer follows the `multiple` argument and not the number of paths: one path
// with `multiple` is still an array, while a cancel is null in both modes.
TEST_F(FileOpenDialog, AnswersNullOnCancelOnePathOrAnArrayWithMultiple) {
  struct Case {
    const char* name;
    json args;
    std::vector<std::string> paths;
    std::string page_gets;
  };
  // In the last case the byte E9 on its own is not valid UTF-8; the page gets the three bytes EF
  // BF BD, the replacement character, in its place.
  const Case cases[] = {
      {"cancelled", json::object(), {}, "null"},
      {"cancelled with multiple", {{"multiple", true}}, {}, "null"},
      {"one file", json::object(), {"/p/a b.jpg"}, R"("/p/a b.jpg")"},
      {"one folder", {{"directory", true}}, {"/p/album"}, R"("/p/album")"},
      {"one of multiple", {{"multiple", true}}, {"/p/a.jpg"}, R"(["/p/a.jpg"])"},
      {"nulls are left out", {{"title", nullptr}, {"multiple", nullptr}}, {"/p"}, R"("/p")"},
      // A file name in another encoding reaches the page, not an exception.
      {"not UTF-8", json::object(), {"/p/caf\xe9.jpg"}, "\"/p/caf\xef\xbf\xbd.jpg\""},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.args, c.paths).value(), c.page_gets) << c.name;
}

TEST_F(FileOpenDialog, WrongArgumentsAreRejectedBeforeAnyDialogShows) {
  struct Case {
    json args;
    const char* error;
  };
  // The errors give the place of the bad value, counted from zero: the 7 is the second extension
  // of the second filter, hence `filters[1].extensions[1]`. The texts are compared whole, so
  // rewording one in the program means changing it here as well.
  const Case cases[] = {
      {{{"title", 3}}, "invalid args `title` for command `open`: expected a string"},
      {{{"multiple", "yes"}}, "invalid args `multiple` for command `open`: expected a boolean"},
      {{{"directory", 1}}, "invalid args `directory` for command `open`: expected a boolean"},
      {{{"filters", "jpg"}},
       "invalid args `filters` for command `open`: expected an array of {name, extensions}"},
      {{{"filters", {{{"extensions", {"jpg"}}}}}},
       "invalid args `filters[0].name` for command `open`: expected a string"},
      {{{"filters", {{{"name", "Images"}, {"extensions", "jpg"}}}}},
       "invalid args `filters[0].extensions` for command `open`: expected an array of strings"},
      {{{"filters",
         {{{"name", "A"}, {"extensions", {"jpg"}}}, {{"name", "B"}, {"extensions", {"png", 7}}}}}},
       "invalid args `filters[1].extensions[1]` for command `open`: expected a string"},
      {{{"filters", {{{"name", "Images"}, {"extensions", {".jpg"}}}}}},
       "invalid args `filters[0].extensions[0]` for command `open`: expected an extension "
       "without its dot, slashes or wildcards, or \"*\""},
      {{{"filters", {{{"name", "Images"}, {"extensions", {"*.jpg"}}}}}},
       "invalid args `filters[0].extensions[0]` for command `open`: expected an extension "
       "without its dot, slashes or wildcards, or \"*\""},
      {{{"filters", {{{"name", "Up"}, {"extensions", {"../x"}}}}}},
       "invalid args `filters[0].extensions[0]` for command `open`: expected an extension "
       "without its dot, slashes or wildcards, or \"*\""},
      {{{"defaultPath", "Pictures"}},
       "invalid args `defaultPath` for command `open`: expected an absolute path"},
      {{{"defaultPath", false}},
       "invalid args `defaultPath` for command `open`: expected a string"},
      {json::array({"title"}), "invalid args for command `open`: expected an object"},
  };
  for (const auto& c : cases) {
    // Nobody answers a dialog in this test, so the rejection has to come from the check of the
    // arguments alone.
    auto answer = harness.call("module-photos", kOpen, c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_TRUE(dialogs().open_dialogs_shown().empty());
}

// The grant depends on three things together: the webview, the origin of the page in it and the
// command. Each case changes one or more of them from the allowed combination and expects the
// refusal to name all three.
TEST_F(FileOpenDialog, OnlyTheAgentsPageInThePhotosViewMayOpenItAndNoOtherDialog) {
  struct Case {
    const char* label;
    const char* command;
    std::optional<std::string> url;  // none: the view's own page
    std::string error;
  };
  // Reduces a URL to its origin, the form in which the errors print it. The parse result is
  // dereferenced unchecked, so it takes only URLs that are known to parse.
  auto origin = [](std::string_view url) { return fw::to_string(*fw::parse_origin(url)); };
  // The ending shared by the errors of the cases that ask from the agent's own page.
  std::string photos = ", webview \"module-photos\", origin " + agent;
  // The first two cases ask for the allowed command from the wrong place: the shell's webview,
  // then the photos view while it shows another origin. The other four ask from the right page for
  // a different dialog.
  const Case cases[] = {
      {"main", kOpen, std::nullopt,
       "plugin:dialog|open not allowed on window \"main\", webview \"main\", origin " +
           origin(harness.backend().view("main")->url)},
      {"module-photos", kOpen, std::string(messaging_url()),
       "plugin:dialog|open not allowed on window \"main\", webview \"module-photos\", origin " +
           origin(messaging_url())},
      {"module-photos", "plugin:dialog|save", std::nullopt,
       "plugin:dialog|save not allowed on window \"main\"" + photos},
      {"module-photos", "plugin:dialog|message", std::nullopt,
       "plugin:dialog|message not allowed on window \"main\"" + photos},
      {"module-photos", "plugin:dialog|ask", std::nullopt,
       "plugin:dialog|ask not allowed on window \"main\"" + photos},
      {"module-photos", "plugin:dialog|confirm", std::nullopt,
       "plugin:dialog|confirm not allowed on window \"main\"" + photos},
  };
  for (const auto& c : cases) {
    // An empty object is a valid argument for `open`, as the cancel case above shows, so the first
    // two rejections can't be caused by the arguments.
    auto answer = harness.call(c.label, c.command, json::object(), c.url);
    ASSERT_FALSE(answer) << c.label << " " << c.command;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_TRUE(dialogs().open_dialogs_shown().empty());
}

}  // namespace
}  // namespace corvane
