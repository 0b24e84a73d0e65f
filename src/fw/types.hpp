#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw {

class Webview;

// Device-independent pixels, from the top-left of a window's client area.
struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

enum class Theme { Light, Dark, System };

// Straight RGBA, rows from the top, 4 bytes a pixel.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// A download that a page starts. On `Requested` the handler may replace
// `destination`; answering false cancels the download. On `Finished`, `path`
// is the final file (when known) and `success` tells whether it completed.
struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  std::string url;
  std::filesystem::path destination;
  std::optional<std::filesystem::path> path;
  bool success = false;
};
using DownloadHandler = std::function<bool(Webview&, DownloadEvent&)>;

// Native file drag and drop over a view; positions are logical, relative to
// the view.
struct DragDropEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind = Kind::Enter;
  std::vector<std::filesystem::path> paths;
  LogicalPosition position;
};
using DragDropHandler = std::function<void(Webview&, const DragDropEvent&)>;

// Called before each top-frame navigation (redirects and new-window requests
// too); false cancels it. Runs on the loop thread. The desktop backend asks it
// about sub-frame navigations as well: WebKitGTK's navigation decision does
// not say which frame navigates.
using NavigationHandler = std::function<bool(std::string_view url)>;

struct WebviewOptions {
  std::string label;
  std::string url;
  // Run in the top frame of every document, before the page's own scripts.
  std::vector<std::string> init_scripts;
  NavigationHandler on_navigation;
  // Called on the loop thread when the view's own (top-frame) load of `url`
  // ended because `on_navigation` refused it; a sub-frame's refused
  // navigation never calls it.
  std::function<void(std::string_view url)> on_top_frame_refused;
  DownloadHandler on_download;
  bool native_drag_drop = true;
  DragDropHandler on_drag_drop;
  LogicalPosition position;
  LogicalSize size;
  // The page-side interface (`window.__CORVANE_IPC__`). Off for views that
  // must not reach the program at all, such as the sign-in view.
  bool bridge = true;
};

// One entry of a native popup menu.
struct MenuItem {
  enum class Kind { Plain, Check, Separator };
  Kind kind = Kind::Plain;
  std::string id;
  std::string label;
  bool checked = false;
  bool enabled = true;
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  std::optional<int> code;  // ExitRequested only
  bool exit_prevented = false;
  void prevent_exit() { exit_prevented = true; }
};

struct WindowEvent {
  enum class Kind { CloseRequested, Resized, ScaleFactorChanged };
  Kind kind = Kind::Resized;
  PhysicalSize size;
  double scale_factor = 1;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

}  // namespace fw

namespace fw {

// A message dialog with two buttons of its own, shown without a parent
// window. Its texts are shown as they are: never read as markup.
struct MessageDialog {
  enum class Kind { Info, Warning };
  Kind kind = Kind::Info;
  std::string title;
  std::string text;
  std::string accept_label;   // the first button
  std::string decline_label;  // the second one
};

// A file-open dialog as a page asked for it. With `directory` it picks
// folders, and the filters are not used.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" admits every file
};

struct OpenDialog {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;  // absolute: a folder to show, or a file to select
};

}  // namespace fw
