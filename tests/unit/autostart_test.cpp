#include <gtest/gtest.h>

#include "fw/plugins/autostart.hpp"

namespace {

using fw::plugins::autostart_entry_enabled;
using fw::plugins::desktop_exec_value;

TEST(AutostartEntry, ExecArgumentsAreQuotedAndEscapedForTheDesktopFile) {
  struct Case {
    std::vector<std::string> argv;
    std::string written;  // as it stands after "Exec=" in the file
  };
  const Case cases[] = {
      {{"/usr/bin/corvane", "--hidden"}, "/usr/bin/corvane --hidden"},
      {{"/opt/My Apps/corvane", "--hidden"}, R"("/opt/My Apps/corvane" --hidden)"},
      // Inside quotes a backslash, dollar, backtick and double quote get a
      // backslash; the file's string escaping then doubles every backslash.
      {{R"(/opt/a$b\c)"}, R"("/opt/a\\$b\\\\c")"},
      {{"/opt/say \"hi\"/`x`"}, R"("/opt/say \\"hi\\"/\\`x\\`")"},
      {{"/opt/it's"}, R"("/opt/it's")"},
      {{"/opt/100%/corvane"}, "/opt/100%%/corvane"},
      {{"/opt/a b%"}, R"("/opt/a b%%")"},
      {{"/opt/line\nbreak"}, R"("/opt/line\nbreak")"},
      {{"/opt/tab\there"}, R"("/opt/tab\there")"},
      {{"/opt/~me/(x);y|z&w*?#<>"}, R"("/opt/~me/(x);y|z&w*?#<>")"},
      {{"/opt/plain-name_1.2/corvane", ""}, R"(/opt/plain-name_1.2/corvane "")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.argv), c.written) << c.argv[0];
}

TEST(AutostartEntry, HiddenOrGnomeDisabledCountsAsOff) {
  struct Case {
    const char* text;
    bool on;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=corvane --hidden\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      // Only the main group counts; comments and other keys do not.
      {"[Desktop Entry]\nExec=x\n[Desktop Action off]\nHidden=true\n", true},
      {"[Desktop Entry]\n# Hidden=true\nNoHidden=true\n", true},
      {"Hidden=true\n[Desktop Entry]\n", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart_entry_enabled(c.text), c.on) << c.text;
}

}  // namespace
