#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw/loop.hpp"
#include "fw/result.hpp"
#include "fw/types.hpp"

namespace fw {

// A web view. The public requests may be made from any thread: on the loop
// thread they run at once, elsewhere they are posted, and only requests that
// answer a value wait. Backends implement the `*_impl` members, which always
// run on the loop thread. Views are always held by shared pointers; a posted
// request keeps its view alive, so a backend must release native resources on
// the loop thread even when the last reference drops elsewhere.
class Webview : public std::enable_shared_from_this<Webview> {
 public:
  Webview(Loop& loop, std::string label, std::string window_label)
      : loop_(loop), label_(std::move(label)), window_label_(std::move(window_label)) {}
  virtual ~Webview() = default;
  Webview(const Webview&) = delete;
  Webview& operator=(const Webview&) = delete;

  const std::string& label() const { return label_; }
  const std::string& window_label() const { return window_label_; }

  Status show() {
    return post([this] { return show_impl(); });
  }
  Status hide() {
    return post([this] { return hide_impl(); });
  }
  Status set_focus() {
    return post([this] { return focus_impl(); });
  }
  Status set_position(LogicalPosition p) {
    return post([this, p] { return position_impl(p); });
  }
  Status set_size(LogicalSize s) {
    return post([this, s] { return size_impl(s); });
  }
  Status navigate(std::string url) {
    return post([this, url = std::move(url)] { return navigate_impl(url); });
  }
  Status set_zoom(double factor) {
    return post([this, factor] { return zoom_impl(factor); });
  }
  Status eval(std::string script) {
    return post([this, script = std::move(script)] { return eval_impl(script); });
  }
  // Closes the view and removes it from the application's table.
  Status close() {
    return post([this] { return close_impl(); });
  }
  // The committed address of the view's document.
  Result<std::string> url() {
    return loop_.run_or_wait<std::string>([self = shared_from_this()]() -> Result<std::string> {
      if (self->closed_) return err(kClosed);
      return self->url_impl();
    });
  }

  // Delivers an event to the page's listeners (already filtered by the
  // application's subscriptions); the payload is JSON text.
  Status deliver_event(std::string event, std::string payload_json) {
    return post([this, event = std::move(event), payload = std::move(payload_json)] {
      return event_impl(event, payload);
    });
  }

  // Shows a native popup menu at a logical point of the view; `chosen` gets
  // the chosen id or none, on the loop thread.
  using MenuAnswer = std::function<void(std::optional<std::string>)>;
  Status popup_menu(std::vector<MenuItem> items, LogicalPosition at, MenuAnswer chosen) {
    return post([this, items = std::move(items), at, chosen = std::move(chosen)]() mutable {
      return menu_impl(std::move(items), at, std::move(chosen));
    });
  }

  bool closed() const { return closed_; }

 protected:
  virtual Status show_impl() = 0;
  virtual Status hide_impl() = 0;
  virtual Status focus_impl() = 0;
  virtual Status position_impl(LogicalPosition p) = 0;
  virtual Status size_impl(LogicalSize s) = 0;
  virtual Status navigate_impl(const std::string& url) = 0;
  virtual Status zoom_impl(double factor) = 0;
  virtual Status eval_impl(const std::string& script) = 0;
  virtual Status close_impl() = 0;
  virtual Result<std::string> url_impl() = 0;
  virtual Status event_impl(const std::string& event, const std::string& payload_json) = 0;
  virtual Status menu_impl(std::vector<MenuItem> items, LogicalPosition at, MenuAnswer chosen) = 0;

  // Set by the backend once the view is gone; later requests fail.
  std::atomic<bool> closed_{false};
  static constexpr const char* kClosed = "the web view is closed";

 private:
  // Views are owned by the application's table until they close; a posted
  // request of a closed view answers the closed error.
  template <class F>
  Status post(F request) {
    return loop_.run_or_post(
        [self = shared_from_this(), request = std::move(request)]() mutable -> Status {
          if (self->closed_) return err(kClosed);
          return request();
        });
  }

  Loop& loop_;
  std::string label_;
  std::string window_label_;
};

}  // namespace fw
