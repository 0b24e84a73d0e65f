// Notices, chat toasts per conversation, the unread count and the toast
// identity, against the headless backend's notification server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/notify/conversations.hpp"
#include "app/notify/state.hpp"
#include "app/notify/toast_identity.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Harness;
using testing::TempEnv;

// The label of the view that the calls come from. The shell page "main" is refused the same
// command, as BadArgumentsAreRejectedAndShowNothing checks.
constexpr const char* kMessaging = "module-messaging";

class NotifyTest : public ::testing::Test {
 protected:
  // The messaging module has to be open before a call can be made under its label. The shell page
  // listens for both events here, so that the tests can later find them among the events of its
  // view.
  NotifyTest() {
    EXPECT_TRUE(harness.call("main", "open_module", {{"module", "messaging"}, {"top", 44}}));
    harness.backend().listen("main", "open-chat");
    harness.backend().listen("main", "messaging-unread");
  }

  fw::headless::NotificationBus& bus() { return harness.backend().notifications(); }

  // The id "-" leaves messageId out of the call altogether, while an empty string is sent as it
  // stands. The two cases behave differently: a repeated empty id is a duplicate, a missing one is
  // not.
  fw::Result<json> message(const std::string& chat, const std::string& id, const std::string& body,
                           const std::string& title = "Ann") {
    json args = {{"title", title}, {"body", body}, {"conversationId", chat}};
    if (id != "-") args["messageId"] = id;
    return harness.call(kMessaging, "desktop_notify", args);
  }
  fw::Result<json> unread(json args) {
    return harness.call(kMessaging, "desktop_set_unread", std::move(args));
  }

  // The last Notify call's body, and how many calls there were.
  std::string last_body() { return bus().notified().back().call.body; }
  // Counts the calls the server accepted, including those whose toast has since closed or been
  // replaced. A call made to fail with fail_next does not count.
  size_t notify_count() { return bus().notified().size(); }

  std::vector<std::pair<std::string, json>> main_events() {
    return harness.backend().view("main")->events;
  }

  // The application's own record, not a copy, so tests hold its mutex while they read it.
  notifications::Notifications& notes() {
    return harness.app().state<notifications::Notifications>();
  }

  // The order of these two members matters: the environment is built first, so the application
  // starts inside the temporary HOME, and it is destroyed last, after the application has stopped.
  TempEnv env;
  Harness harness;
};

TEST_F(NotifyTest, MessagesOfAConversationStackInOneToast) {
  ASSERT_TRUE(message("c1", "m1", "one"));
  auto first = bus().notified().back();
  EXPECT_EQ(first.call.summary, "Ann");
  EXPECT_EQ(first.call.body, "one");
  EXPECT_EQ(first.call.replaces_id, 0u);
  EXPECT_EQ(first.call.app_name, "Corvane");
  EXPECT_EQ(first.call.app_icon, (env.data_dir() / "notification-icon.png").string());

  // The summary follows the latest message's title, and replaces_id names the first toast, so the
  // server changes that toast instead of opening a second one.
  ASSERT_TRUE(message("c1", "m2", "two", "Ann (renamed)"));
  EXPECT_EQ(bus().notified().back().call.summary, "Ann (renamed)");
  EXPECT_EQ(last_body(), "one\ntwo\n2 new messages");
  EXPECT_EQ(bus().notified().back().call.replaces_id, first.id);

  for (int i = 3; i <= 7; ++i)
    ASSERT_TRUE(message("c1", "m" + std::to_string(i), "line " + std::to_string(i)));
  // The toast shows the last three lines, but the count covers all seven messages.
  EXPECT_EQ(last_body(), "line 5\nline 6\nline 7\n7 new messages");
  EXPECT_EQ(bus().open().size(), 1u);  // one toast per conversation
  {
    // The lock lasts for this block only and is released before the next message goes through the
    // application.
    std::lock_guard lock(notes().mutex);
    const auto& c = notes().conversations.at("c1");
    EXPECT_EQ(c.count, 7u);
    // The record holds more than the toast shows: six lines here. With seven messages the oldest,
    // "one", has dropped out while count still says 7.
    EXPECT_EQ(std::vector<std::string>(c.lines.begin(), c.lines.end()),
              (std::vector<std::string>{"two", "line 3", "line 4", "line 5", "line 6", "line 7"}));
  }

  // Another conversation has a toast of its own.
  ASSERT_TRUE(message("c2", "m8", "hello"));
  EXPECT_EQ(bus().open().size(), 2u);
  EXPECT_EQ(last_body(), "hello");
}

TEST_F(NotifyTest, MessageIdsAreRememberedForTheLast200) {
  ASSERT_TRUE(message("c", "1", "first"));
  ASSERT_TRUE(message("c", "1", "again"));  // a duplicate: nothing shown, the count stays
  EXPECT_EQ(notify_count(), 1u);
  // Ids 2 to 200 add 199 toasts to the first one, which fills the memory to exactly 200 ids with
  // id 1 the oldest.
  for (int i = 2; i <= 200; ++i) ASSERT_TRUE(message("c", std::to_string(i), "x"));
  ASSERT_TRUE(message("c", "1", "still seen"));
  EXPECT_EQ(notify_count(), 200u);
  // The 201st distinct id pushes out id 1, so the next message with id 1 passes as new. That makes
  // 200 + 2 = 202 calls.
  ASSERT_TRUE(message("c", "201", "evicts id 1"));
  ASSERT_TRUE(message("c", "1", "shown again"));
  EXPECT_EQ(notify_count(), 202u);
  // The count in the body is 202 as well, because the two suppressed duplicates never reached the
  // conversation's record.
  EXPECT_EQ(bus().notified().back().call.body, "x\nevicts id 1\nshown again\n202 new messages");

  std::string long_id(65, 'a');  // treated as no id: shown every time
  ASSERT_TRUE(message("c", long_id, "long id"));
  ASSERT_TRUE(message("c", long_id, "long id"));
  EXPECT_EQ(notify_count(), 204u);
  ASSERT_TRUE(message("c", "", "empty id"));  // an empty id is an id
  ASSERT_TRUE(message("c", "", "empty id"));
  // Only the first of the two empty ids is shown, so the total goes from 204 to 205.
  EXPECT_EQ(notify_count(), 205u);
  ASSERT_TRUE(message("c", "-", "no id"));
  ASSERT_TRUE(message("c", "-", "no id"));
  EXPECT_EQ(notify_count(), 207u);
  std::lock_guard lock(notes().mutex);
  // The two containers have to stay the same size: an id evicted from one must leave the other
  // too. Overlong and missing ids were added to neither.
  EXPECT_EQ(notes().recent_ids.size(), 200u);
  EXPECT_EQ(notes().seen_ids.size(), 200u);
}

TEST_F(NotifyTest, AnUnusableConversationIdGivesAPlainNoticeAndRemembersNothing) {
  std::string title(121, 'T');
  // Null, empty and 65 characters long: none of them can name a conversation, yet the call
  // succeeds. All three rounds send the same messageId, so a remembered id would suppress the
  // second and third.
  for (json chat : {json(nullptr), json(""), json(std::string(65, 'c'))}) {
    json args = {
        {"title", title}, {"body", "<b>hi</b>"}, {"conversationId", chat}, {"messageId", "m"}};
    ASSERT_TRUE(harness.call(kMessaging, "desktop_notify", args));
    auto shown = bus().notified().back();
    // The title is one character over the limit, so 121 becomes 120.
    EXPECT_EQ(shown.call.summary, std::string(120, 'T'));
    EXPECT_EQ(shown.call.body, "<b>hi</b>");
    EXPECT_EQ(shown.call.replaces_id, 0u);
  }
  ASSERT_TRUE(harness.call(kMessaging, "desktop_notify", {{"title", "t"}, {"body", "b"}}));
  // Three rounds with an unusable id and one call without any id.
  EXPECT_EQ(notify_count(), 4u);
  std::lock_guard lock(notes().mutex);
  EXPECT_TRUE(notes().conversations.empty());
  EXPECT_TRUE(notes().seen_ids.empty());  // the message id went unseen
}

TEST_F(NotifyTest, BadArgumentsAreRejectedAndShowNothing) {
  // In turn: no title, a numeric title, a numeric conversationId and a boolean messageId. A value
  // of the wrong type is an error, unlike a null conversationId, which gives a plain notice.
  for (json args : {json{{"body", "b"}}, json{{"title", 1}, {"body", "b"}},
                    json{{"title", "t"}, {"body", "b"}, {"conversationId", 5}},
                    json{{"title", "t"}, {"body", "b"}, {"messageId", false}}}) {
    EXPECT_FALSE(harness.call(kMessaging, "desktop_notify", args)) << args;
  }
  EXPECT_EQ(notify_count(), 0u);
  // The shell page may not post messages.
  EXPECT_FALSE(harness.call("main", "desktop_notify", {{"title", "t"}, {"body", "b"}}));
}

TEST_F(NotifyTest, ANulOrABadByteIsReplacedNotCut) {
  // The explicit length of 12 (6 + 1 + 5) keeps the NUL and what follows it; without it the string
  // would end at "before".
  ASSERT_TRUE(message("c", "m", std::string("before\0after", 12), std::string("T\xFFT")));
  EXPECT_EQ(bus().notified().back().call.summary, "T\xEF\xBF\xBDT");
  // EF BF BD is U+FFFD, the replacement character, in UTF-8. The literal is split because the "a"
  // of "after" is a hex digit and would be read as part of the \xBD escape.
  EXPECT_EQ(last_body(),
            "before\xEF\xBF\xBD"
            "after");
  ASSERT_TRUE(harness.call(kMessaging, "desktop_notify",
                           {{"title", std::string("a\0b", 3)}, {"body", "plain"}}));
  EXPECT_EQ(bus().notified().back().call.summary,
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(NotifyTest, BodiesAreEscapedWhenTheServerReadsMarkup) {
  // The server must announce body-markup before the message is sent, since that is what turns
  // escaping on. Without it, "<b>hi</b>" goes out unchanged in the test of unusable conversation
  // ids.
  bus().set_capabilities({"actions", "body", "body-markup"});
  ASSERT_TRUE(message("c", "m", "1 < 2 & <b>bold</b>"));
  EXPECT_EQ(last_body(), "1 &lt; 2 &amp; &lt;b&gt;bold&lt;/b&gt;");
  EXPECT_EQ(bus().notified().back().call.summary, "Ann");
}

TEST_F(NotifyTest, ClickingAChatToastOpensTheChatAndStartsItAfresh) {
  (void)harness.app().window("main")->hide();
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(message("chat-9", "m" + std::to_string(i), "x"));
  // Five messages of one conversation share a single toast, so the first open one is the one to
  // click.
  uint32_t id = bus().open().at(0).id;
  // The click goes through sync, so its effects are in place when the checks below run.
  harness.backend().sync([&] { bus().click(id); });

  EXPECT_TRUE(harness.backend().window("main")->visible);
  EXPECT_EQ(main_events(), (std::vector<std::pair<std::string, json>>{{"open-chat", "chat-9"}}));
  EXPECT_EQ(bus().closed(), std::vector<uint32_t>{id});
  ASSERT_TRUE(message("chat-9", "m6", "after the click"));
  // The click dropped the conversation's record, so the sixth message starts again from one line
  // with no toast to replace.
  EXPECT_EQ(last_body(), "after the click");  // one line, no count
  EXPECT_EQ(bus().notified().back().call.replaces_id, 0u);
  // Ids seen before the click are still seen.
  ASSERT_TRUE(message("chat-9", "m1", "old"));
  // Five messages before the click and one after it; the repeated m1 adds nothing.
  EXPECT_EQ(notify_count(), 6u);
}

TEST_F(NotifyTest, ClickingANoticeShowsTheWindow) {
  (void)harness.app().window("main")->hide();
  ASSERT_TRUE(harness.call(kMessaging, "desktop_notify", {{"title", "t"}, {"body", "b"}}));
  uint32_t id = bus().notified().back().id;
  harness.backend().sync([&] { bus().click(id); });
  EXPECT_TRUE(harness.backend().window("main")->visible);
  // A plain notice belongs to no conversation, so a click shows the window but sends no open-chat
  // event.
  EXPECT_TRUE(main_events().empty());
}

TEST_F(NotifyTest, SignOutWithdrawsChatToastsButKeepsMessageIds) {
  ASSERT_TRUE(message("a", "m1", "x"));
  ASSERT_TRUE(message("b", "m2", "y"));
  ASSERT_TRUE(harness.call(kMessaging, "desktop_notify", {{"title", "notice"}, {"body", "b"}}));
  // Stores unread counts for both conversations, so that the check for an empty unread_by_chat
  // below has something to prove.
  ASSERT_TRUE(unread({{"count", 2}, {"perChat", {{"a", 1}, {"b", 1}}}}));
  notifications::clear_conversations(harness.app());

  ASSERT_EQ(bus().open().size(), 1u);  // the plain notice stays
  EXPECT_EQ(bus().open()[0].call.summary, "notice");
  {
    std::lock_guard lock(notes().mutex);
    EXPECT_TRUE(notes().conversations.empty());
    EXPECT_TRUE(notes().unread_by_chat.empty());
    EXPECT_TRUE(notes().toasts.empty());
  }
  ASSERT_TRUE(message("a", "m1", "seen before the sign-out"));
  // Two chat toasts and the notice make three; m1 is still remembered after the sign-out and is
  // not shown.
  EXPECT_EQ(notify_count(), 3u);
  ASSERT_TRUE(message("a", "m3", "new"));
  EXPECT_EQ(last_body(), "new");
}

TEST_F(NotifyTest, AFailingToastIsLoggedAndANoticeFallsBackToThePlugIn) {
  // Only the next call fails, so the second attempt, made through the plug-in, gets through and is
  // the one recorded.
  bus().fail_next(1, "server gone");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(harness.call(kMessaging, "desktop_notify", {{"title", "<T>"}, {"body", "a & b"}}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[notify] server gone\n");
  auto fallback = bus().notified().back().call;
  EXPECT_EQ(fallback.summary, "<T>");
  EXPECT_EQ(fallback.body, "a & b");
  // No actions, hints or icon: this is how the fallback can be told from the usual call. Title and
  // text arrive unchanged.
  EXPECT_TRUE(fallback.actions.empty());
  EXPECT_TRUE(fallback.hints.empty());
  EXPECT_EQ(fallback.app_icon, "");

  // Both failing: one line each.
  bus().fail_next(2, "server gone");
  ::testing::internal::CaptureStderr();
  // The call still succeeds for the page when both attempts fail; the failures show only in the
  // log.
  ASSERT_TRUE(harness.call(kMessaging, "desktop_notify", {{"title", "t"}, {"body", "b"}}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[notify] server gone\n[notify] server gone\n");
  bus().clear();  // the calls so far

  // A failing chat toast: no fallback; the record and the id are kept.
  bus().fail_next(1, "server gone");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(message("c", "m1", "lost"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[notify] server gone\n");
  // A fallback would have been accepted and counted as 1, since only one failure was set up.
  EXPECT_EQ(notify_count(), 0u);
  ASSERT_TRUE(message("c", "m1", "lost"));  // its id is remembered
  EXPECT_EQ(notify_count(), 0u);
  ASSERT_TRUE(message("c", "m2", "next"));
  // The message whose toast failed stayed in the record, so it appears, and is counted, in the
  // next toast.
  EXPECT_EQ(last_body(), "lost\nnext\n2 new messages");
}

TEST_F(NotifyTest, TheUnreadCountReachesTitleBadgeOverlayAndShellPage) {
  // The zero comes last so that there is a title suffix, a badge and an overlay to take away.
  // 4294967295 is the largest count that fits in 32 bits.
  struct Case {
    uint32_t count;
    std::string title;
  } cases[] = {{1, "Corvane (1)"},
               {42, "Corvane (42)"},
               {100, "Corvane (100)"},
               {4294967295u, "Corvane (4294967295)"},
               {0, "Corvane"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(unread({{"count", c.count}}));
    auto w = harness.backend().window("main");
    EXPECT_EQ(w->title, c.title);
    if (c.count) {
      EXPECT_EQ(w->badge, std::optional<int64_t>(c.count));
      ASSERT_TRUE(w->overlay);
      // 4096 bytes of RGBA are 1024 pixels of four bytes each.
      EXPECT_EQ(w->overlay->rgba.size(), 4096u);
    } else {
      EXPECT_EQ(w->badge, std::nullopt);
      EXPECT_FALSE(w->overlay);
    }
    // The event is sent for zero too, so the page learns that nothing is unread.
    EXPECT_EQ(main_events().back(), (std::pair<std::string, json>{"messaging-unread", c.count}));
    std::lock_guard lock(harness.app().state<desktop::Unread>().mutex);
    EXPECT_EQ(harness.app().state<desktop::Unread>().total, c.count);
  }
}

TEST_F(NotifyTest, ABadUnreadValueChangesNothing) {
  ASSERT_TRUE(message("c", "m", "x"));
  ASSERT_TRUE(unread({{"count", 3}, {"perChat", {{"c", 3}}}}));
  // 4294967296 is one past the 32-bit range. In the last case the count and "c" are valid and only
  // "d" is not: everything must be checked before anything is applied, or the title would change
  // and the toast of "c" would close.
  for (json args : {json{{"count", -1}}, json{{"count", 1.5}}, json{{"count", 4294967296}},
                    json{{"count", "1"}}, json::object(), json{{"count", 1}, {"perChat", 7}},
                    json{{"count", 0}, {"perChat", {{"c", 0}, {"d", -1}}}}})
    EXPECT_FALSE(unread(args)) << args;
  EXPECT_EQ(harness.backend().window("main")->title, "Corvane (3)");
  EXPECT_EQ(bus().open().size(), 1u);
  std::lock_guard lock(notes().mutex);
  EXPECT_EQ(notes().unread_by_chat.at("c"), 3u);
}

TEST_F(NotifyTest, AConversationReadDownToZeroLosesItsToast) {
  ASSERT_TRUE(message("read", "m1", "x"));
  ASSERT_TRUE(message("never-counted", "m2", "y"));
  ASSERT_TRUE(message("other", "m3", "z"));
  ASSERT_TRUE(unread({{"count", 5}, {"perChat", {{"read", 3}, {"other", 2}}}}));
  // The toast of "read" was opened first, so it is the first in the list.
  uint32_t read_id = bus().open().at(0).id;

  ASSERT_TRUE(
      unread({{"count", 2}, {"perChat", {{"read", 0}, {"never-counted", 0}, {"other", 2}}}}));
  // Only "read" went from a stored non-zero count to zero. "never-counted" had no stored count, so
  // its zero does not close the toast.
  EXPECT_EQ(bus().closed(), std::vector<uint32_t>{read_id});
  EXPECT_EQ(bus().open().size(), 2u);  // reported 0 but never non-zero: kept
  {
    std::lock_guard lock(notes().mutex);
    EXPECT_FALSE(notes().conversations.contains("read"));
    EXPECT_TRUE(notes().conversations.contains("never-counted"));
    // The stored counts are replaced by the non-zero ones of the latest report.
    EXPECT_EQ(notes().unread_by_chat, (std::unordered_map<std::string, uint32_t>{{"other", 2}}));
  }
  // Without perChat nothing about conversations changes.
  ASSERT_TRUE(unread({{"count", 0}}));
  // A null perChat counts as absent, unlike the empty object below.
  ASSERT_TRUE(unread({{"count", 0}, {"perChat", nullptr}}));
  EXPECT_EQ(bus().open().size(), 2u);
  // An empty object forgets every conversation with a stored count.
  ASSERT_TRUE(unread({{"count", 0}, {"perChat", json::object()}}));
  // A conversation missing from the report counts as read: "other" had 2 stored and loses its
  // toast, while "never-counted" keeps its own.
  EXPECT_EQ(bus().open().size(), 1u);
  std::lock_guard lock(notes().mutex);
  EXPECT_TRUE(notes().unread_by_chat.empty());
}

TEST(ToastIdentityTest, TheIconAndTheDesktopEntryAreWrittenOnlyWhenTheyDiffer) {
  TempEnv env;
  fs::path icon = env.data_dir() / "notification-icon.png";
  fs::path entry = env.root() / "data" / "applications" / "com.corvane.desktop.desktop";
  auto embedded = notifications::notification_icon();
  std::string bytes(reinterpret_cast<const char*>(embedded.data()), embedded.size());
  std::string first_entry;
  {
    // Starting the application writes both files. The block stops it again before the files are
    // tampered with.
    Harness harness;
    EXPECT_EQ(testing::read_file(icon), bytes);
    // A PNG file carries these letters from its second byte on.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    first_entry = testing::read_file(entry);
    EXPECT_NE(first_entry.find("\nName=Corvane\n"), std::string::npos) << first_entry;
    EXPECT_NE(first_entry.find("\nIcon=" + icon.string() + "\n"), std::string::npos);
    EXPECT_NE(first_entry.find("\nStartupWMClass=Corvane\n"), std::string::npos);
    EXPECT_NE(first_entry.find("\nExec="), std::string::npos);
  }
  // Unchanged files are left alone; changed ones are replaced.
  struct timespec old_time[2] = {{1000000, 0}, {1000000, 0}};
  // An old modification time serves as a marker: any rewrite at the next start would replace it
  // with the current time.
  ASSERT_EQ(utimensat(AT_FDCWD, icon.c_str(), old_time, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, entry.c_str(), old_time, 0), 0);
  { Harness harness; }
  struct stat st {};
  ASSERT_EQ(stat(icon.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000);
  ASSERT_EQ(stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000);

  // Flipping one bit keeps the file's length, so a comparison by size alone would miss the change.
  std::string one_byte_off = bytes;
  one_byte_off[100] ^= 1;
  testing::write_file(icon, one_byte_off);
  testing::write_file(entry, first_entry + "Hidden=true\n");
  { Harness harness; }
  EXPECT_EQ(testing::read_file(icon), bytes);
  // The added line is gone: the entry is written anew as a whole, not merged with what was there.
  EXPECT_EQ(testing::read_file(entry), first_entry);
}

}  // namespace
}  // namespace corvane
