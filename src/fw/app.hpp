#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fw/acl.hpp"
#include "fw/backend.hpp"
#include "fw/context.hpp"
#include "fw/invoke.hpp"
#include "fw/paths.hpp"
#include "fw/plugin.hpp"
#include "fw/result.hpp"
#include "fw/runtime.hpp"
#include "fw/state.hpp"
#include "fw/tray.hpp"
#include "fw/types.hpp"
#include "fw/webview.hpp"
#include "fw/window.hpp"

namespace fw {

class App;

using SetupHook = std::function<Status(const App&)>;
using WindowEventHandler = std::function<void(const App&, Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(const App&, RunEvent&)>;

// The one application. Reached through `App` handles; backends talk to it
// through the members marked "backend".
class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(Context context, std::unique_ptr<Backend> backend, std::vector<std::string> args);

  const Context& context() const { return context_; }
  Backend& backend() const { return *backend_; }
  StateRegistry& state() { return state_; }
  const Paths& paths() const { return paths_; }
  Acl& acl() { return acl_; }
  const std::vector<std::string>& args() const { return args_; }
  App handle();

  // Table of windows and views, in creation order. Any thread.
  std::shared_ptr<Window> window(std::string_view label) const;
  std::shared_ptr<Webview> webview(std::string_view label) const;
  std::vector<std::shared_ptr<Webview>> webviews() const;
  std::shared_ptr<Tray> tray(std::string_view id) const;

  // Events to pages whose views listen for them. Any thread: the listeners
  // are looked up on the loop thread (posted from elsewhere, not waited for).
  void emit(std::optional<std::string_view> label, std::string_view event,
            const std::string& payload_json);

  // backend: registration.
  void add_window(std::shared_ptr<Window> window);
  void add_view(std::shared_ptr<Webview> view);
  void remove_view(std::string_view label);
  void add_tray(std::shared_ptr<Tray> tray);
  // backend: a new document committed in the view (its listeners are gone).
  void document_committed(std::string_view label);

  // backend, loop thread: the loop's first event, page calls, window events,
  // exit requests (`code` none: asked by the system or the user) and the exit.
  void ready();
  void invoke(InvokeRequest request, Resolver resolver);
  void window_event(Window& window, WindowEvent& event);
  void exit_requested(std::optional<int> code);
  void exiting();
  // Set once the loop has been told to end (an exit request let through):
  // from then on the loop's thread ends the process, after the exit event's
  // handler has returned. Any thread.
  bool exit_started() const { return exit_started_.load(); }

  // Configured by the builder before the loop starts.
  std::vector<std::shared_ptr<Plugin>> plugins;
  InvokeHandler invoke_handler;
  SetupHook setup_hook;
  std::vector<WindowEventHandler> window_handlers;
  RunEventHandler run_handler;
  // What a restart runs once the loop has ended (fw/restart.hpp).
  std::mutex restart_mutex;
  std::function<void()> restart_action;

 private:
  bool core_command(const std::string& command, Invoke& invoke);

  Context context_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::string> args_;
  StateRegistry state_;
  Paths paths_;
  Acl acl_;

  mutable std::mutex table_mutex_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::vector<std::shared_ptr<Webview>> views_;
  std::vector<std::shared_ptr<Tray>> trays_;
  std::atomic<bool> exit_started_{false};
  std::map<std::string, std::set<std::string>, std::less<>> listening_;
  bool ready_done_ = false;
};

// A cheap, copyable handle to the application.
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Managed state: register on the main thread; look up from any thread.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return core_->state().manage(std::move(value));
  }
  // Required look-up: fatal, naming the type, when absent.
  template <class T>
  T& state() const {
    return core_->state().get<T>();
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return core_->state().try_get<T>();
  }

  std::shared_ptr<Window> window(std::string_view label) const { return core_->window(label); }
  std::shared_ptr<Webview> webview(std::string_view label) const { return core_->webview(label); }
  std::vector<std::shared_ptr<Webview>> webviews() const { return core_->webviews(); }
  std::shared_ptr<Tray> tray(std::string_view id) const { return core_->tray(id); }
  // Creates a tray icon; waits for the loop when called elsewhere.
  Result<std::shared_ptr<Tray>> create_tray(TrayOptions options) const;

  // Never fail today; kept fallible for backends that can.
  Status emit_all(std::string_view event, const nlohmann::json& payload) const;
  Status emit_to(std::string_view label, std::string_view event,
                 const nlohmann::json& payload) const;
  // The same with a payload already written as JSON text (a record in its
  // field order).
  Status emit_all_text(std::string_view event, std::string payload_json) const;
  Status emit_to_text(std::string_view label, std::string_view event,
                      std::string payload_json) const;

  Loop& loop() const { return core_->backend(); }
  bool on_loop_thread() const { return core_->backend().on_loop_thread(); }
  // Asks the loop to exit with `code`; an error when the loop is gone.
  Status exit(int code) const;
  // Clears the browsing data that all views share. Off the loop thread it
  // waits until the clearing has finished and answers its outcome; on the
  // loop thread it only starts it.
  Status clear_browsing_data() const;

  Runtime& runtime() const { return Runtime::global(); }
  // The desktop's notification server (the backend's). Any thread.
  std::shared_ptr<corvane::os::NotificationBus> notification_bus() const {
    return core_->backend().notification_bus();
  }
  const Paths& paths() const { return core_->paths(); }
  const Context& context() const { return core_->context(); }
  const std::vector<std::string>& args() const { return core_->args(); }
  Status add_capability(std::string_view json_text) const {
    return core_->acl().add_capability(json_text);
  }

  template <class P>
  std::shared_ptr<P> plugin() const {
    for (auto& p : core_->plugins)
      if (auto typed = std::dynamic_pointer_cast<P>(p)) return typed;
    return nullptr;
  }

  AppCore& core() const { return *core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

// Collects plug-ins, state and hooks, then builds the application.
class Builder {
 public:
  Builder& plugin(std::shared_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    auto v = std::move(value);
    states_.push_back([v](const App& app) { app.manage(v); });
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);

  // `args`: the command line, the program path first.
  Result<App> build(Context context, std::unique_ptr<Backend> backend,
                    std::vector<std::string> args);

 private:
  std::vector<std::shared_ptr<Plugin>> plugins_;
  std::vector<std::function<void(const App&)>> states_;
  InvokeHandler invoke_;
  SetupHook setup_;
  std::vector<WindowEventHandler> window_handlers_;
};

// Runs the loop on the calling thread until it exits; answers the exit code.
int run(const App& app, RunEventHandler on_run_event);

// The process's command line from /proc/self/cmdline, the program path first.
std::vector<std::string> process_args();

}  // namespace fw
