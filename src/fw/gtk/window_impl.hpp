#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "fw/gtk/internal.hpp"
#include "fw/window.hpp"

namespace fw::gtk {

// One GtkWindow: a GtkOverlay whose main child is the window's main view and
// whose overlay is a GtkFixed layer holding the child views, placed in
// logical pixels from the top-left of the client area. Loop thread only.
class GtkWindowImpl final : public fw::Window {
 public:
  GtkWindowImpl(GtkBackend& backend, const WindowConfig& config, std::optional<Image> icon);
  ~GtkWindowImpl() override;

  // Builds the GTK widgets (hidden). `self` is this window's own pointer.
  void build(const std::shared_ptr<GtkWindowImpl>& self);
  GtkOverlay* overlay() const;
  GtkFixed* layer() const;
  GtkWindow* gtk_window() const;
  bool open() const { return native_ != nullptr; }
  int gtk_scale() const;

  // The views it hosts, for closing them with the window.
  void adopt_view(const std::shared_ptr<GtkWebviewImpl>& view);

 protected:
  Status show_impl() override;
  Status hide_impl() override;
  Status unminimize_impl() override;
  Status minimize_impl() override;
  Status focus_impl() override;
  Status title_impl(const std::string& title) override;
  Status theme_impl(Theme theme) override;
  Status fullscreen_impl(bool on) override;
  Status badge_impl(std::optional<int64_t> count) override;
  Status overlay_impl(std::optional<Image> icon) override;
  Result<double> scale_factor_impl() override;
  Result<PhysicalSize> inner_size_impl() override;
  Result<bool> visible_impl() override;
  Result<std::string> title_value_impl() override;
  Result<std::string> class_impl() override;
  Result<std::shared_ptr<Webview>> add_child_impl(WebviewOptions options) override;

 private:
  struct Native;
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer native);
  static void on_allocate(GtkWidget*, GdkRectangle*, gpointer native);
  static void on_scale(GObject*, GParamSpec*, gpointer native);
  static void on_destroy(GtkWidget*, gpointer native);
  void emit(WindowEvent::Kind kind);
  void teardown();

  GtkBackend& backend_;
  WindowConfig config_;
  std::optional<Image> default_icon_;
  std::unique_ptr<Native> native_;
};

}  // namespace fw::gtk
