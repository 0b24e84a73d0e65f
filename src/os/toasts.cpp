/*
 * Turns toast XML into desktop notifications and tracks those on show. show() parses the XML,
 * builds a NotifyCall and sends it to the bus, then records the server's id in two maps guarded by
 * `mutex_`: `shown_` from id to handler, and `by_key_` from the caller's key to id. The key lets a
 * later toast replace an earlier one or remove it. The bus's signals come back through activated()
 * and closed(), which look up the id and ignore unknown ones.
 */
#include "os/toasts.hpp"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace corvane::os {

namespace {

// State shared by the parser callbacks, which receive it as their `data` pointer. `stack` holds
// the open elements, so an empty stack means that the next element is a root.
struct Parse {
  ToastContent content;
  std::vector<std::string> stack;
  bool in_text = false;
  bool seen_root = false;
};

void start_element(GMarkupParseContext*, const gchar* name, const gchar** attr_names,
                   const gchar** attr_values, gpointer data, GError** error) {
  auto* p = static_cast<Parse*>(data);
  if (p->stack.empty()) {
    if (std::strcmp(name, "toast") != 0) {
      // Setting the error makes GLib stop parsing, and parse_toast_xml() reports this message.
      g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "the root is not <toast>");
      return;
    }
    p->seen_root = true;
    for (size_t i = 0; attr_names[i]; ++i)
      if (std::strcmp(attr_names[i], "launch") == 0) p->content.launch = attr_values[i];
  }
  // Matches at whatever depth the element stands, so wrappers between the root and the texts need
  // no handling.
  if (std::strcmp(name, "text") == 0) {
    ToastContent::Text text;
    for (size_t i = 0; attr_names[i]; ++i)
      if (std::strcmp(attr_names[i], "placement") == 0) text.placement = attr_values[i];
    p->content.texts.push_back(std::move(text));
    p->in_text = true;
  }
  p->stack.emplace_back(name);
}

void end_element(GMarkupParseContext*, const gchar* name, gpointer data, GError**) {
  auto* p = static_cast<Parse*>(data);
  if (std::strcmp(name, "text") == 0) p->in_text = false;
  p->stack.pop_back();
}

void text(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
  auto* p = static_cast<Parse*>(data);
  // Appends because GLib may deliver one element's text in several pieces, for example around a
  // nested element. The piece comes with a length and need not end in NUL.
  if (p->in_text) p->content.texts.back().text.append(text, length);
}

}  // namespace

std::expected<ToastContent, std::string> parse_toast_xml(std::string_view xml) {
  // XML has no NUL character; GLib's parser would pass one on.
  if (xml.find('\0') != std::string_view::npos)
    return std::unexpected("the toast XML is invalid: it contains a NUL character");
  // Callbacks left null are skipped, so comments and processing instructions are ignored.
  GMarkupParser parser{};
  parser.start_element = &start_element;
  parser.end_element = &end_element;
  parser.text = &text;
  Parse parse;
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, {}, &parse, nullptr);
  GError* error = nullptr;
  // The second call is needed to catch input that stops too early, such as an element that is
  // never closed.
  bool ok =
      g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), &error) &&
      g_markup_parse_context_end_parse(context, &error);
  g_markup_parse_context_free(context);
  if (!ok) {
    std::string message = error ? error->message : "the toast is not well-formed";
    if (error) g_error_free(error);
    return std::unexpected("the toast XML is invalid: " + message);
  }
  if (!parse.seen_root) return std::unexpected("the toast XML is invalid: no <toast> element");
  return std::move(parse.content);
}

namespace {

// `&`, `<`, `>`, `"` and, when asked, `'` as entities; one character at a
// time, so an entity in the text is escaped again.
std::string escape_entities(std::string_view text, bool apostrophe) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        if (apostrophe)
          out += "&apos;";
        else
          out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string escape_xml(std::string_view text) {
  return escape_entities(text, false);
}

std::string escape_body_markup(std::string_view text) {
  return escape_entities(text, true);
}

// The first text that is not an attribution becomes the summary, and the rest become body lines
// with attributions last. Texts "Hi", "A", "via X" (attribution) and "B" give the summary "Hi" and
// the body lines "A", "B", "via X".
NotifyCall toast_notify_call(const ToastContent& content, const ToastIdentity& identity,
                             uint32_t replaces_id, bool body_markup) {
  NotifyCall call;
  call.app_name = identity.app_name;
  call.replaces_id = replaces_id;
  call.app_icon = identity.app_icon;
  bool have_summary = false;
  std::vector<std::string> lines;
  std::vector<std::string> attribution;
  for (const auto& t : content.texts) {
    if (t.placement == "attribution")
      attribution.push_back(t.text);
    else if (!have_summary) {
      call.summary = t.text;
      have_summary = true;
    } else
      lines.push_back(t.text);
  }
  lines.insert(lines.end(), attribution.begin(), attribution.end());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) call.body += '\n';
    call.body += lines[i];
  }
  // Only the body is escaped, and only for a server that reads markup there; another server would
  // show the entities literally.
  if (body_markup) call.body = escape_body_markup(call.body);
  // The key "default" is the one that activated() accepts.
  call.actions = {"default", "Open"};
  call.hints = {{"desktop-entry", identity.desktop_entry}};
  return call;
}

std::shared_ptr<Toasts> Toasts::create(std::shared_ptr<NotificationBus> bus,
                                       ToastIdentity identity) {
  auto toasts = std::make_shared<Toasts>(bus, std::move(identity));
  // The listeners hold a weak pointer: a strong one would form a cycle, as Toasts owns the bus and
  // the bus may keep its listeners. A signal that arrives after the object is gone does nothing.
  std::weak_ptr<Toasts> weak = toasts;
  bus->listen(
      [weak](uint32_t id, const std::string& action) {
        if (auto t = weak.lock()) t->activated(id, action);
      },
      [weak](uint32_t id) {
        if (auto t = weak.lock()) t->closed(id);
      });
  return toasts;
}

Toasts::Toasts(std::shared_ptr<NotificationBus> bus, ToastIdentity identity)
    : bus_(std::move(bus)), identity_(std::move(identity)) {}

// Runs with `mutex_` held by show(). The answer is cached after the first successful query; a
// failed query counts as "no markup" for this toast and is not cached.
bool Toasts::body_markup_locked() {
  if (!body_markup_) {
    auto caps = bus_->capabilities();
    if (!caps) return false;  // asked again with the next toast
    body_markup_ = std::ranges::find(*caps, "body-markup") != caps->end();
  }
  return *body_markup_;
}

std::expected<uint32_t, std::string> Toasts::show(std::string_view xml, std::optional<Key> key,
                                                  Activated on_activated) {
  auto content = parse_toast_xml(xml);
  if (!content) return std::unexpected(content.error());
  // Held across the bus call until the maps are filled, so a signal for the new id handled on
  // another thread waits and then finds its entry.
  std::lock_guard g(mutex_);
  // An id of 0 asks the server for a new notification.
  uint32_t replaces = 0;
  if (key)
    if (auto it = by_key_.find(*key); it != by_key_.end()) replaces = it->second;
  auto id = bus_->notify(toast_notify_call(*content, identity_, replaces, body_markup_locked()));
  if (!id) {
    body_markup_.reset();  // the server may have changed
    return std::unexpected(id.error());
  }
  // The server may answer a different id than the one to be replaced. If the key stood for 7 and
  // the answer is 9, entry 7 is dropped here and the key moves to 9 below.
  if (replaces && replaces != *id) shown_.erase(replaces);
  // Must come before the next line, which moves `key` away.
  if (key) by_key_[*key] = *id;
  shown_[*id] = Shown{std::move(key), std::move(on_activated)};
  return *id;
}

std::expected<void, std::string> Toasts::remove(const Key& key) {
  std::lock_guard g(mutex_);
  auto it = by_key_.find(key);
  // An unknown key is a success, so removing twice does no harm.
  if (it == by_key_.end()) return {};
  uint32_t id = it->second;
  // Both entries go before the close call, so the toast is forgotten even when that call fails,
  // and a later closed signal finds nothing to do.
  by_key_.erase(it);
  shown_.erase(id);
  return bus_->close(id);
}

std::expected<void, std::string> Toasts::remove_group(std::string_view group) {
  std::lock_guard g(mutex_);
  std::expected<void, std::string> result;
  for (auto it = by_key_.begin(); it != by_key_.end();) {
    if (it->first.group != group) {
      ++it;
      continue;
    }
    uint32_t id = it->second;
    it = by_key_.erase(it);
    shown_.erase(id);
    // A failed close does not stop the loop: the rest of the group is still closed, and the first
    // error is the one returned.
    if (auto closed = bus_->close(id); !closed && result) result = closed;
  }
  return result;
}

void Toasts::activated(uint32_t id, const std::string& action) {
  if (action != "default") return;
  Activated handler;
  {
    std::lock_guard g(mutex_);
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    // Copied out so that it runs without the lock; a handler may then call show() or remove(),
    // which take `mutex_` themselves.
    handler = it->second.on_activated;
  }
  if (handler) handler();
}

void Toasts::closed(uint32_t id) {
  std::lock_guard g(mutex_);
  auto it = shown_.find(id);
  if (it == shown_.end()) return;
  if (it->second.key) {
    auto k = by_key_.find(*it->second.key);
    // The key is dropped only while it still names this id, so that closing an old toast cannot
    // unlink a newer one under the same key.
    if (k != by_key_.end() && k->second == id) by_key_.erase(k);
  }
  shown_.erase(it);
}

}  // namespace corvane::os
