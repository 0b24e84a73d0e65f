#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "fw/loop.hpp"
#include "fw/result.hpp"
#include "fw/types.hpp"
#include "fw/webview.hpp"

namespace fw {

// A top-level window. Same threading rules as `Webview`: requests run at once
// on the loop thread, are posted from elsewhere, and only value-answering ones
// wait.
class Window : public std::enable_shared_from_this<Window> {
 public:
  Window(Loop& loop, std::string label) : loop_(loop), label_(std::move(label)) {}
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }

  Status show() {
    return post([](Window& w) { return w.show_impl(); });
  }
  Status hide() {
    return post([](Window& w) { return w.hide_impl(); });
  }
  Status unminimize() {
    return post([](Window& w) { return w.unminimize_impl(); });
  }
  Status minimize() {
    return post([](Window& w) { return w.minimize_impl(); });
  }
  Status set_focus() {
    return post([](Window& w) { return w.focus_impl(); });
  }
  Status set_title(std::string title) {
    return post([title = std::move(title)](Window& w) { return w.title_impl(title); });
  }
  Status set_theme(Theme theme) {
    return post([theme](Window& w) { return w.theme_impl(theme); });
  }
  Status set_fullscreen(bool on) {
    return post([on](Window& w) { return w.fullscreen_impl(on); });
  }
  // None clears the badge.
  Status set_badge_count(std::optional<int64_t> count) {
    return post([count](Window& w) { return w.badge_impl(count); });
  }
  // None restores the plain window icon.
  Status set_overlay_icon(std::optional<Image> icon) {
    return post(
        [icon = std::move(icon)](Window& w) mutable { return w.overlay_impl(std::move(icon)); });
  }

  Result<double> scale_factor() {
    return wait<double>([](Window& w) { return w.scale_factor_impl(); });
  }
  // The client area in physical pixels.
  Result<PhysicalSize> inner_size() {
    return wait<PhysicalSize>([](Window& w) { return w.inner_size_impl(); });
  }
  Result<bool> is_visible() {
    return wait<bool>([](Window& w) { return w.visible_impl(); });
  }
  Result<std::string> title() {
    return wait<std::string>([](Window& w) { return w.title_value_impl(); });
  }
  // The class that the desktop groups the window's buttons and launcher
  // entries by (X11 WM_CLASS class).
  Result<std::string> window_class() {
    return wait<std::string>([](Window& w) { return w.class_impl(); });
  }

  // Creates a child view placed in logical pixels from the top-left of the
  // client area; it joins the application's view table. Waits off the loop.
  Result<std::shared_ptr<Webview>> add_child(WebviewOptions options) {
    auto opts = std::make_shared<WebviewOptions>(std::move(options));
    return wait<std::shared_ptr<Webview>>(
        [opts](Window& w) { return w.add_child_impl(std::move(*opts)); });
  }

 protected:
  virtual Status show_impl() = 0;
  virtual Status hide_impl() = 0;
  virtual Status unminimize_impl() = 0;
  virtual Status minimize_impl() = 0;
  virtual Status focus_impl() = 0;
  virtual Status title_impl(const std::string& title) = 0;
  virtual Status theme_impl(Theme theme) = 0;
  virtual Status fullscreen_impl(bool on) = 0;
  virtual Status badge_impl(std::optional<int64_t> count) = 0;
  virtual Status overlay_impl(std::optional<Image> icon) = 0;
  virtual Result<double> scale_factor_impl() = 0;
  virtual Result<PhysicalSize> inner_size_impl() = 0;
  virtual Result<bool> visible_impl() = 0;
  virtual Result<std::string> title_value_impl() = 0;
  virtual Result<std::string> class_impl() = 0;
  virtual Result<std::shared_ptr<Webview>> add_child_impl(WebviewOptions options) = 0;

 private:
  template <class F>
  Status post(F request) {
    return loop_.run_or_post([self = shared_from_this(), request = std::move(request)]() mutable {
      return request(*self);
    });
  }
  template <class T, class F>
  Result<T> wait(F request) {
    return loop_.run_or_wait<T>(
        [self = shared_from_this(), request = std::move(request)]() mutable {
          return request(*self);
        });
  }

  Loop& loop_;
  std::string label_;
};

}  // namespace fw
