#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fw/app.hpp"
#include "fw/backend.hpp"
#include "fw/headless/dialogs.hpp"
#include "fw/headless/notification_bus.hpp"

namespace fw::headless {

// What a headless view holds; tests read copies of it.
struct ViewSnapshot {
  std::string label;
  std::string window;
  std::string url;
  LogicalPosition position;
  LogicalSize size;
  bool visible = true;
  bool closed = false;
  double zoom = 1;
  int focus_count = 0;
  bool bridge = true;
  bool native_drag_drop = true;
  std::vector<std::string> init_scripts;
  std::vector<std::string> evaluated;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::pair<std::string, std::string>> event_texts;  // as the page receives them
  std::vector<std::string> navigations;  // addresses asked through navigate()
};

struct WindowSnapshot {
  std::string label;
  PhysicalSize inner_size;
  double scale_factor = 1;
  bool visible = false;
  bool minimized = false;
  int focus_count = 0;
  std::string title;
  Theme theme = Theme::System;
  bool fullscreen = false;
  std::optional<int64_t> badge;
  std::optional<Image> overlay;
  std::string window_class;
};

struct TraySnapshot {
  std::string id;
  std::string title;
  std::optional<Image> icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
};

class HeadlessWindow;
class HeadlessWebview;
class HeadlessTray;

// In-memory backend with a real loop thread (whichever thread calls `run`).
// The drivers below may be called from any thread; they post to the loop and
// wait until it has handled them.
class Backend : public fw::Backend {
 public:
  Backend();
  ~Backend() override;

  bool on_loop_thread() const override;
  bool post(std::function<void()> job) override;
  int run(AppCore& core) override;
  void stop(int code) override;
  Result<std::shared_ptr<Window>> create_window(AppCore& core, const WindowConfig& config) override;
  void clear_browsing_data(std::function<void(Status)> done) override;
  // From now on each clearing fails with `error` (none: succeeds again).
  void fail_clearing(std::optional<std::string> error);
  Result<std::shared_ptr<Tray>> create_tray(AppCore& core, TrayOptions options) override;
  void show_message_dialog(const MessageDialog& dialog, std::function<void(bool)> answer) override {
    dialogs_.present(dialog, std::move(answer));
  }
  void show_open_dialog(const std::string& window, const OpenDialog& dialog,
                        std::function<void(std::vector<std::string>)> answer) override {
    dialogs_.present_open(window, dialog, std::move(answer));
  }
  std::shared_ptr<corvane::os::NotificationBus> notification_bus() override {
    return notifications_;
  }

  // --- drivers for tests ---
  // The message and file-open dialogs shown, and answering them.
  ScriptedDialogs& dialogs() { return dialogs_; }
  // Blocks until the loop has run its first event (setup included).
  void wait_ready();
  // Runs `job` on the loop and waits for it.
  void sync(std::function<void()> job = [] {});
  // A page call from the document of `label`. `url` overrides the view's
  // committed address (a page of another origin in that view).
  std::future<Result<nlohmann::json>> invoke(const std::string& label, const std::string& command,
                                             nlohmann::json args = nlohmann::json::object(),
                                             std::optional<std::string> url = std::nullopt);
  // The same, answering the JSON text exactly as the page would receive it.
  std::future<Result<std::string>> invoke_text(const std::string& label, const std::string& command,
                                               nlohmann::json args = nlohmann::json::object(),
                                               std::optional<std::string> url = std::nullopt);
  // Subscribes the page of `label` to `event`, like the page-side listen().
  void listen(const std::string& label, const std::string& event);
  // A top-frame navigation started by the page; false when the handler
  // refused it (the address is then unchanged).
  bool navigate(const std::string& label, const std::string& url);
  // A navigation of a sub-frame of the page in `label`: asks the handler
  // only; the view's address never changes.
  bool navigate_subframe(const std::string& label, const std::string& url);
  // The user closes the window; answers whether the close was prevented.
  bool close_requested(const std::string& window);
  void resize(const std::string& window, PhysicalSize size);
  void set_scale_factor(const std::string& window, double scale);
  // The system asks the application to exit (no code).
  void request_exit();
  // A download from the page of `label`: runs the handler's Requested and,
  // when allowed, Finished with `success`. Answers the final destination.
  std::optional<std::filesystem::path> download(const std::string& label, const std::string& url,
                                                std::filesystem::path proposed, bool success);
  void drag_drop(const std::string& label, const DragDropEvent& event);
  // The pointer over the tray icon `id`, and a choice of its menu's item.
  void tray_icon_event(const std::string& id, const TrayIconEvent& event);
  void tray_menu_item(const std::string& id, const std::string& item);
  // Whether the desktop has a tray host; true unless told otherwise, for
  // trays made before and after.
  void set_tray_host(bool available);
  // Answers the next popup menu of `label` with `id` (none: dismissed).
  void answer_menu(const std::string& label, std::optional<std::string> id);
  std::vector<std::vector<MenuItem>> menus(const std::string& label);

  // From now on every request to the window and the view labelled `label`
  // answers `error` and changes nothing (adding a child view included); none
  // ends that.
  void fail_requests(const std::string& label, std::optional<std::string> error);

  std::optional<ViewSnapshot> view(const std::string& label);
  std::optional<WindowSnapshot> window(const std::string& window);
  std::optional<TraySnapshot> tray(const std::string& id);
  int clear_count() const;
  // The notification server that the application talks to.
  NotificationBus& notifications() { return *notifications_; }
  // Labels in the order they were created, closed ones included.
  std::vector<std::string> view_history();

 private:
  friend class HeadlessWindow;
  friend class HeadlessWebview;
  friend class HeadlessTray;

  std::shared_ptr<HeadlessWebview> find_view(const std::string& label);
  std::shared_ptr<HeadlessWindow> find_window(const std::string& label);
  std::optional<std::string> failure(const std::string& label) const;  // loop thread
  Result<std::shared_ptr<Webview>> make_view(const std::string& window, WebviewOptions options,
                                             bool register_view);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<int> queued_{0};
  std::thread::id loop_thread_;
  bool running_ = false;
  bool ended_ = false;
  bool ready_ = false;
  std::optional<int> stop_code_;
  AppCore* core_ = nullptr;

  // Loop-thread data (also read by drivers under mutex_ via snapshots).
  std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
  std::vector<std::shared_ptr<HeadlessWebview>> views_;
  std::vector<std::shared_ptr<HeadlessTray>> trays_;
  bool tray_host_ = true;
  int clear_count_ = 0;
  std::shared_ptr<NotificationBus> notifications_ = std::make_shared<NotificationBus>();
  std::optional<std::string> clear_error_;
  std::map<std::string, std::string> failing_;
  ScriptedDialogs dialogs_;
};

}  // namespace fw::headless
