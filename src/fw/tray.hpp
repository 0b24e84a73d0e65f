#pragma once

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

class App;
class Tray;

// One entry of the tray's menu.
struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

// What the pointer did over the tray icon. Desktops that speak the
// StatusNotifierItem protocol report activations only, as a left click
// released.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

// Handlers run on the loop thread with the application's handle.
using TrayMenuHandler = std::function<void(const App&, const std::string& item_id)>;
using TrayIconHandler = std::function<void(const App&, Tray&, const TrayIconEvent&)>;

struct TrayOptions {
  std::string id;
  std::string title;  // the program's name, for hosts that show one
  std::optional<Image> icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  // False: the menu opens on the right button only, a left click is an event.
  bool menu_on_left_click = false;
  TrayMenuHandler on_menu;
  TrayIconHandler on_icon_event;
};

// The notification-area icon. Same threading rules as `Window`: requests run
// at once on the loop thread, are posted from elsewhere, and only
// value-answering ones wait.
class Tray : public std::enable_shared_from_this<Tray> {
 public:
  Tray(Loop& loop, std::string id) : loop_(loop), id_(std::move(id)) {}
  virtual ~Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  const std::string& id() const { return id_; }

  // Any thread; the caller does not wait.
  Status set_tooltip(std::string text) {
    return post([text = std::move(text)](Tray& t) { return t.tooltip_impl(text); });
  }
  Status set_icon(std::optional<Image> icon) {
    return post([icon = std::move(icon)](Tray& t) mutable { return t.icon_impl(std::move(icon)); });
  }
  Result<std::string> tooltip() {
    return loop_.run_or_wait<std::string>(
        [self = shared_from_this()] { return self->tooltip_value_impl(); });
  }

  // Whether the desktop shows tray icons at all (a tray host is known to be
  // there). Any thread, no waiting; may change at any time.
  bool host_available() const { return host_available_.load(); }

 protected:
  virtual Status tooltip_impl(const std::string& text) = 0;
  virtual Status icon_impl(std::optional<Image> icon) = 0;
  virtual Result<std::string> tooltip_value_impl() = 0;

  std::atomic<bool> host_available_{false};

 private:
  template <class F>
  Status post(F request) {
    return loop_.run_or_post([self = shared_from_this(), request = std::move(request)]() mutable {
      return request(*self);
    });
  }

  Loop& loop_;
  std::string id_;
};

}  // namespace fw
