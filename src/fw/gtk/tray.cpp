// The tray icon as a StatusNotifierItem on the session bus, with its menu
// served over com.canonical.dbusmenu. The desktop's tray host draws both.
#include <gio/gio.h>
#include <unistd.h>

#include "fw/gtk/internal.hpp"
#include "fw/gtk/sni.hpp"
#include "os/log.hpp"

namespace fw::gtk {

// Moves each pixel's alpha from last place to first: the bytes 10, 20, 30, 255 become 255, 10, 20,
// 30. Working byte by byte makes the result independent of the machine's byte order. A zero width
// or height gives an empty result too.
std::vector<uint8_t> sni_pixmap_bytes(const Image& image) {
  size_t pixels = static_cast<size_t>(image.width) * image.height;
  if (pixels == 0 || image.rgba.size() != pixels * 4) return {};
  std::vector<uint8_t> out(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &image.rgba[i * 4];
    out[i * 4 + 0] = p[3];
    out[i * 4 + 1] = p[0];
    out[i * 4 + 2] = p[1];
    out[i * 4 + 3] = p[2];
  }
  return out;
}

std::string sni_bus_name(long pid, int n) {
  return "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-" + std::to_string(n);
}

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kCallTimeoutMs = 3000;

// GDBus checks incoming calls against this text before they reach item_call or menu_call: unknown
// methods and wrong argument types are refused there. The format strings in menu_call must
// therefore match the signatures here, and its replies the out arguments.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the process, because registered objects use
// its interface descriptions. Null when the text does not parse; create_tray tests for that, so
// export_objects looks up interfaces without a check.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

void log_line(const std::string& text) {
  corvane::log("tray", text);
}

bool wanted(const std::vector<std::string>& names, const char* name) {
  if (names.empty()) return true;
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

std::vector<std::string> string_list(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const char* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

// Works in steps that wait for the bus: start fetches the connection, export_objects registers the
// item and the menu, claims the name and looks out for the watcher, and register_with_watcher
// announces the item once name and watcher are both there. From then on the host reads properties
// and calls methods. GDBus holds the raw pointer as callback data and calls back in the main
// context that was the thread's default; no lock guards the fields, so use them only there.
class SniTray final : public Tray {
 public:
  // The base reads options.id before options_ takes everything by move, and tooltip_ and icon_
  // copy from options_, which is declared ahead of them. Keep that order of declaration.
  SniTray(GtkBackend& backend, TrayOptions options)
      : Tray(backend, options.id),
        backend_(backend),
        options_(std::move(options)),
        tooltip_(options_.tooltip),
        icon_(options_.icon),
        bus_name_(sni_bus_name(static_cast<long>(getpid()), 1)) {}

  // An id that is still zero marks a step that never happened, for instance without a session bus,
  // and is skipped. A nonzero id implies that bus_ is set, and bus_ itself is released only after
  // this body.
  ~SniTray() override {
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (own_id_) g_bus_unown_name(own_id_);
    for (guint sub : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), sub);
    if (item_id_) g_dbus_connection_unregister_object(bus_.get(), item_id_);
    if (menu_id_) g_dbus_connection_unregister_object(bus_.get(), menu_id_);
  }

  void start() { g_bus_get(G_BUS_TYPE_SESSION, nullptr, &SniTray::on_bus, this); }

 protected:
  // The text is stored before the signal goes out: NewToolTip carries no value, so a host reads
  // the ToolTip property again. An unchanged text sends nothing.
  Status tooltip_impl(const std::string& text) override {
    if (text == tooltip_) return ok();
    tooltip_ = text;
    emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
    return ok();
  }
  // Images are not compared, so each call signals. Before the bus is connected emit drops the
  // signal, and a host that comes later reads the stored icon. No image makes IconPixmap an empty
  // array.
  Status icon_impl(std::optional<Image> icon) override {
    icon_ = std::move(icon);
    emit(kItemPath, kItemInterface, "NewIcon", nullptr);
    return ok();
  }
  Result<std::string> tooltip_value_impl() override { return tooltip_; }

 private:
  // --- the bus, the name and the watcher ---

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &raw);
    gerror_ptr error(raw);
    if (!bus) {
      log_line(std::string("no session bus, so no tray icon: ") +
               (error ? error->message : "unknown error"));
      return;
    }
    self->bus_ = gobj_ptr<GDBusConnection>::adopt(bus);
    self->export_objects();
  }

  // The order matters: both objects are registered before the name is claimed and the watcher is
  // told, so a host that looks as soon as it hears of the item finds its properties and menu in
  // place.
  void export_objects() {
    static const GDBusInterfaceVTable item_vtable{
        &SniTray::item_call, &SniTray::item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable{
        &SniTray::menu_call, &SniTray::menu_property, nullptr, {}};
    GError* raw = nullptr;
    item_id_ = g_dbus_connection_register_object(
        bus_.get(), kItemPath, g_dbus_node_info_lookup_interface(node_info(), kItemInterface),
        &item_vtable, this, nullptr, &raw);
    // Tried only when the item was registered, so raw receives at most one error; GLib does not
    // allow a second to be written over the first.
    if (item_id_)
      menu_id_ = g_dbus_connection_register_object(
          bus_.get(), kMenuPath, g_dbus_node_info_lookup_interface(node_info(), kMenuInterface),
          &menu_vtable, this, nullptr, &raw);
    gerror_ptr error(raw);
    if (!item_id_ || !menu_id_) {
      log_line(std::string("can't serve the tray icon on the bus: ") +
               (error ? error->message : "unknown error"));
      return;
    }
    own_id_ = g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(),
                                           G_BUS_NAME_OWNER_FLAGS_NONE, &SniTray::on_name_acquired,
                                           &SniTray::on_name_lost, this, nullptr);
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          bus_.get(), kWatcherName, kWatcherName, signal, kWatcherPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &SniTray::on_host_signal, this, nullptr));
    // Appears again (with a new owner) whenever the watcher restarts.
    watch_id_ = g_bus_watch_name_on_connection(
        bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &SniTray::on_watcher_appeared,
        &SniTray::on_watcher_vanished, this, nullptr);
  }

  // The name may arrive before or after the watcher. Both callbacks call register_with_watcher,
  // which acts only when it has the two.
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    self->name_owned_ = true;
    self->register_with_watcher();
  }

  // Runs when the name could not be had as well as when it is taken away later. The first failure
  // is logged, and after that only the loss of a name that was held.
  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    if (self->name_owned_ || !self->name_lost_logged_)
      log_line(std::string("the bus name ") + name + " is not ours; the tray icon may not show");
    self->name_lost_logged_ = true;
    self->name_owned_ = false;
  }

  // The owner is the unique bus name behind the watcher's well-known one. Clearing
  // registered_owner_ makes a restarted watcher hear of the item although its predecessor was
  // already told.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    self->watcher_owner_ = owner ? owner : "";
    self->registered_owner_.clear();
    self->register_with_watcher();
  }

  // Also runs at the start when nobody owns the watcher's name. The message is logged once per
  // tray; host_available_ becomes false because hosts are known only through the watcher.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    self->watcher_owner_.clear();
    self->registered_owner_.clear();
    self->host_available_ = false;
    if (!self->watcher_logged_)
      log_line("no StatusNotifierWatcher on the session bus: no tray icon until one starts");
    self->watcher_logged_ = true;
  }

  // Tells each watcher once. If the name is acquired first, watcher_owner_ is still empty and the
  // call returns; when the watcher then appears as, say, :1.42, the item is registered and
  // registered_owner_ becomes :1.42. It is set before the reply comes, so another call meanwhile
  // sends nothing.
  void register_with_watcher() {
    if (!name_owned_ || watcher_owner_.empty() || registered_owner_ == watcher_owner_) return;
    registered_owner_ = watcher_owner_;
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                           &SniTray::on_registered, this);
    ask_host();
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* raw = nullptr;
    gvariant_ptr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    gerror_ptr error(raw);
    if (!reply) log_line(std::string("register: ") + (error ? error->message : "unknown error"));
  }

  // Reads the watcher's property through the standard Properties interface. The "(v)" reply type
  // makes GDBus turn a reply of another shape into an error, so on_host_answer can unpack what it
  // gets. A failure there counts as no host.
  void ask_host() {
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath,
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                           &SniTray::on_host_answer, this);
  }

  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    GError* raw = nullptr;
    gvariant_ptr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    gerror_ptr error(raw);
    bool host = false;
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply.get(), "(v)", &value);
      gvariant_ptr owned(value);
      // The variant may hold a value of another type, and g_variant_get_boolean must be given a
      // boolean, so the type is tested first.
      host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    }
    self->set_host(host);
  }

  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    if (std::string_view(signal) == "StatusNotifierHostRegistered")
      self->set_host(true);
    else
      self->ask_host();  // another host may remain
  }

  void set_host(bool host) {
    host_available_ = host;
    if (!host && !host_logged_)
      log_line("no tray host is registered: closing the window minimises it");
    if (!host) host_logged_ = true;
  }

  // The null destination makes the signal a broadcast. A floating args is consumed by the emit
  // call; on the early return it has to be sunk and dropped here, or it would leak.
  void emit(const char* path, const char* interface, const char* signal, GVariant* args) {
    if (!bus_ || !item_id_) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return;
    }
    g_dbus_connection_emit_signal(bus_.get(), nullptr, path, interface, signal, args, nullptr);
  }

  // --- org.kde.StatusNotifierItem ---

  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string_view name(method);
    // Answered before the handler runs, so the host does not wait for the application's code. The
    // answer also uses up the invocation. Methods without a branch below, such as Scroll, are
    // acknowledged and otherwise ignored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Hosts draw the menu from /MenuBar themselves; a request for a menu of
    // our own has nothing to show.
    if (name == "Activate")
      self->icon_event({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left,
                        TrayIconEvent::ButtonState::Up});
    else if (name == "SecondaryActivate")
      self->icon_event({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle,
                        TrayIconEvent::ButtonState::Up});
  }

  void icon_event(const TrayIconEvent& event) {
    if (options_.on_icon_event) options_.on_icon_event(backend_.core().handle(), *this, event);
  }

  // A missing icon and one whose buffer does not fit its size both give an empty array, whose type
  // comes from the builder. A 2x2 icon gives one entry: 2, 2 and 16 bytes.
  GVariant* pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (icon_) {
      auto bytes = sni_pixmap_bytes(*icon_);
      if (!bytes.empty()) {
        GVariant* data =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon_->width),
                              static_cast<gint32>(icon_->height), data);
      }
    }
    return g_variant_builder_end(&builder);
  }

  // The value returned is floating and GDBus takes it over. Null is allowed only together with a
  // set error, so a new branch must return one or the other.
  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->options_.id.c_str());
    if (name == "Title") return g_variant_new_string(self->options_.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "IconName") return g_variant_new_string("");
    if (name == "IconPixmap") return self->pixmaps();
    if (name == "ToolTip") {
      // Hosts show the item's own icon beside the text.
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_builder_end(&none),
                           self->tooltip_.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(self->options_.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // --- com.canonical.dbusmenu: the root is 0, the items 1..n in order ---

  const TrayMenuItem* item(gint32 id) const {
    // With three entries, id 3 gives index 2, while 0 (the root), 4 and negative ids give null.
    // The lower bound is tested first, so the cast never sees a negative number.
    if (id < 1 || static_cast<size_t>(id) > options_.menu.size()) return nullptr;
    return &options_.menu[static_cast<size_t>(id) - 1];
  }

  // Used for GetLayout, GetGroupProperties and GetProperty alike, so the three agree on an item.
  // An unknown id gives an empty dictionary, not an error; a caller that must tell the difference
  // checks the id itself.
  GVariant* item_properties(gint32 id, const std::vector<std::string>& names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    if (id == 0) {
      if (wanted(names, "children-display"))
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const TrayMenuItem* entry = item(id)) {
      if (wanted(names, "type"))
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
      if (wanted(names, "label"))
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry->label.c_str()));
      if (wanted(names, "enabled"))
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry->enabled));
      if (wanted(names, "visible"))
        g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  // The depth is the number of levels to include below id, and a negative one means all. For a
  // menu of two entries, depths -1 and 1 both give the root with its two items, and 0 gives the
  // root alone. Entries have no children, so the recursion ends there.
  GVariant* layout(gint32 id, gint32 depth, const std::vector<std::string>& names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (size_t i = 1; i <= options_.menu.size(); ++i)
        g_variant_builder_add(&children, "v",
                              layout(static_cast<gint32>(i), depth < 0 ? depth : depth - 1, names));
    }
    return g_variant_new("(i@a{sv}@av)", id, item_properties(id, names),
                         g_variant_builder_end(&children));
  }

  // Hosts may report other events, such as hovering; only a click counts. The enabled flag is
  // tested here as well, since showing an entry as disabled is left to the host.
  void menu_event(gint32 id, std::string_view event) {
    const TrayMenuItem* entry = item(id);
    if (!entry || event != "clicked" || !entry->enabled || !options_.on_menu) return;
    std::string chosen = entry->id;
    options_.on_menu(backend_.core().handle(), chosen);
  }

  // Each path must answer the invocation exactly once, because the answer uses it up. Values
  // fetched with "@" or "v" are references of our own that have to be dropped, while "&s" strings
  // belong to params.
  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string_view name(method);
    if (name == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names_v = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names_v);
      gvariant_ptr owned(names_v);
      if (parent != 0 && !self->item(parent))
        return g_dbus_method_invocation_return_error(
            invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d", parent);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", self->revision_,
                                    self->layout(parent, depth, string_list(names_v))));
      return;
    }
    if (name == "GetGroupProperties") {
      GVariant* ids_v = nullptr;
      GVariant* names_v = nullptr;
      g_variant_get(params, "(@ai@as)", &ids_v, &names_v);
      gvariant_ptr owned_ids(ids_v), owned_names(names_v);
      auto names = string_list(names_v);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gsize n = 0;
      const gint32* ids =
          static_cast<const gint32*>(g_variant_get_fixed_array(ids_v, &n, sizeof(gint32)));
      if (n == 0) {
        // No ids: every item.
        for (gint32 id = 0; id <= static_cast<gint32>(self->options_.menu.size()); ++id)
          g_variant_builder_add(&out, "(i@a{sv})", id, self->item_properties(id, names));
      }
      // Unknown ids are left out of the answer rather than failing the whole call.
      for (gsize i = 0; i < n; ++i)
        if (ids[i] == 0 || self->item(ids[i]))
          g_variant_builder_add(&out, "(i@a{sv})", ids[i], self->item_properties(ids[i], names));
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
      return;
    }
    if (name == "GetProperty") {
      gint32 id = 0;
      const gchar* prop = nullptr;
      g_variant_get(params, "(i&s)", &id, &prop);
      // Builds a dictionary of at most this one property and looks the value up in it. An unknown
      // id leaves it empty and so ends in the same error as an unknown name. Sinking the floating
      // result gives props a reference to own.
      gvariant_ptr props(g_variant_ref_sink(self->item_properties(id, {prop})));
      GVariant* value = g_variant_lookup_value(props.get(), prop, nullptr);
      if (!value)
        return g_dbus_method_invocation_return_error(
            invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", prop);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
      return;
    }
    if (name == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* payload = nullptr;
      guint32 timestamp = 0;
      g_variant_get(params, "(i&svu)", &id, &event, &payload, &timestamp);
      gvariant_ptr owned(payload);
      // The event string points into params, which may go with the invocation once that is
      // answered, so menu_event gets a copy.
      std::string what = event ? event : "";
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->menu_event(id, what);
      return;
    }
    if (name == "EventGroup") {
      GVariantIter* iter = nullptr;
      g_variant_get(params, "(a(isvu))", &iter);
      // Events are gathered first and run after the reply, so the host does not wait for the
      // handlers. With three entries, clicks on 1, 9 and 2 report 9 in idErrors and then run 1 and
      // 2 in that order.
      std::vector<std::pair<gint32, std::string>> events;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* payload = nullptr;
      guint32 timestamp = 0;
      while (g_variant_iter_next(iter, "(i&svu)", &id, &event, &payload, &timestamp)) {
        if (self->item(id))
          events.emplace_back(id, event ? event : "");
        else
          g_variant_builder_add(&errors, "i", id);
        // g_variant_iter_next hands out a new payload reference each round and, unlike
        // g_variant_iter_loop, does not free the previous one.
        g_variant_unref(payload);
      }
      g_variant_iter_free(iter);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (auto& [item_id, what] : events) self->menu_event(item_id, what);
      return;
    }
    if (name == "AboutToShow") {
      // The menu is fixed when the tray is made, so opening it needs no new layout.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
      return;
    }
    if (name == "AboutToShowGroup") {
      GVariantBuilder none, errors;
      g_variant_builder_init(&none, G_VARIANT_TYPE("ai"));
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai@ai)", g_variant_builder_end(&none), g_variant_builder_end(&errors)));
      return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }

  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError** error, gpointer) {
    std::string_view name(property);
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  GtkBackend& backend_;
  // Read for the id, title, menu and handlers throughout the tray's life. The tooltip and icon in
  // it are only the starting values; the current ones are in tooltip_ and icon_.
  TrayOptions options_;
  std::string tooltip_;
  std::optional<Image> icon_;
  std::string bus_name_;
  // Sent with each layout so that a host can tell whether its copy is current. It stays the same
  // because the menu does not change.
  guint32 revision_ = 1;

  gobj_ptr<GDBusConnection> bus_;
  guint item_id_ = 0;
  guint menu_id_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  std::vector<guint> subscriptions_;
  bool name_owned_ = false;
  std::string watcher_owner_;
  std::string registered_owner_;
  bool watcher_logged_ = false;
  bool host_logged_ = false;
  bool name_lost_logged_ = false;
};

}  // namespace

// Success means only that the tray object exists. The bus is reached later, and a failure there
// shows up in the log, not in this result. The id checks come before options is moved away.
Result<std::shared_ptr<Tray>> GtkBackend::create_tray(AppCore& core, TrayOptions options) {
  if (options.id.empty()) return err("a tray icon needs an id");
  if (core.tray(options.id)) return err("a tray icon with id `" + options.id + "` already exists");
  if (!node_info()) return err("the tray icon's bus interfaces could not be described");
  auto tray = std::make_shared<SniTray>(*this, std::move(options));
  tray->start();
  // The bus callbacks hold a bare pointer to the tray, so it has to stay alive while they can run;
  // this reference does not depend on what the caller keeps.
  trays_.push_back(tray);
  core.add_tray(tray);
  return std::shared_ptr<Tray>(tray);
}

}  // namespace fw::gtk
