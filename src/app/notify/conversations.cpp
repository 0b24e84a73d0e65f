/*
 * Gathers incoming messages into one desktop toast per conversation and withdraws it when the chat
 * is opened or the user signs out. desktop_notify cleans and cuts the texts, adds a line to the
 * conversation's record and shows a toast rebuilt from the whole record. A click comes back
 * through on_chat_toast_activated, which drops the record and passes the id to the shell page.
 * Records, toasts and remembered message ids live in Notifications and are changed under its one
 * mutex.
 */
#include "app/notify/conversations.hpp"

#include "app/commands/args.hpp"
#include "app/notify/notices.hpp"
#include "app/notify/toast_identity.hpp"
#include "app/shell/main_window.hpp"
#include "os/log.hpp"
#include "os/utf8.hpp"

namespace corvane::notifications {

std::string chat_toast_xml(const Conversation& c) {
  std::string body;
  // The comparison keeps the unsigned subtraction from wrapping. With five lines and three shown,
  // first is 2 and the lines at 2, 3 and 4 appear.
  size_t first = c.lines.size() > kShownLines ? c.lines.size() - kShownLines : 0;
  for (size_t i = first; i < c.lines.size(); ++i) {
    if (i > first) body += '\n';
    body += c.lines[i];
  }
  std::string attribution;
  // The count goes on rising after old lines are dropped, so ten messages give "10 new messages"
  // beside three lines.
  if (c.count > 1)
    attribution = "<text placement=\"attribution\">" +
                  os::escape_xml(std::to_string(c.count) + " new messages") + "</text>";
  return "<toast launch=\"chat\"><visual><binding template=\"ToastGeneric\"><text "
         "hint-maxLines=\"1\">" +
         os::escape_xml(c.title) + "</text><text>" + os::escape_xml(body) + "</text>" +
         attribution + "</binding></visual></toast>";
}

std::shared_ptr<Notifications> notifications_state(const fw::App& app) {
  return app.try_state<Notifications>();
}

void desktop_notify(const fw::App& app, fw::Invoke& invoke) {
  auto state = state_or_reject<Notifications>(app, invoke);
  if (!state) return;
  const auto& a = invoke.request.args;
  auto title = args::text(a, "title", "desktop_notify");
  if (!title) return invoke.resolver.reject(title.error());
  auto body = args::text(a, "body", "desktop_notify");
  if (!body) return invoke.resolver.reject(body.error());
  auto conversation_id = args::optional_text(a, "conversationId", "desktop_notify");
  if (!conversation_id) return invoke.resolver.reject(conversation_id.error());
  auto message_id = args::optional_text(a, "messageId", "desktop_notify");
  if (!message_id) return invoke.resolver.reject(message_id.error());

  // A NUL or a bad byte would cut or break the toast: replaced first.
  std::string cut_title = os::truncate_chars(os::clean_text(*title), kTitleChars);
  std::string cut_body = os::truncate_chars(os::clean_text(*body), kBodyChars);

  const auto& chat = *conversation_id;
  // An id of more than 64 bytes is not shortened, since two long ids could then fall into one
  // conversation. This path skips the duplicate test.
  if (!chat || chat->empty() || chat->size() > kMaxIdBytes) {
    notify(app, cut_title, cut_body);
    return invoke.resolver.resolve(nullptr);
  }
  std::optional<std::string> message = *message_id;
  // An over-long message id counts as none: the message is shown, but a repeat of it is not
  // recognised.
  if (message && message->size() > kMaxIdBytes) message.reset();

  Notifications& n = *state;
  std::lock_guard lock(n.mutex);
  if (message) {
    if (n.seen_ids.contains(*message)) return invoke.resolver.resolve(nullptr);
    n.seen_ids.insert(*message);
    n.recent_ids.push_back(*message);
    // seen_ids serves the look-up and recent_ids keeps the order, so both must drop the same id.
    // The 201st id pushes out the oldest, which would then count as new.
    while (n.recent_ids.size() > kRecentIds) {
      n.seen_ids.erase(n.recent_ids.front());
      n.recent_ids.pop_front();
    }
  }
  // The first message of a chat creates an empty record here; later ones add to it and replace the
  // title.
  Conversation& c = n.conversations[*chat];
  c.title = cut_title;
  c.lines.push_back(cut_body);
  while (c.lines.size() > kKeptLines) c.lines.pop_front();
  ++c.count;

  // The key stays the same for a chat, so a new toast replaces the earlier one.
  os::Toasts::Key key{kChatGroup, *chat};
  // The callback holds copies because a click can come long after this call. It locks the same
  // mutex, so it must not run inside show_system_toast on this thread.
  auto shown = show_system_toast(app, chat_toast_xml(c), key,
                                 [app, id = *chat] { on_chat_toast_activated(app, id); });
  // After a failure the line and count remain in the record, so the next message's toast includes
  // them.
  if (shown)
    n.toasts[*chat] = Toast{kChatGroup, *chat};
  else
    corvane::log("notify", shown.error());
  invoke.resolver.resolve(nullptr);
}

void forget_conversation(const fw::App& app, Notifications& n, const std::string& id) {
  // `id` must not refer to a key inside these maps: erasing the entry would destroy it before its
  // later uses.
  n.conversations.erase(id);
  n.toasts.erase(id);
  if (auto identity = toast_identity(app))
    (void)identity->toasts->remove(os::Toasts::Key{kChatGroup, id});
}

void clear_conversations(const fw::App& app) {
  Notifications& n = app.state<Notifications>();
  std::lock_guard lock(n.mutex);
  n.conversations.clear();
  n.unread_by_chat.clear();
  n.toasts.clear();
  if (auto identity = toast_identity(app)) (void)identity->toasts->remove_group(kChatGroup);
}

void on_chat_toast_activated(const fw::App& app, const std::string& conversation_id) {
  // The lock ends with this block, before the window is raised and the event sent. Without the
  // state, the click still does both.
  if (auto state = notifications_state(app)) {
    std::lock_guard lock(state->mutex);
    forget_conversation(app, *state, conversation_id);
  }
  shell::show_main_window(app);
  (void)app.emit_to("main", "open-chat", conversation_id);
}

}  // namespace corvane::notifications
