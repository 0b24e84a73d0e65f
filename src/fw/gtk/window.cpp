/*
 * Drives one top-level GTK window: an overlay with a layer for child views, whose requests become
 * GTK calls. The widgets, signal connections and hosted views sit in one Native block, which
 * exists from `build` until `teardown`; while it is absent the window counts as closed and
 * requests answer with an error. GTK signals arrive with a pointer to that block, lock its weak
 * owner and pass events on to the core. When GTK destroys the window, `teardown` closes the hosted
 * views and then lets the backend know through a posted job.
 */
#include <cmath>
#include <cstdio>

#include "fw/gtk/icon_compose.hpp"
#include "fw/gtk/pixbuf.hpp"
#include "fw/gtk/webview_impl.hpp"
#include "fw/gtk/window_impl.hpp"

namespace fw::gtk {

namespace {

constexpr const char* kWindowClosed = "the window is closed";

// The theme is one setting of the whole GTK session (and WebKit follows it
// for prefers-color-scheme); "system" restores what the session had.
std::optional<gboolean> g_system_prefers_dark;

}  // namespace

// Signal handlers receive a raw pointer to this block. It lives on the heap behind `native_`, so
// moving that pointer around leaves the address valid. `owner` is weak because a strong pointer
// would let the window keep itself alive through its own member.
struct GtkWindowImpl::Native {
  std::weak_ptr<GtkWindowImpl> owner;
  gobj_ptr<GtkWidget> window;
  GtkWidget* overlay = nullptr;  // owned by `window`
  GtkWidget* layer = nullptr;    // owned by `overlay`
  std::vector<Signal> signals;
  std::vector<std::weak_ptr<GtkWebviewImpl>> views;
  gobj_ptr<GdkPixbuf> icon;
  // No allocation has size -1, so the first one counts as a change and is reported as a resize.
  int width = -1, height = -1;

  // The connections go first: `gtk_widget_destroy` emits "destroy", and `on_destroy` must not run
  // on a block that is already being destroyed. After `teardown` the window pointer is null, so
  // the widget is not destroyed twice.
  ~Native() {
    signals.clear();
    if (window) gtk_widget_destroy(window.get());
  }
};

GtkWindowImpl::GtkWindowImpl(GtkBackend& backend, const WindowConfig& config,
                             std::optional<Image> icon)
    : Window(backend, config.label),
      backend_(backend),
      config_(config),
      default_icon_(std::move(icon)) {}

// Destroying a Native calls into GTK, so the block is handed to the backend rather than freed
// wherever the last reference happens to be dropped. After `teardown` the pointer handed over is
// null.
GtkWindowImpl::~GtkWindowImpl() {
  backend_.release_on_loop(std::move(native_));
}

// Until this has run, `native_` is null and the window counts as closed. `self` has to be passed
// in here because no shared pointer owns the object yet while its constructor runs.
void GtkWindowImpl::build(const std::shared_ptr<GtkWindowImpl>& self) {
  native_ = std::make_unique<Native>();
  Native& n = *native_;
  n.owner = self;
  // GTK holds its own reference to a top-level window and drops it on destruction. The extra one
  // keeps the pointer valid until this class lets go of it.
  n.window = gobj_ptr<GtkWidget>::ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* w = GTK_WINDOW(n.window.get());
  gtk_window_set_title(w, config_.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(std::lround(config_.width)),
                              static_cast<int>(std::lround(config_.height)));
  // One limit is enough to set the hint, and the other goes in as it is: 400 by 0 asks for a
  // minimum width only.
  if (config_.min_width > 0 || config_.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(config_.min_width));
    hints.min_height = static_cast<int>(std::lround(config_.min_height));
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (default_icon_) {
    // Kept as well as set, because `overlay_impl` returns to this icon when an overlay is removed.
    // An image that gives no pixbuf leaves it null.
    n.icon = pixbuf_from(*default_icon_);
    if (n.icon) gtk_window_set_icon(w, n.icon.get());
  }

  n.overlay = gtk_overlay_new();
  n.layer = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(n.window.get()), n.overlay);
  gtk_overlay_add_overlay(GTK_OVERLAY(n.overlay), n.layer);
  // The layer covers the window; input that hits no child view falls through
  // to the main view below.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(n.overlay), n.layer, TRUE);
  gtk_widget_show(n.overlay);
  gtk_widget_show(n.layer);

  n.signals.emplace_back(n.window.get(), "delete-event", G_CALLBACK(&GtkWindowImpl::on_delete), &n);
  n.signals.emplace_back(n.overlay, "size-allocate", G_CALLBACK(&GtkWindowImpl::on_allocate), &n);
  n.signals.emplace_back(n.window.get(), "notify::scale-factor",
                         G_CALLBACK(&GtkWindowImpl::on_scale), &n);
  n.signals.emplace_back(n.window.get(), "destroy", G_CALLBACK(&GtkWindowImpl::on_destroy), &n);
}

GtkOverlay* GtkWindowImpl::overlay() const {
  return native_ ? GTK_OVERLAY(native_->overlay) : nullptr;
}
GtkFixed* GtkWindowImpl::layer() const {
  return native_ ? GTK_FIXED(native_->layer) : nullptr;
}
GtkWindow* GtkWindowImpl::gtk_window() const {
  return native_ ? GTK_WINDOW(native_->window.get()) : nullptr;
}
// A closed window answers 1, so event code can use the result without a check of its own.
int GtkWindowImpl::gtk_scale() const {
  return native_ ? gtk_widget_get_scale_factor(native_->window.get()) : 1;
}

// Views may die before their window. Expired entries are dropped on each addition, or the list
// would grow with every view opened and closed.
void GtkWindowImpl::adopt_view(const std::shared_ptr<GtkWebviewImpl>& view) {
  if (!native_) return;
  std::erase_if(native_->views, [](auto& v) { return v.expired(); });
  native_->views.push_back(view);
}

void GtkWindowImpl::emit(WindowEvent::Kind kind) {
  auto size = inner_size_impl();
  WindowEvent event{kind, size.value_or(PhysicalSize{}), static_cast<double>(gtk_scale())};
  backend_.core().window_event(*this, event);
}

// Builds its event here instead of calling `emit`, since `close_prevented` must be read back once
// the core has handled it. TRUE stops GTK's default handling, so the window stays.
gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto self = static_cast<Native*>(data)->owner.lock();
  if (!self) return FALSE;
  auto size = self->inner_size_impl();
  WindowEvent event{WindowEvent::Kind::CloseRequested, size.value_or(PhysicalSize{}),
                    static_cast<double>(self->gtk_scale())};
  self->backend_.core().window_event(*self, event);
  // Not prevented: GTK destroys the window, and `on_destroy` cleans up.
  return event.close_prevented ? TRUE : FALSE;
}

void GtkWindowImpl::on_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
  auto* n = static_cast<Native*>(data);
  auto self = n->owner.lock();
  if (!self) return;
  GtkAllocation a;
  gtk_widget_get_allocation(n->overlay, &a);
  // GTK may allocate again without a change of size; only a real change goes further.
  if (a.width == n->width && a.height == n->height) return;
  n->width = a.width;
  n->height = a.height;
  // Reported after the allocation, so that handlers may move views freely.
  std::weak_ptr<GtkWindowImpl> weak = self;
  // The window may be closed or freed before the job runs, hence the weak pointer and the `open()`
  // check. `emit` reads the size only then, so 800x600 followed at once by 900x600 can give two
  // events that both say 900x600.
  self->backend_.post([weak] {
    if (auto window = weak.lock(); window && window->open())
      window->emit(WindowEvent::Kind::Resized);
  });
}

void GtkWindowImpl::on_scale(GObject*, GParamSpec*, gpointer data) {
  if (auto self = static_cast<Native*>(data)->owner.lock())
    self->emit(WindowEvent::Kind::ScaleFactorChanged);
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
  if (auto self = static_cast<Native*>(data)->owner.lock()) self->teardown();
}

// Moving `native_` out first makes `open()` false, so code called back while the views close
// already sees a closed window. The local pointer keeps the block alive until the views are done.
void GtkWindowImpl::teardown() {
  auto native = std::move(native_);
  native->signals.clear();
  for (auto& v : native->views)
    if (auto view = v.lock()) view->window_gone();
  // GTK is destroying the window already; only our reference is left to drop.
  native->window.reset();
  native.reset();
  // Posted, so the backend hears of it after this destroy signal has been handled. The job
  // captures the backend and not the window, which may be gone by then.
  backend_.post([&backend = backend_] { backend.window_closed(); });
}

// Guards the requests below. The error converts to Status and to each Result type, so one macro
// serves both kinds of method.
#define NEED_OPEN() \
  if (!native_) return err(kWindowClosed)

Status GtkWindowImpl::show_impl() {
  NEED_OPEN();
  gtk_widget_show(native_->window.get());
  return ok();
}

Status GtkWindowImpl::hide_impl() {
  NEED_OPEN();
  gtk_widget_hide(native_->window.get());
  return ok();
}

Status GtkWindowImpl::unminimize_impl() {
  NEED_OPEN();
  gtk_window_deiconify(gtk_window());
  return ok();
}

Status GtkWindowImpl::minimize_impl() {
  NEED_OPEN();
  gtk_window_iconify(gtk_window());
  return ok();
}

Status GtkWindowImpl::focus_impl() {
  NEED_OPEN();
  gtk_window_present(gtk_window());
  return ok();
}

Status GtkWindowImpl::title_impl(const std::string& title) {
  NEED_OPEN();
  gtk_window_set_title(gtk_window(), title.c_str());
  return ok();
}

Status GtkWindowImpl::theme_impl(Theme theme) {
  NEED_OPEN();
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return err("no GTK settings");
  // Read once, before the first write; a later read would return what an earlier call had set. If
  // the session preferred dark, Light writes FALSE and a later switch to the system theme writes
  // TRUE again.
  if (!g_system_prefers_dark) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    g_system_prefers_dark = dark;
  }
  gboolean dark = theme == Theme::Dark    ? TRUE
                  : theme == Theme::Light ? FALSE
                                          : *g_system_prefers_dark;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  return ok();
}

Status GtkWindowImpl::fullscreen_impl(bool on) {
  NEED_OPEN();
  if (on)
    gtk_window_fullscreen(gtk_window());
  else
    gtk_window_unfullscreen(gtk_window());
  return ok();
}

// The launcher badge of the desktop entry, as docks that speak the Unity
// launcher protocol show it.
Status GtkWindowImpl::badge_impl(std::optional<int64_t> count) {
  NEED_OPEN();
  GError* raw = nullptr;
  auto bus = gobj_ptr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  gerror_ptr error(raw);
  if (!bus) return err(std::string("no session bus: ") + (error ? error->message : "unknown"));
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // No count is sent as 0 with `count-visible` false, while a count of 0 is sent as 0 with it
  // true, so the two stay distinct.
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  std::string app_uri = "application://" + backend_.core().context().identifier + ".desktop";
  // GLib wants the error pointer to be null on entry.
  raw = nullptr;
  // With no destination name the signal is broadcast on the session bus. Success means it was
  // sent, not that a dock displayed it.
  gboolean sent = g_dbus_connection_emit_signal(
      bus.get(), nullptr, "/com/canonical/unity/launcherentry/corvane",
      "com.canonical.Unity.LauncherEntry", "Update",
      g_variant_new("(sa{sv})", app_uri.c_str(), &props), &raw);
  error.reset(raw);
  if (!sent) return err(std::string("badge: ") + (error ? error->message : "not sent"));
  return ok();
}

Status GtkWindowImpl::overlay_impl(std::optional<Image> icon) {
  NEED_OPEN();
  GtkWindow* w = gtk_window();
  if (!icon) {
    gtk_window_set_icon(w, native_->icon.get());
    return ok();
  }
  // Starts from the plain default icon each time, not from the icon on show, so a new overlay
  // replaces the previous one instead of stacking on it.
  auto composed = compose_overlay(default_icon_, *icon);
  if (!composed) return err("the overlay icon is not a valid image");
  auto pixbuf = pixbuf_from(*composed);
  if (!pixbuf) return err("the overlay icon is not a valid image");
  gtk_window_set_icon(w, pixbuf.get());
  return ok();
}

Result<double> GtkWindowImpl::scale_factor_impl() {
  NEED_OPEN();
  return static_cast<double>(gtk_scale());
}

Result<PhysicalSize> GtkWindowImpl::inner_size_impl() {
  NEED_OPEN();
  int w = 0, h = 0;
  // An unrealized overlay has no useful allocation yet, so the window's own size is used. Both are
  // in logical pixels: 800x600 at scale 2 gives 1600x1200.
  if (gtk_widget_get_realized(native_->overlay)) {
    GtkAllocation a;
    gtk_widget_get_allocation(native_->overlay, &a);
    w = a.width;
    h = a.height;
  } else {
    gtk_window_get_size(gtk_window(), &w, &h);
  }
  int s = gtk_scale();
  return PhysicalSize{static_cast<uint32_t>(std::max(w, 0) * s),
                      static_cast<uint32_t>(std::max(h, 0) * s)};
}

Result<bool> GtkWindowImpl::visible_impl() {
  NEED_OPEN();
  return gtk_widget_get_visible(native_->window.get()) != FALSE;
}

Result<std::string> GtkWindowImpl::class_impl() {
  NEED_OPEN();
  // GTK names every window's class after the program.
  const char* name = gdk_get_program_class();
  return std::string(name ? name : "");
}

Result<std::string> GtkWindowImpl::title_value_impl() {
  NEED_OPEN();
  const char* title = gtk_window_get_title(gtk_window());
  return std::string(title ? title : "");
}

// The label is checked against the views the core knows, not just those of this window. The view
// joins the layer, the view list and the core only after `build` succeeds, so a failed one is
// simply dropped.
Result<std::shared_ptr<Webview>> GtkWindowImpl::add_child_impl(WebviewOptions options) {
  NEED_OPEN();
  AppCore& core = backend_.core();
  if (options.label.empty()) return err("a web view needs a label");
  if (core.webview(options.label))
    return err("a webview with label `" + options.label + "` already exists");
  auto view = std::make_shared<GtkWebviewImpl>(backend_, label(), std::move(options), false);
  const Context& context = core.context();
  if (auto built = view->build(view, context.page_scripts, context.dev_url.has_value()); !built)
    return err(built.error());
  gtk_fixed_put(GTK_FIXED(native_->layer), view->widget(), 0, 0);
  adopt_view(view);
  core.add_view(view);
  // Places and shows it at its configured bounds.
  (void)view->show();
  return std::shared_ptr<Webview>(view);
}

#undef NEED_OPEN

}  // namespace fw::gtk
