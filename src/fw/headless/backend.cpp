/*
 * Stands in for a real window system by keeping windows, web views and trays as plain snapshots in
 * memory. `run` executes posted jobs on one loop thread, where the app core also gets its ready
 * and exit calls. Driver methods such as `navigate` or `resize` go through `sync`, which runs
 * their work on that thread and waits for it, so they act as the user or the page would and then
 * read back the result. Requests from the program land in the `_impl` methods, which record them
 * in a snapshot or return an error planted with `fail_requests`. Drivers that reach the core need
 * `run` to have started; `wait_ready` waits for that.
 */
#include "fw/headless/backend.hpp"

#include <algorithm>

namespace fw::headless {

using nlohmann::json;

// All view and window state is touched only on the loop thread; drivers read
// it through `sync`, so no further locking is needed.

class HeadlessWebview final : public Webview {
 public:
  // The base class is initialized before the members, so it reads `options.label` before `options`
  // is moved from. The body then has to use `options_`.
  HeadlessWebview(Backend& backend, std::string window, WebviewOptions options)
      : Webview(backend, options.label, window), options_(std::move(options)), backend_(backend) {
    snap.label = label();
    snap.window = window_label();
    snap.url = options_.url;
    snap.position = options_.position;
    snap.size = options_.size;
    snap.bridge = options_.bridge;
    snap.native_drag_drop = options_.native_drag_drop;
    snap.init_scripts = options_.init_scripts;
  }

  ViewSnapshot snap;
  WebviewOptions options_;
  // Answers still owed to opened menus, oldest first. `menus` keeps the items of each menu ever
  // opened, answered or not.
  std::deque<MenuAnswer> pending_menus;
  std::vector<std::vector<MenuItem>> menus;

  void mark_closed() {
    closed_ = true;
    snap.closed = true;
  }

 protected:
  Status show_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.visible = true;
    return ok();
  }
  Status hide_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.visible = false;
    return ok();
  }
  Status focus_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    ++snap.focus_count;
    return ok();
  }
  Status position_impl(LogicalPosition p) override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.position = p;
    return ok();
  }
  Status size_impl(LogicalSize s) override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.size = s;
    return ok();
  }
  // Each URL asked for is recorded, even one the handler refuses. A refusal still returns ok and
  // shows only in `snap.url` staying as it was, with no commit reported to the core.
  Status navigate_impl(const std::string& url) override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.navigations.push_back(url);
    // Navigations the program starts pass the handler too, as in a browser.
    if (options_.on_navigation && !options_.on_navigation(url)) return ok();
    snap.url = url;
    if (backend_.core_) backend_.core_->document_committed(label());
    return ok();
  }
  Status zoom_impl(double factor) override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.zoom = factor;
    return ok();
  }
  Status eval_impl(const std::string& script) override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.evaluated.push_back(script);
    return ok();
  }
  // The core forgets the view, but the backend's `views_` keeps it, marked closed, so
  // `view_history` can still list it. Planted failures do not apply to closing.
  Status close_impl() override {
    mark_closed();
    if (backend_.core_) backend_.core_->remove_view(label());
    return ok();
  }
  Result<std::string> url_impl() override { return snap.url; }
  // Stored both parsed, for comparing values, and as the exact text, which parsing would not
  // preserve. The payload must be valid JSON, since `json::parse` throws otherwise.
  Status event_impl(const std::string& event, const std::string& payload_json) override {
    snap.events.emplace_back(event, json::parse(payload_json));
    snap.event_texts.emplace_back(event, payload_json);
    return ok();
  }
  // Nothing is displayed. The answer callback waits in the queue until `answer_menu` takes it.
  Status menu_impl(std::vector<MenuItem> items, LogicalPosition, MenuAnswer chosen) override {
    menus.push_back(std::move(items));
    pending_menus.push_back(std::move(chosen));
    return ok();
  }

 private:
  Backend& backend_;
};

// Requests change only the snapshot; the events a real window system would send come from
// `resize`, `set_scale_factor` and `close_requested` on the backend.
class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(Backend& backend, const WindowConfig& config)
      : Window(backend, config.label), backend_(backend) {
    snap.label = config.label;
    // The configured size is cut to whole pixels and not scaled: 800.9 becomes 800.
    snap.inner_size = {static_cast<uint32_t>(config.width), static_cast<uint32_t>(config.height)};
    snap.visible = config.visible;
    snap.title = config.title;
  }

  WindowSnapshot snap;

 protected:
  Status show_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.visible = true;
    return ok();
  }
  Status hide_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.visible = false;
    return ok();
  }
  Status unminimize_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.minimized = false;
    return ok();
  }
  Status minimize_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.minimized = true;
    return ok();
  }
  Status focus_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    ++snap.focus_count;
    return ok();
  }
  Status title_impl(const std::string& title) override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.title = title;
    return ok();
  }
  Status theme_impl(Theme theme) override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.theme = theme;
    return ok();
  }
  Status fullscreen_impl(bool on) override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.fullscreen = on;
    return ok();
  }
  Status badge_impl(std::optional<int64_t> count) override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.badge = count;
    return ok();
  }
  Status overlay_impl(std::optional<Image> icon) override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    snap.overlay = std::move(icon);
    return ok();
  }
  Result<double> scale_factor_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    return snap.scale_factor;
  }
  Result<PhysicalSize> inner_size_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    return snap.inner_size;
  }
  Result<bool> visible_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    return snap.visible;
  }
  Result<std::string> title_value_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    return snap.title;
  }
  Result<std::string> class_impl() override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    return snap.window_class;
  }
  // A planted failure for the window's label stops the child from being made. The child is
  // registered with the core at once.
  Result<std::shared_ptr<Webview>> add_child_impl(WebviewOptions options) override {
    if (auto failure = backend_.failure(label())) return err(*failure);
    return backend_.make_view(label(), std::move(options), true);
  }

 private:
  Backend& backend_;
};

// Unlike windows and views, a tray does not consult the planted failures, so its requests succeed.
class HeadlessTray final : public Tray {
 public:
  HeadlessTray(Backend& backend, TrayOptions options)
      : Tray(backend, options.id), options_(std::move(options)) {
    snap.id = options_.id;
    snap.title = options_.title;
    snap.icon = options_.icon;
    snap.tooltip = options_.tooltip;
    snap.menu = options_.menu;
    snap.menu_on_left_click = options_.menu_on_left_click;
  }

  void set_host(bool available) { host_available_ = available; }

  TraySnapshot snap;
  TrayOptions options_;

 protected:
  Status tooltip_impl(const std::string& text) override {
    snap.tooltip = text;
    return ok();
  }
  Status icon_impl(std::optional<Image> icon) override {
    snap.icon = std::move(icon);
    return ok();
  }
  Result<std::string> tooltip_value_impl() override { return snap.tooltip; }
};

Backend::Backend() = default;
Backend::~Backend() = default;

// The `running_` test matters because `loop_thread_` keeps its old value after the loop ends.
// Without it, the thread that had called `run` would still pass for the loop.
bool Backend::on_loop_thread() const {
  std::lock_guard g(mutex_);
  return running_ && std::this_thread::get_id() == loop_thread_;
}

// Returns false once the loop has ended, and the job is then discarded without running. Callers
// that need the work done must handle that, as `sync` does.
bool Backend::post(std::function<void()> job) {
  {
    std::lock_guard g(mutex_);
    if (ended_) return false;
    jobs_.push_back(std::move(job));
    // Mirrors the queue length, so the spin in `run` can look for work without taking the mutex.
    queued_.fetch_add(1, std::memory_order_release);
  }
  cv_.notify_all();
  return true;
}

// Makes the calling thread the loop and returns the code given to `stop`. Jobs posted before or
// during `core.ready()` wait in the queue until it returns.
int Backend::run(AppCore& core) {
  {
    std::lock_guard g(mutex_);
    loop_thread_ = std::this_thread::get_id();
    running_ = true;
    core_ = &core;
  }
  // `running_` is already set, so a `sync` made from inside this call runs directly instead of
  // waiting for a loop that has not begun. `ready_` follows only afterwards, so `wait_ready`
  // returns when the app's setup is done.
  core.ready();
  {
    std::lock_guard g(mutex_);
    ready_ = true;
  }
  cv_.notify_all();
  for (;;) {
    std::function<void()> job;
    // A short spin before sleeping keeps a call-and-answer exchange from
    // paying two thread wake-ups; tests issue calls back to back.
    for (int i = 0; i < 200 && queued_.load(std::memory_order_acquire) == 0; ++i)
      std::this_thread::yield();
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stop_code_.has_value() || !jobs_.empty(); });
      // A stop comes before queued work: with three jobs waiting, none of them runs.
      if (stop_code_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.fetch_sub(1, std::memory_order_release);
    }
    // Runs without the mutex, because a job may itself call `post` or `stop`, which lock it.
    job();
  }
  // Posting is still accepted during this call, but such jobs end up among the dropped ones.
  core.exiting();
  std::deque<std::function<void()>> dropped;
  int code;
  {
    std::lock_guard g(mutex_);
    ended_ = true;
    running_ = false;
    code = *stop_code_;
    // The jobs are taken out under the lock and destroyed after it is released. Their destructors
    // can run callbacks that post again, which would need the same mutex.
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  dropped.clear();  // answers waiting requests with the loop-gone error
  return code;
}

// Only records the code and wakes the loop; a job in progress finishes first. If called again
// before `run` collects the code, the later one wins.
void Backend::stop(int code) {
  {
    std::lock_guard g(mutex_);
    stop_code_ = code;
  }
  cv_.notify_all();
}

// Shared by main views and children. Without a core, before `run`, the view is neither checked for
// a duplicate label nor registered; it just joins `views_`.
Result<std::shared_ptr<Webview>> Backend::make_view(const std::string& window,
                                                    WebviewOptions options, bool register_view) {
  if (options.label.empty()) return err("a web view needs a label");
  if (core_ && core_->webview(options.label)) {
    return err("a webview with label `" + options.label + "` already exists");
  }
  auto view = std::make_shared<HeadlessWebview>(*this, window, std::move(options));
  views_.push_back(view);
  if (core_ && register_view) core_->add_view(view);
  return std::shared_ptr<Webview>(view);
}

// The window is registered before its main view is made. That view carries the same label as the
// window, so a failure planted for the label affects both.
Result<std::shared_ptr<Window>> Backend::create_window(AppCore& core, const WindowConfig& config) {
  auto window = std::make_shared<HeadlessWindow>(*this, config);
  window->snap.window_class = core.context().product_name;
  windows_[config.label] = window;
  core.add_window(window);
  WebviewOptions main;
  main.label = config.label;
  main.url = core.context().main_url(config);
  main.init_scripts = core.context().page_scripts;
  main.size = {config.width, config.height};
  if (auto made = make_view(config.label, std::move(main), true); !made) return err(made.error());
  return std::shared_ptr<Window>(window);
}

// The attempt is counted even when it is set to fail, and `done` is called before this returns.
// The error is copied out first, so the callback runs without the mutex held.
void Backend::clear_browsing_data(std::function<void(Status)> done) {
  ++clear_count_;
  std::optional<std::string> error;
  {
    std::lock_guard lock(mutex_);
    error = clear_error_;
  }
  done(error ? Status(err(*error)) : ok());
}

// Sets the error directly under the mutex rather than through `sync`, which is why
// `clear_browsing_data` locks to read it. An empty value makes clearing succeed again.
void Backend::fail_clearing(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  clear_error_ = std::move(error);
}

Result<std::shared_ptr<Tray>> Backend::create_tray(AppCore& core, TrayOptions options) {
  if (options.id.empty()) return err("a tray icon needs an id");
  if (core.tray(options.id)) return err("a tray icon with id `" + options.id + "` already exists");
  auto tray = std::make_shared<HeadlessTray>(*this, std::move(options));
  // A new tray takes over the host state last set, so `set_tray_host` may be called before any
  // tray exists.
  tray->set_host(tray_host_);
  trays_.push_back(tray);
  core.add_tray(tray);
  return std::shared_ptr<Tray>(tray);
}

// Also returns when the loop has ended, so a waiter is not left hanging after that.
void Backend::wait_ready() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return ready_ || ended_; });
}

// Runs `job` where view and window state may be touched, and returns when it is done. On the loop
// thread it runs at once, because queueing it and waiting would block the very thread that has to
// run it.
void Backend::sync(std::function<void()> job) {
  if (on_loop_thread()) {
    job();
    return;
  }
  std::promise<void> done;
  std::atomic<bool> finished_flag{false};
  auto finished = done.get_future();
  // The job and flags are captured by reference, which works because this call stays on the stack
  // until the job has finished.
  if (!post([&] {
        job();
        finished_flag.store(true, std::memory_order_release);
        done.set_value();
      })) {
    job();  // the loop has ended: nothing else touches the state now
    return;
  }
  // A short spin often sees a quick job finish without a sleep. The future below does the actual
  // waiting, however the spin ends.
  for (int i = 0; i < 200 && !finished_flag.load(std::memory_order_acquire); ++i)
    std::this_thread::yield();
  finished.get();
}

// Closed views stay in `views_`, so a label can occur several times. Searching from the newest and
// skipping closed ones finds the view now using it.
std::shared_ptr<HeadlessWebview> Backend::find_view(const std::string& label) {
  for (auto it = views_.rbegin(); it != views_.rend(); ++it)
    if ((*it)->label() == label && !(*it)->closed()) return *it;
  return nullptr;
}

std::shared_ptr<HeadlessWindow> Backend::find_window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// The command is sent at once; only the parsing is deferred, and it runs in the thread that calls
// `get()`. Until then `wait_for` reports `deferred` rather than ready, even if the answer is in.
// Use `invoke_text` to poll.
std::future<Result<json>> Backend::invoke(const std::string& label, const std::string& command,
                                          json args, std::optional<std::string> url) {
  auto text = std::make_shared<std::future<Result<std::string>>>(
      invoke_text(label, command, std::move(args), std::move(url)));
  return std::async(std::launch::deferred, [text]() -> Result<json> {
    auto answer = text->get();
    if (!answer) return err(answer.error());
    return json::parse(*answer);
  });
}

std::future<Result<std::string>> Backend::invoke_text(const std::string& label,
                                                      const std::string& command, json args,
                                                      std::optional<std::string> url) {
  // Shared with the resolver, which may answer long after this function has returned. `sync` waits
  // only until the request has been handed to the core.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = promise->get_future();
  sync([&] {
    auto view = find_view(label);
    if (!view || !view->snap.bridge) {
      promise->set_value(err("no bridge in the view " + label));
      return;
    }
    // The request claims to come from the view's current URL unless the caller gives another,
    // which lets a driver act as a page from a different origin.
    InvokeRequest request{command, std::move(args), label, view->window_label(),
                          url.value_or(view->snap.url)};
    core_->invoke(std::move(request), Resolver([promise](Result<std::string> result) {
                    promise->set_value(std::move(result));
                  }));
  });
  return answer;
}

// Subscribes the view as a page would, and waits for the answer so that events emitted afterwards
// find the listener in place. For "saved" the arguments are an object with `event` set to "saved".
// An error answer is ignored.
void Backend::listen(const std::string& label, const std::string& event) {
  auto answered = invoke(label, "plugin:event|listen", {{"event", event}});
  (void)answered.get();
}

// A navigation begun by the page, not by the program, so it is not added to `snap.navigations`.
// With no handler it is allowed; for an unknown or closed view the result is false.
bool Backend::navigate(const std::string& label, const std::string& url) {
  bool allowed = false;
  sync([&] {
    auto view = find_view(label);
    if (!view) return;
    allowed = !view->options_.on_navigation || view->options_.on_navigation(url);
    if (allowed) {
      // Set before the commit is reported, so code that runs on the commit already sees the new
      // URL.
      view->snap.url = url;
      core_->document_committed(label);
    } else if (view->options_.on_top_frame_refused) {
      view->options_.on_top_frame_refused(url);
    }
  });
  return allowed;
}

// Only asks the handler. A subframe leaves the view's URL alone, commits no document for the core
// and does not trigger the refusal callback.
bool Backend::navigate_subframe(const std::string& label, const std::string& url) {
  bool allowed = false;
  sync([&] {
    auto view = find_view(label);
    if (!view) return;
    allowed = !view->options_.on_navigation || view->options_.on_navigation(url);
  });
  return allowed;
}

// The core can set `close_prevented` in the event, and the result hands that back. An unprevented
// close is shown by the window turning invisible; its snapshot remains readable.
bool Backend::close_requested(const std::string& window) {
  bool prevented = false;
  sync([&] {
    auto w = find_window(window);
    if (!w) return;
    WindowEvent event{WindowEvent::Kind::CloseRequested, w->snap.inner_size, w->snap.scale_factor};
    core_->window_event(*w, event);
    prevented = event.close_prevented;
    if (!prevented) w->snap.visible = false;
  });
  return prevented;
}

void Backend::resize(const std::string& window, PhysicalSize size) {
  sync([&] {
    auto w = find_window(window);
    if (!w) return;
    // Updated before the event goes out, so a handler that asks for the inner size gets the new
    // one.
    w->snap.inner_size = size;
    WindowEvent event{WindowEvent::Kind::Resized, size, w->snap.scale_factor};
    core_->window_event(*w, event);
  });
}

// The inner size stays the same in physical pixels; only the factor changes.
void Backend::set_scale_factor(const std::string& window, double scale) {
  sync([&] {
    auto w = find_window(window);
    if (!w) return;
    w->snap.scale_factor = scale;
    WindowEvent event{WindowEvent::Kind::ScaleFactorChanged, w->snap.inner_size, scale};
    core_->window_event(*w, event);
  });
}

void Backend::request_exit() {
  // No exit code is given, as when the user rather than the program ends the app.
  sync([&] { core_->exit_requested(std::nullopt); });
}

// Plays a whole download in two events without writing a file. The handler may change the
// destination in the first one: if /tmp/a.zip is proposed and it picks /data/a.zip, the second
// event and the result carry /data/a.zip. A refusal, a missing handler or an unknown view gives an
// empty result, and a refused download gets no second event.
std::optional<std::filesystem::path> Backend::download(const std::string& label,
                                                       const std::string& url,
                                                       std::filesystem::path proposed,
                                                       bool success) {
  std::optional<std::filesystem::path> final_path;
  sync([&] {
    auto view = find_view(label);
    if (!view || !view->options_.on_download) return;
    DownloadEvent requested{DownloadEvent::Kind::Requested, url, proposed, std::nullopt, false};
    if (!view->options_.on_download(*view, requested)) return;
    final_path = requested.destination;
    DownloadEvent finished{DownloadEvent::Kind::Finished, url, requested.destination,
                           requested.destination, success};
    view->options_.on_download(*view, finished);
  });
  return final_path;
}

void Backend::drag_drop(const std::string& label, const DragDropEvent& event) {
  sync([&] {
    auto view = find_view(label);
    if (view && view->options_.on_drag_drop) view->options_.on_drag_drop(*view, event);
  });
}

void Backend::tray_icon_event(const std::string& id, const TrayIconEvent& event) {
  sync([&] {
    for (auto& t : trays_)
      if (t->id() == id && t->options_.on_icon_event)
        t->options_.on_icon_event(core_->handle(), *t, event);
  });
}

void Backend::tray_menu_item(const std::string& id, const std::string& item) {
  sync([&] {
    for (auto& t : trays_)
      if (t->id() == id && t->options_.on_menu) t->options_.on_menu(core_->handle(), item);
  });
}

// Remembered for trays made later and passed on to those that exist.
void Backend::set_tray_host(bool available) {
  sync([&] {
    tray_host_ = available;
    for (auto& t : trays_) t->set_host(available);
  });
}

std::optional<TraySnapshot> Backend::tray(const std::string& id) {
  std::optional<TraySnapshot> out;
  sync([&] {
    for (auto& t : trays_)
      if (t->id() == id) out = t->snap;
  });
  return out;
}

// Answers the oldest open menu: after menus A and B, the first call goes to A. With none waiting
// it does nothing.
void Backend::answer_menu(const std::string& label, std::optional<std::string> id) {
  sync([&] {
    auto view = find_view(label);
    if (!view || view->pending_menus.empty()) return;
    auto answer = std::move(view->pending_menus.front());
    // Removed before the callback runs, since the callback may open another menu and so add to
    // this queue.
    view->pending_menus.pop_front();
    answer(id);
  });
}

std::vector<std::vector<MenuItem>> Backend::menus(const std::string& label) {
  std::vector<std::vector<MenuItem>> out;
  sync([&] {
    if (auto view = find_view(label)) out = view->menus;
  });
  return out;
}

// Hands out a copy, so the caller may read it on its own thread while the loop goes on changing
// the original.
std::optional<ViewSnapshot> Backend::view(const std::string& label) {
  std::optional<ViewSnapshot> out;
  sync([&] {
    if (auto v = find_view(label)) out = v->snap;
  });
  return out;
}

std::optional<WindowSnapshot> Backend::window(const std::string& label) {
  std::optional<WindowSnapshot> out;
  sync([&] {
    if (auto w = find_window(label)) out = w->snap;
  });
  return out;
}

// The error applies to each checked request under this label until it is cleared with an empty
// value. Labels are not tied to a kind, so a window and its main view fail together.
void Backend::fail_requests(const std::string& label, std::optional<std::string> error) {
  sync([&] {
    if (error)
      failing_[label] = std::move(*error);
    else
      failing_.erase(label);
  });
}

// Takes no lock; it reads the map that `fail_requests` changes on the loop thread, so it belongs
// on that thread too.
std::optional<std::string> Backend::failure(const std::string& label) const {
  auto it = failing_.find(label);
  if (it == failing_.end()) return std::nullopt;
  return it->second;
}

int Backend::clear_count() const {
  int n = 0;
  // `sync` is not const, though the job only reads the counter.
  const_cast<Backend*>(this)->sync([&] { n = clear_count_; });
  return n;
}

// Lists labels in order of creation, closed views included, so a label that was closed and used
// again appears twice.
std::vector<std::string> Backend::view_history() {
  std::vector<std::string> out;
  sync([&] {
    for (auto& v : views_) out.push_back(v->label());
  });
  return out;
}

}  // namespace fw::headless
