// Notification texts, toast XML to Notify arguments, the desktop entry and
// the unread badge: pure functions, as tables.

#include <gtest/gtest.h>

#include "app/notify/conversations.hpp"
#include "app/notify/notices.hpp"
#include "app/notify/toast_identity.hpp"
#include "app/notify/unread.hpp"
#include "os/desktop_entry.hpp"
#include "os/toasts.hpp"
#include "os/utf8.hpp"

namespace corvane {
namespace {

using std::string_literals::operator""s;

TEST(CleanText, NulAndEveryInvalidSequenceBecomeOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\0b"s, "a" + r + "b"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // valid multi-byte
      {"x\xFFy", "x" + r + "y"},
      {"\xE2\x82", r},  // cut at the end: one maximal subpart
      {"\xE2\x82"
       "A",
       r + "A"},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80", r},
  };
  for (const auto& c : cases) EXPECT_EQ(os::clean_text(c.in), c.out) << c.in;
}

TEST(TruncateChars, CountsCharactersNotBytes) {
  std::string e = "\xC3\xA9";  // two bytes, one character
  std::string long_title;
  for (int i = 0; i < 121; ++i) long_title += e;
  EXPECT_EQ(os::truncate_chars(long_title, 120).size(), 240u);
  EXPECT_EQ(os::truncate_chars("short", 120), "short");
  EXPECT_EQ(os::truncate_chars("\xF0\x9F\x98\x80"
                               "ab",
                               1),
            "\xF0\x9F\x98\x80");
  EXPECT_EQ(os::truncate_chars("abc", 0), "");
}

TEST(EscapeXml, ReplacesTheFourCharactersAmpersandFirst) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a & b", "a &amp; b"},
      {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
      {"it's", "it's"},
      {"&lt;", "&amp;lt;"},  // an entity is escaped again
      {"", ""},
      {"\t\x01", "\t\x01"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::escape_xml(c.in), c.out) << c.in;
}

TEST(EscapeBodyMarkup, AlsoReplacesTheApostrophe) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"it's <b>&</b> \"so\"", "it&apos;s &lt;b&gt;&amp;&lt;/b&gt; &quot;so&quot;"},
      {"&apos;", "&amp;apos;"},
      {"\t\x01 plain", "\t\x01 plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::escape_body_markup(c.in), c.out) << c.in;
}

const os::ToastIdentity kIdentity{"Corvane", "/data/notification-icon.png", "com.corvane.desktop"};

os::NotifyCall expected_call(std::string summary, std::string body, uint32_t replaces = 0) {
  os::NotifyCall call;
  call.app_name = "Corvane";
  call.replaces_id = replaces;
  call.app_icon = "/data/notification-icon.png";
  call.summary = std::move(summary);
  call.body = std::move(body);
  call.actions = {"default", "Open"};
  call.hints = {{"desktop-entry", "com.corvane.desktop"}};
  return call;
}

TEST(ToastNotifyCall, TheToastXmlOfEachKindBecomesTheseNotifyArguments) {
  notifications::Conversation chat{"Ann & Bo", {"one", "two <3", "three", "four"}, 4};
  struct Case {
    std::string name, xml;
    uint32_t replaces;
    bool markup;
    os::NotifyCall call;
  } cases[] = {
      {"notice", notifications::notice_xml("Hi <you>", "a & b"), 0, false,
       expected_call("Hi <you>", "a & b")},
      {"notice, empty texts", notifications::notice_xml("", ""), 0, false, expected_call("", "")},
      {"chat toast, last three lines and the count", notifications::chat_toast_xml(chat), 7, false,
       expected_call("Ann & Bo", "two <3\nthree\nfour\n4 new messages", 7)},
      {"chat toast on a server that reads markup", notifications::chat_toast_xml(chat), 7, true,
       expected_call("Ann & Bo", "two &lt;3\nthree\nfour\n4 new messages", 7)},
      {"first message: no attribution", notifications::chat_toast_xml({"T", {"only \"line\""}, 1}),
       0, false, expected_call("T", "only \"line\"")},
  };
  for (const auto& c : cases) {
    auto content = os::parse_toast_xml(c.xml);
    ASSERT_TRUE(content) << c.name << ": " << content.error();
    EXPECT_EQ(os::toast_notify_call(*content, kIdentity, c.replaces, c.markup), c.call) << c.name;
  }
}

TEST(ParseToastXml, KeepsLaunchAndPlacementAndRejectsWhatIsNotAToast) {
  auto chat = os::parse_toast_xml(notifications::chat_toast_xml({"T", {"a", "b"}, 2}));
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->launch, "chat");
  ASSERT_EQ(chat->texts.size(), 3u);
  EXPECT_EQ(chat->texts[1].text, "a\nb");
  EXPECT_EQ(chat->texts[2], (os::ToastContent::Text{"2 new messages", "attribution"}));
  for (const std::string& bad :
       std::vector<std::string>{"", "<toast><text>unclosed</toast>", "<other/>",
                                "<toast>&bogus;</toast>", "<toast>a\0b</toast>"s})
    EXPECT_FALSE(os::parse_toast_xml(bad)) << "[" << bad << "]";
}

TEST(DesktopExecArg, QuotesReservedCharactersAndDoublesPercent) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/opt/corvane/corvane", "/opt/corvane/corvane"},
      {"/home/a b/corvane", "\"/home/a b/corvane\""},
      {"/x/\"q\"$`\\", "\"/x/\\\"q\\\"\\$\\`\\\\\""},
      {"/x/100%", "/x/100%%"},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(os::desktop_exec_arg(c.in), c.out) << c.in;
}

TEST(ToastDesktopEntry, NamesTheIconTheQuotedExecutableAndTheWindowClass) {
  EXPECT_EQ(notifications::toast_desktop_entry("/home/a b/corvane", "/d/notification-icon.png",
                                               "Corvane"),
            "[Desktop Entry]\nType=Application\nName=Corvane\nIcon=/d/notification-icon.png\n"
            "Exec=\"/home/a b/corvane\"\nStartupWMClass=Corvane\n");
  // A backslash is escaped once for the quoting and once for the value; a line
  // feed in a path cannot end the line.
  EXPECT_EQ(notifications::toast_desktop_entry("/a\\b", "/i\nj", "C"),
            "[Desktop Entry]\nType=Application\nName=Corvane\nIcon=/i\\nj\n"
            "Exec=\"/a\\\\\\\\b\"\nStartupWMClass=C\n");
  EXPECT_EQ(notifications::toast_desktop_entry("/c", std::nullopt, "C"),
            "[Desktop Entry]\nType=Application\nName=Corvane\nExec=/c\nStartupWMClass=C\n");
}

TEST(UnreadTexts, TitleAndTooltipForEachCount) {
  struct Case {
    uint32_t count;
    std::string title, tooltip;
  } cases[] = {
      {0, "Corvane", "Corvane"},
      {1, "Corvane (1)", "Corvane: 1 unread message"},
      {42, "Corvane (42)", "Corvane: 42 unread messages"},
      {4294967295u, "Corvane (4294967295)", "Corvane: 4294967295 unread messages"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::unread_title(c.count), c.title);
    EXPECT_EQ(desktop::unread_tooltip(c.count), c.tooltip);
  }
}

// The badge as rows of '#' (white), 'o' (opaque red) and '.' (anything else).
std::vector<std::string> picture(const fw::Image& image) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < 32; ++y) {
    std::string row;
    for (uint32_t x = 0; x < 32; ++x) {
      const uint8_t* p = &image.rgba[(y * 32 + x) * 4];
      bool white = p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
      row += white ? '#' : p[3] == 255 ? 'o' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

// The bounding box of the white cells: left, top, right, bottom (inclusive).
std::array<int, 4> white_box(const fw::Image& image) {
  std::array<int, 4> box{32, 32, -1, -1};
  auto rows = picture(image);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (rows[y][x] == '#')
        box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
  return box;
}

TEST(DrawUnreadBadge, TheDiscHasTheseAlphasAndOneColour) {
  auto image = desktop::draw_unread_badge(1);
  ASSERT_EQ(image.width, 32u);
  ASSERT_EQ(image.height, 32u);
  ASSERT_EQ(image.rgba.size(), 4096u);
  auto alpha = [&](int x, int y) { return image.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 15), 125);
  EXPECT_EQ(alpha(12, 0), 27);
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(15, 1), 255);
  auto rows = picture(image);
  for (uint32_t i = 0; i < 1024; ++i) {
    const uint8_t* p = &image.rgba[i * 4];
    if (rows[i / 32][i % 32] == '#') continue;
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{217, 48, 37})) << i;
  }
}

TEST(DrawUnreadBadge, GlyphsScaleAndPlaceByTheirNumber) {
  struct Case {
    uint32_t total;
    std::array<int, 4> box;  // of the white cells
  } cases[] = {
      {1, {10, 6, 21, 25}},                                  // one glyph at scale 4
      {8, {10, 6, 21, 25}},           {42, {5, 8, 25, 22}},  // two at scale 3, from x 5 and x 17
      {100, {5, 11, 26, 20}},  // 9, 9 and + at scale 2, from x 5, 13 and 21
      {4294967295u, {5, 11, 26, 20}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(white_box(desktop::draw_unread_badge(c.total)), c.box) << c.total;

  // 42 cell by cell: the 4 from x 5, the 2 from x 17, each cell 3 x 3.
  auto rows = picture(desktop::draw_unread_badge(42));
  EXPECT_EQ(rows[8].substr(5, 21), "###ooo###ooo#########");
  EXPECT_EQ(rows[14].substr(5, 21), "#########ooo#########");
  EXPECT_EQ(rows[20].substr(5, 21), "oooooo###ooo#########");
  EXPECT_EQ(rows[7].substr(5, 21), "ooooooooooooooooooooo");
  // 100: the plus has only its middle cell in its top row.
  auto plus = picture(desktop::draw_unread_badge(100));
  EXPECT_EQ(plus[11].substr(21, 6), "oooooo");
  EXPECT_EQ(plus[13].substr(21, 6), "oo##oo");
  EXPECT_EQ(plus[15].substr(21, 6), "######");
  EXPECT_EQ(plus[19].substr(21, 6), "oooooo");
}

}  // namespace
}  // namespace corvane
