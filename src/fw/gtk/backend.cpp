/*
 * Runs the GTK main loop for the application and connects its windows and WebKit views to the
 * core. Work from other threads enters through a mutex-guarded queue, which a single idle source
 * empties on the loop thread. Running the loop registers the page scheme and the signal sources,
 * lets the core create its windows as the first event, and closes the queue once the loop has
 * ended. Scheme requests and downloads arrive with only a widget, so they find their view through
 * a map that holds weak references.
 */
#include "fw/gtk/backend.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "fw/gtk/assets_table.hpp"
#include "fw/gtk/internal.hpp"
#include "fw/gtk/webview_impl.hpp"
#include "fw/gtk/window_impl.hpp"

namespace fw::gtk {

std::unique_ptr<fw::Backend> make_backend() {
  return std::make_unique<GtkBackend>();
}

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  if (loop_) g_main_loop_unref(loop_);
}

bool GtkBackend::on_loop_thread() const {
  // Before the loop starts and after it has ended, no thread counts as the loop thread, whatever
  // id is stored.
  return running_.load() && loop_thread_.load() == std::this_thread::get_id();
}

bool GtkBackend::post(std::function<void()> job) {
  std::lock_guard g(mutex_);
  // Once the loop has ended nothing would drain the queue, so the job is refused and the caller
  // learns it from the false.
  if (ended_) return false;
  jobs_.push_back(std::move(job));
  // One idle source serves a whole batch: three posts before the next drain add one source and
  // three jobs.
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    // The default main context is the loop's; adding a source is thread-safe.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain, this, nullptr);
  }
  return true;
}

gboolean GtkBackend::drain(gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  std::deque<std::function<void()>> jobs;
  {
    // The batch is taken under the lock but run without it, so a job may call post itself. Because
    // the flag is cleared here too, such a job schedules a new drain.
    std::lock_guard g(self->mutex_);
    jobs.swap(self->jobs_);
    self->drain_scheduled_ = false;
  }
  for (auto& job : jobs) job();
  return G_SOURCE_REMOVE;
}

gboolean GtkBackend::on_unix_signal(gpointer data) {
  // SIGINT and SIGTERM ask the application to exit, like the user would.
  static_cast<GtkBackend*>(data)->core().exit_requested(std::nullopt);
  // Keeps the source installed, so a later signal is delivered as well.
  return G_SOURCE_CONTINUE;
}

int GtkBackend::run(AppCore& core) {
  core_ = &core;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("cannot open the display\n", stderr);
    // Without a display the loop never runs: jobs already queued are destroyed unrun, and later
    // posts are refused.
    std::lock_guard g(mutex_);
    ended_ = true;
    jobs_.clear();
    return 1;
  }
  // Stored before running_ turns true, so a thread that sees the flag set also sees the right id.
  loop_thread_ = std::this_thread::get_id();
  running_ = true;
  loop_ = g_main_loop_new(nullptr, FALSE);

  WebKitWebContext* context = web_context();
  // The scheme has to be known before ready() creates the first view, whose address may use it.
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(),
                                         &GtkBackend::on_app_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "corvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvane");
  signals_.emplace_back(context, "download-started", G_CALLBACK(&GtkBackend::on_download_started),
                        this);

  // GLib delivers these signals as ordinary loop events, not inside a signal handler, so the
  // callback is free to call into the core.
  guint sigint = g_unix_signal_add(SIGINT, &GtkBackend::on_unix_signal, this);
  guint sigterm = g_unix_signal_add(SIGTERM, &GtkBackend::on_unix_signal, this);

  // The loop's first event: the windows, then the setup hook.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        // G_PRIORITY_HIGH goes ahead of the default priority that drain uses, so this is
        // dispatched before jobs posted ahead of the loop's start.
        static_cast<GtkBackend*>(data)->core().ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_);

  // These sources belong to the main context rather than to the loop and never remove themselves,
  // so they would outlast it.
  g_source_remove(sigint);
  g_source_remove(sigterm);
  // The queue is still open and this still counts as the loop thread while the exit handler runs;
  // a job it posts is accepted, then dropped below with the rest.
  core.exiting();

  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard g(mutex_);
    ended_ = true;
    // Swapped out so that the jobs are destroyed without the mutex held; a destructor that calls
    // post gets false instead of a deadlock.
    dropped.swap(jobs_);
  }
  // Dropping the queued requests answers their waiters with the loop-gone
  // error; they are destroyed here, on the loop thread.
  dropped.clear();
  signals_.clear();
  running_ = false;
  return exit_code_;
}

void GtkBackend::stop(int code) {
  // Set before quitting, because run reads it as soon as the loop returns.
  exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

Result<std::shared_ptr<Window>> GtkBackend::create_window(AppCore& core,
                                                          const WindowConfig& config) {
  const Context& context = core.context();
  auto window = std::make_shared<GtkWindowImpl>(*this, config, context.default_window_icon);
  window->build(window);
  windows_.push_back(window);
  core.add_window(window);

  WebviewOptions main;
  main.label = config.label;
  main.url = context.main_url(config);
  main.size = {config.width, config.height};
  auto view = std::make_shared<GtkWebviewImpl>(*this, config.label, std::move(main), true);
  if (auto built = view->build(view, context.page_scripts, context.dev_url.has_value()); !built)
    return err(built.error());
  gtk_container_add(GTK_CONTAINER(window->overlay()), view->widget());
  gtk_widget_show(view->widget());
  window->adopt_view(view);
  core.add_view(view);
  return std::shared_ptr<Window>(window);
}

void GtkBackend::clear_browsing_data(std::function<void(Status)> done) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(web_context());
  // The C callback can carry only a pointer, so the function moves to the heap; the unique_ptr in
  // the callback takes it back and frees it after the call.
  auto* pending = new std::function<void(Status)>(std::move(done));
  // A time span of 0 clears data of every age.
  webkit_website_data_manager_clear(
      data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user) {
        std::unique_ptr<std::function<void(Status)>> done(
            static_cast<std::function<void(Status)>*>(user));
        GError* raw = nullptr;
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw);
        gerror_ptr error(raw);
        (*done)(error ? Status(err(error->message ? error->message : "unknown error")) : ok());
      },
      pending);
}

void GtkBackend::register_view(WebKitWebView* widget, const std::shared_ptr<GtkWebviewImpl>& view) {
  // Stored weakly, so the map does not keep a view alive. The entry must go before the widget's
  // address can be reused for another view.
  views_[widget] = view;
}

void GtkBackend::unregister_view(WebKitWebView* widget) {
  views_.erase(widget);
}

std::shared_ptr<GtkWebviewImpl> GtkBackend::view_for(WebKitWebView* widget) const {
  auto it = views_.find(widget);
  // Null both for an unknown widget and for a view that is already destroyed.
  return it == views_.end() ? nullptr : it->second.lock();
}

void GtkBackend::window_closed() {
  // The closing window must already answer false from open(), or it would itself count as an open
  // one and no exit would be requested.
  for (auto& w : windows_)
    if (auto window = w.lock(); window && window->open()) return;
  // The last window went: as when the user asks to quit.
  core().exit_requested(std::nullopt);
}

void GtkBackend::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  // A download need not come from a view; one without a known view is left alone here.
  WebKitWebView* widget = webkit_download_get_web_view(download);
  if (auto view = widget ? self->view_for(widget) : nullptr) view->download_started(download);
}

namespace {

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  gerror_ptr error(g_error_new_literal(G_IO_ERROR, code, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

// Serves the embedded shell page under corvane://localhost/, only to the
// windows' main views: no other view has any business loading it.
void GtkBackend::on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* widget = webkit_uri_scheme_request_get_web_view(request);
  auto view = widget ? self->view_for(widget) : nullptr;
  if (!view || !view->is_main())
    return fail_request(request, G_IO_ERROR_PERMISSION_DENIED, "denied");
  // A missing address becomes the empty string, which yields no key and so ends as "not found".
  auto key = asset_key_for(uri ? uri : "");
  const Asset* asset = key ? find_asset(self->core().context().assets, *key) : nullptr;
  if (!asset) return fail_request(request, G_IO_ERROR_NOT_FOUND, "not found");
  auto bytes = decompress(*asset);
  if (!bytes) return fail_request(request, G_IO_ERROR_INVALID_DATA, bytes.error());

  // WebKit may read the body after this function returns. The GBytes therefore owns the string,
  // the stream holds the GBytes and the response holds the stream; the last release deletes the
  // string.
  auto* owned = new std::string(std::move(*bytes));
  gbytes_ptr body(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      owned));
  auto stream = gobj_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
  auto response = gobj_ptr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              std::string(content_type_for(*key)).c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace fw::gtk
