#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw/gtk/internal.hpp"
#include "fw/webview.hpp"

namespace fw::gtk {

// One WebKitWebView with its own WebKitUserContentManager, so that every
// bridge message names its view without doubt. Loop thread only.
class GtkWebviewImpl final : public fw::Webview {
 public:
  GtkWebviewImpl(GtkBackend& backend, std::string window_label, WebviewOptions options,
                 bool is_main);
  ~GtkWebviewImpl() override;

  // Creates the WebKit view and starts loading. `page_scripts` go into
  // views with the bridge. `self` is this view's own pointer.
  Status build(const std::shared_ptr<GtkWebviewImpl>& self,
               const std::vector<std::string>& page_scripts, bool developer_extras);
  GtkWidget* widget() const;
  bool is_main() const { return is_main_; }
  // Called by the window when it goes away.
  void window_gone() { (void)close_impl(); }
  void download_started(WebKitDownload* download);

 protected:
  Status show_impl() override;
  Status hide_impl() override;
  Status focus_impl() override;
  Status position_impl(LogicalPosition p) override;
  Status size_impl(LogicalSize s) override;
  Status navigate_impl(const std::string& url) override;
  Status zoom_impl(double factor) override;
  Status eval_impl(const std::string& script) override;
  Status close_impl() override;
  Result<std::string> url_impl() override;
  Status event_impl(const std::string& event, const std::string& payload_json) override;
  Status menu_impl(std::vector<MenuItem> items, LogicalPosition at, MenuAnswer chosen) override;

 private:
  struct Native;
  struct Download;
  struct Menu;
  friend struct Callbacks;

  void place();
  void on_committed();
  void hand_token();
  void on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void finish_menu(unsigned serial);
  void drag_event(DragDropEvent::Kind kind, std::vector<std::filesystem::path> paths, double x,
                  double y);

  GtkBackend& backend_;
  WebviewOptions options_;
  bool is_main_;
  std::unique_ptr<Native> native_;
};

}  // namespace fw::gtk
