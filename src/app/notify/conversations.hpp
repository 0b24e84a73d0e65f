#pragma once

#include <string>
#include <string_view>

#include "app/notify/state.hpp"
#include "fw/app.hpp"

namespace corvane::notifications {

inline constexpr size_t kTitleChars = 120;
inline constexpr size_t kBodyChars = 300;
inline constexpr size_t kMaxIdBytes = 64;
inline constexpr size_t kRecentIds = 200;
inline constexpr size_t kKeptLines = 6;
inline constexpr size_t kShownLines = 3;
inline constexpr const char* kChatGroup = "messages";

// The toast XML of a conversation: its title, its last three lines and, from
// the second message on, "<count> new messages". Pure.
std::string chat_toast_xml(const Conversation& conversation);

// None when the managed value is absent (it always exists after start).
std::shared_ptr<Notifications> notifications_state(const fw::App& app);

// Command `desktop_notify` {title, body, conversationId?, messageId?} from the
// messaging page (untrusted): one toast per conversation, de-duplicated by
// message id; a message without a usable conversation id is a plain notice.
// Loop thread; holds the Notifications lock from the duplicate test to the
// end, the toast's bus call included. Answers null.
void desktop_notify(const fw::App& app, fw::Invoke& invoke);

// With `n` locked by the caller: drops the conversation's record and toast
// and withdraws its toast from the desktop. Message ids stay.
void forget_conversation(const fw::App& app, Notifications& n, const std::string& id);

// For the sign-out: empties conversations, per-chat counts and toasts (the
// message ids stay) and withdraws every chat toast. Any thread.
void clear_conversations(const fw::App& app);

// A click on a chat toast: forgets the conversation, brings the window up and
// tells the shell page to open the chat (`open-chat`). Any thread.
void on_chat_toast_activated(const fw::App& app, const std::string& conversation_id);

}  // namespace corvane::notifications
