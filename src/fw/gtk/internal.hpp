#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fw/app.hpp"
#include "fw/backend.hpp"
#include "fw/gtk/gobj.hpp"

namespace fw::gtk {

class GtkWindowImpl;
class GtkWebviewImpl;

// The script world of the bridge and the name of its message handler.
inline constexpr const char* kBridgeWorld = "corvane-bridge";
inline constexpr const char* kBridgeHandler = "corvane";

// The bridge script of the isolated world (bridge.js).
std::string_view bridge_world_script();

class GtkBackend final : public fw::Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  bool on_loop_thread() const override;
  bool post(std::function<void()> job) override;
  int run(AppCore& core) override;
  void stop(int code) override;
  Result<std::shared_ptr<Window>> create_window(AppCore& core, const WindowConfig& config) override;
  void clear_browsing_data(std::function<void(Status)> done) override;
  Result<std::shared_ptr<Tray>> create_tray(AppCore& core, TrayOptions options) override;
  void show_message_dialog(const MessageDialog& dialog, std::function<void(bool)> answer) override;
  void show_open_dialog(const std::string& window, const OpenDialog& dialog,
                        std::function<void(std::vector<std::string>)> answer) override;

  // Loop thread only, from here on.
  AppCore& core() const { return *core_; }
  WebKitWebContext* web_context() const { return webkit_web_context_get_default(); }
  void register_view(WebKitWebView* widget, const std::shared_ptr<GtkWebviewImpl>& view);
  void unregister_view(WebKitWebView* widget);
  std::shared_ptr<GtkWebviewImpl> view_for(WebKitWebView* widget) const;
  // A window's GTK window was destroyed (closed without being prevented).
  void window_closed();

  // Drops `object` on the loop thread: at once when called there, posted
  // otherwise, and leaked when the loop is gone (nothing runs GTK then).
  template <class T>
  void release_on_loop(std::unique_ptr<T> object) {
    if (!object) return;
    if (on_loop_thread()) return object.reset();
    T* raw = object.release();
    if (!post([raw] { delete raw; })) {
      // The loop has ended; GTK must not be touched from this thread.
    }
  }

 private:
  static gboolean drain(gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_unix_signal(gpointer self);

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool drain_scheduled_ = false;
  bool ended_ = false;
  std::atomic<std::thread::id> loop_thread_{};
  std::atomic<bool> running_{false};

  AppCore* core_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  std::vector<std::weak_ptr<GtkWindowImpl>> windows_;
  std::map<WebKitWebView*, std::weak_ptr<GtkWebviewImpl>> views_;
  std::vector<Signal> signals_;
  std::vector<std::shared_ptr<Tray>> trays_;
};

}  // namespace fw::gtk
