#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/notification_bus.hpp"

namespace corvane::os {

// What a toast document says: its `launch` attribute and its text elements
// in order, each with its `placement` ("" for the plain ones).
struct ToastContent {
  std::string launch;
  struct Text {
    std::string text;
    std::string placement;
    bool operator==(const Text&) const = default;
  };
  std::vector<Text> texts;
  bool operator==(const ToastContent&) const = default;
};

// Parses toast XML (<toast><visual><binding><text>...). Rejects text that is
// not well-formed XML or has no <toast> root. Pure.
std::expected<ToastContent, std::string> parse_toast_xml(std::string_view xml);

// How this application's toasts are presented.
struct ToastIdentity {
  std::string app_name;       // "Corvane"
  std::string app_icon;       // the icon file's path
  std::string desktop_entry;  // the desktop entry's name without ".desktop"
};

// `&`, `<`, `>` and `"` as entities, the ampersand first; nothing else
// changes (text and attribute values of toast XML). Pure.
std::string escape_xml(std::string_view text);

// Escapes what the server's body markup would read as markup: what
// `escape_xml` escapes, and `'`. Pure.
std::string escape_body_markup(std::string_view text);

// The Notify arguments for a toast: the first plain text is the summary, the
// others and then the attribution make the body, one per line; a `default`
// action makes a click reach the application. Pure.
NotifyCall toast_notify_call(const ToastContent& content, const ToastIdentity& identity,
                             uint32_t replaces_id, bool body_markup);

// Shows toast XML as desktop notifications. A toast shown under a (group,
// tag) replaces the one shown before under the same pair. Any thread; the
// mutex is held across the bus calls (each bounded by the bus's time-out) and
// never while an activation handler runs. Activation handlers run on the
// thread that delivers the server's signals (the loop thread).
class Toasts : public std::enable_shared_from_this<Toasts> {
 public:
  using Activated = std::function<void()>;
  struct Key {
    std::string group;
    std::string tag;
    auto operator<=>(const Key&) const = default;
  };

  // Listens to the server's signals for as long as the result lives.
  static std::shared_ptr<Toasts> create(std::shared_ptr<NotificationBus> bus,
                                        ToastIdentity identity);
  Toasts(std::shared_ptr<NotificationBus> bus, ToastIdentity identity);
  Toasts(const Toasts&) = delete;
  Toasts& operator=(const Toasts&) = delete;

  // Parses, shows and remembers the toast; answers its id, or the first
  // failure's text.
  std::expected<uint32_t, std::string> show(std::string_view xml, std::optional<Key> key,
                                            Activated on_activated);
  // Withdraws the toast shown under (group, tag), if any; answers the bus's
  // failure.
  std::expected<void, std::string> remove(const Key& key);
  // Withdraws every toast of `group`.
  std::expected<void, std::string> remove_group(std::string_view group);

  const ToastIdentity& identity() const { return identity_; }

 private:
  void activated(uint32_t id, const std::string& action);
  void closed(uint32_t id);
  bool body_markup_locked();

  struct Shown {
    std::optional<Key> key;
    Activated on_activated;
  };

  std::shared_ptr<NotificationBus> bus_;
  const ToastIdentity identity_;
  std::mutex mutex_;
  std::optional<bool> body_markup_;  // asked once per server
  std::map<Key, uint32_t> by_key_;
  std::map<uint32_t, Shown> shown_;
};

}  // namespace corvane::os
