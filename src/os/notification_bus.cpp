/*
 * Talks to the desktop's notification service over the D-Bus session bus through GLib. The
 * connection is opened on first use, by a method call or by registering a listener, and is then
 * kept together with its two signal subscriptions. Method calls block until the reply or the
 * time-out, but do so without holding the mutex. Incoming signals are unpacked once and passed to
 * the registered listeners.
 */
#include "os/notification_bus.hpp"

#include <gio/gio.h>

#include <mutex>

namespace corvane::os {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ObjectFree {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, VariantFree>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectFree>;

// Strips the remote error name that GLib puts in front of the message, changing `error` in place.
std::string message_of(GError* error) {
  if (!error) return "unknown D-Bus error";
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

class SessionBus final : public NotificationBus {
 public:
  explicit SessionBus(int timeout_ms) : timeout_ms_(timeout_ms) {}
  ~SessionBus() override {
    std::lock_guard g(mutex_);
    // The subscriptions carry a raw `this`, so they are removed while the connection is still
    // held; without a connection there are none.
    if (connection_)
      for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_.get(), id);
  }

  std::expected<uint32_t, std::string> notify(const NotifyCall& call) override {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& a : call.actions) g_variant_builder_add(&actions, "s", a.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, value] : call.hints)
      g_variant_builder_add(&hints, "{sv}", key.c_str(), g_variant_new_string(value.c_str()));
    // Building the tuple also consumes both builders, so they need no clean-up. The result is a
    // floating reference, whose ownership passes to `invoke`.
    GVariant* args = g_variant_new("(susssasa{sv}i)", call.app_name.c_str(), call.replaces_id,
                                   call.app_icon.c_str(), call.summary.c_str(), call.body.c_str(),
                                   &actions, &hints, call.expire_timeout);
    // GLib turns a reply of another type into an error, so the unpacking below can rely on "(u)".
    auto reply = invoke("Notify", args, G_VARIANT_TYPE("(u)"));
    if (!reply) return std::unexpected(reply.error());
    guint32 id = 0;
    g_variant_get(reply->get(), "(u)", &id);
    return id;
  }

  std::expected<void, std::string> close(uint32_t id) override {
    auto reply = invoke("CloseNotification", g_variant_new("(u)", id), nullptr);
    if (!reply) return std::unexpected(reply.error());
    return {};
  }

  std::expected<std::vector<std::string>, std::string> capabilities() override {
    auto reply = invoke("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
    if (!reply) return std::unexpected(reply.error());
    std::vector<std::string> out;
    GVariantIter* iter = nullptr;
    // This allocates the iterator, which is why it is freed after the loop; "&s" lends strings
    // owned by the reply, so each is copied into `out`.
    g_variant_get(reply->get(), "(as)", &iter);
    const gchar* cap = nullptr;
    while (g_variant_iter_loop(iter, "&s", &cap)) out.emplace_back(cap);
    g_variant_iter_free(iter);
    return out;
  }

  void listen(ActionListener on_action, ClosedListener on_closed) override {
    std::lock_guard g(mutex_);
    // Stored before connecting and kept even when no bus can be reached: a later call tries again,
    // and the listener then receives signals from that connection.
    listeners_.push_back({std::move(on_action), std::move(on_closed)});
    (void)connect_locked();
  }

 private:
  struct Listeners {
    ActionListener action;
    ClosedListener closed;
  };

  std::expected<VariantPtr, std::string> invoke(const char* method, GVariant* args,
                                                const GVariantType* reply_type) {
    // An own reference lets the blocking call run after the mutex is released, so signal delivery
    // and other calls need not wait for the reply.
    ConnectionPtr connection;
    {
      std::lock_guard g(mutex_);
      auto connected = connect_locked();
      if (!connected) {
        // The call that would consume the floating arguments is not reached here, so they are sunk
        // and released by hand.
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return std::unexpected(connected.error());
      }
      connection.reset(G_DBUS_CONNECTION(g_object_ref(connection_.get())));
    }
    GError* raw = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection.get(), kName, kPath, kInterface, method, args,
                                    reply_type, G_DBUS_CALL_FLAGS_NONE, timeout_ms_, nullptr, &raw);
    ErrorPtr error(raw);
    if (!reply) return std::unexpected(message_of(error.get()));
    return VariantPtr(reply);
  }

  // The subscriptions are made here, so their callbacks run in the main
  // context that is the thread default now: the default one, the loop's.
  std::expected<void, std::string> connect_locked() {
    // A failed attempt leaves `connection_` empty, so the next call tries again; after a success
    // the subscriptions are made just once. The caller must hold `mutex_`.
    if (connection_) return {};
    GError* raw = nullptr;
    connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!connection_)
      return std::unexpected("no session bus: " + (error ? std::string(error->message) : ""));
    for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          connection_.get(), kName, kInterface, signal, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          &SessionBus::on_signal, this, nullptr));
    }
    return {};
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* params, gpointer data) {
    auto* self = static_cast<SessionBus*>(data);
    // Listeners run on a copy, outside the lock, because one that calls back into this object
    // would otherwise deadlock on the non-recursive mutex.
    std::vector<Listeners> listeners;
    {
      std::lock_guard g(self->mutex_);
      listeners = self->listeners_;
    }
    // `g_variant_get` needs a matching type, so a signal with other parameters is ignored rather
    // than unpacked.
    if (g_strcmp0(signal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      // Points into `params` and is not freed; it is valid only while the signal is being handled.
      const gchar* action = nullptr;
      g_variant_get(params, "(u&s)", &id, &action);
      for (auto& l : listeners)
        if (l.action) l.action(id, action);
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      // `reason` is unpacked because the format demands it, but listeners receive only the id.
      guint32 id = 0, reason = 0;
      g_variant_get(params, "(uu)", &id, &reason);
      for (auto& l : listeners)
        if (l.closed) l.closed(id);
    }
  }

  const int timeout_ms_;
  // Guards the connection, the subscriptions and the listeners; the time-out is constant and needs
  // no lock.
  std::mutex mutex_;
  ConnectionPtr connection_;
  std::vector<guint> subscriptions_;
  std::vector<Listeners> listeners_;
};

}  // namespace

// The first call creates the bus and fixes its time-out; later calls get the same object and their
// `timeout_ms` has no effect.
std::shared_ptr<NotificationBus> session_notification_bus(int timeout_ms) {
  static std::once_flag once;
  static std::shared_ptr<NotificationBus> bus;
  std::call_once(once, [&] { bus = std::make_shared<SessionBus>(timeout_ms); });
  return bus;
}

}  // namespace corvane::os
