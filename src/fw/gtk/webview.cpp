/*
 * Runs one WebKitGTK web view: it builds the widget, follows its loads, answers calls from the
 * page and turns file drags, downloads and popup menus into calls of the handlers in the options.
 * The widget and its state sit in a Native, whose raw pointer the signal handlers get; they first
 * look up the living view through its weak owner. A commit decides whether the document gets a
 * token, and a page call reaches the core only with that token and a matching origin. Work that
 * must outlast a signal handler is posted to the loop. build must come first: apart from
 * close_impl, the operations expect native_ to be set.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "fw/gtk/bridge_protocol.hpp"
#include "fw/gtk/dnd.hpp"
#include "fw/gtk/webview_impl.hpp"

namespace fw::gtk {

namespace {

// Hands the document its token. The bridge script may not have run yet (the
// document's scripts start after the commit), so the token then waits in a
// global of the isolated world, where the script picks it up.
constexpr const char* kTokenBody =
    "const b = globalThis.__corvaneBridge;"
    "if (b) b.accept(token); else globalThis.__corvaneToken = token;";
// The names event and payload are the arguments event_impl passes. Without a bridge object the
// event is dropped, unlike the token, which waits.
constexpr const char* kDeliverBody =
    "const b = globalThis.__corvaneBridge; if (b) b.deliver(event, payload);";

// WebKitUserScript is a reference-counted boxed type and not a GObject, so gobj_ptr cannot hold
// it.
struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
using user_script_ptr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct EventFree {
  void operator()(GdkEvent* e) const { gdk_event_free(e); }
};

// A null world puts the script among the page's own scripts; a named world shares the DOM with the
// page but not its JavaScript globals. Either way the script runs in the top frame only, before
// the page's own scripts.
void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  user_script_ptr script(
      world
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  // The manager takes a reference of its own, so the local one may go when this returns.
  webkit_user_content_manager_add_script(content, script.get());
}

// Script results are not wanted; finishing frees them.
void drop_eval_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* raw = nullptr;
  auto value = gobj_ptr<JSCValue>::adopt(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  // The call above fills raw, so its owner can be made only now. A script that threw ends here,
  // and its error is freed unreported.
  gerror_ptr error(raw);
}

void drop_call_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* raw = nullptr;
  auto value = gobj_ptr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  gerror_ptr error(raw);
}

// Runs body as an async function in the bridge's isolated world, each pair of args becoming a
// named parameter. The values travel as GVariant strings and are not pasted into the source, so
// quotes and line breaks need no escaping. They must be valid UTF-8, and a value with a NUL inside
// is cut there.
void call_in_bridge_world(WebKitWebView* view, const char* body,
                          std::initializer_list<std::pair<const char*, std::string>> args) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : args)
    g_variant_builder_add(&builder, "{sv}", name, g_variant_new_string(value.c_str()));
  // The builder returns a floating reference; sinking it makes it a full one that gvariant_ptr can
  // own and release.
  gvariant_ptr arguments(g_variant_ref_sink(g_variant_builder_end(&builder)));
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments.get(), kBridgeWorld,
                                                 nullptr, nullptr, &drop_call_result, nullptr);
}

std::filesystem::path downloads_dir() {
  // The result is null where the user has no download directory configured; the fallback is built
  // from the home directory and is not created here.
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// The 4.1 API names download destinations by file URI.
std::optional<std::filesystem::path> destination_path(WebKitDownload* download) {
  const char* destination = webkit_download_get_destination(download);
  // A download that ended before a destination was decided has none, and callers must tell that
  // from a real path.
  if (!destination || !*destination) return std::nullopt;
  if (gchar_ptr path{g_filename_from_uri(destination, nullptr, nullptr)}) return path.get();
  return std::filesystem::path(destination);
}

// WebKit's reply object of one page call and the context its values live in.
struct ReplyHandle {
  // Both references are taken here because the reply may be given long after the signal handler
  // that received it has returned. The context is kept since the answer's value has to be created
  // in one.
  explicit ReplyHandle(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(gobj_ptr<JSCContext>::ref(c)) {}
  ~ReplyHandle() { webkit_script_message_reply_unref(reply); }
  // A copy would release the same reply twice.
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  WebKitScriptMessageReply* reply;
  gobj_ptr<JSCContext> context;
};

// Answers a page call on the loop thread, whichever thread the command
// answers on, and lets go of WebKit's objects there too.
class ReplyBox : public std::enable_shared_from_this<ReplyBox> {
 public:
  // Must be owned by a shared_ptr, since answer calls shared_from_this when off the loop thread.
  // The backend is held by reference and has to outlive the box.
  ReplyBox(GtkBackend& backend, WebKitScriptMessageReply* reply, JSCContext* context)
      : backend_(backend), handle_(std::make_unique<ReplyHandle>(reply, context)) {}
  ~ReplyBox() { backend_.release_on_loop(std::move(handle_)); }
  ReplyBox(const ReplyBox&) = delete;
  ReplyBox& operator=(const ReplyBox&) = delete;

  // On the loop thread the reply goes out before this returns. Elsewhere the posted task shares
  // ownership of the box, so the reply handle survives until the task runs even if the caller
  // drops its own pointer.
  void answer(Result<std::string> answer) {
    if (backend_.on_loop_thread()) return deliver(answer);
    (void)backend_.post(
        [self = shared_from_this(), answer = std::move(answer)] { self->deliver(answer); });
  }

 private:
  // A failed command also goes through return_value: success or failure is part of the text
  // encode_reply makes, so WebKit itself sees a normal answer in both cases. Must run on the loop
  // thread.
  void deliver(const Result<std::string>& answer) {
    std::string text = encode_reply(answer);
    // Passing bytes with their length keeps a NUL inside the text from ending it, as it would in a
    // C string.
    gbytes_ptr bytes(g_bytes_new(text.data(), text.size()));
    auto value = gobj_ptr<JSCValue>::adopt(
        jsc_value_new_string_from_bytes(handle_->context.get(), bytes.get()));
    webkit_script_message_reply_return_value(handle_->reply, value.get());
  }

  GtkBackend& backend_;
  std::unique_ptr<ReplyHandle> handle_;
};

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// Judges the drag by the types its source offers, before any data is fetched. Atoms are interned,
// so comparing pointers is enough.
bool offers_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

}  // namespace

// One tracked download, kept in Native::downloads until it finishes. Its address is the user data
// of its signals, so it must stay where it was allocated; only the unique_ptr around it may move.
struct GtkWebviewImpl::Download {
  std::weak_ptr<GtkWebviewImpl> owner;
  gobj_ptr<WebKitDownload> download;
  std::vector<Signal> signals;
  std::string url;
  // Set when the handler turned the download down, so that the end caused by the cancel is not
  // reported as Finished.
  bool refused = false;
  // WebKit emits "failed" before "finished", so download_finished can read the outcome here.
  bool failed = false;
};

// An open popup menu and the answer still owed for it. Whoever takes it out of Native::menu also
// takes the answer and calls it, which is how each menu is answered once.
struct GtkWebviewImpl::Menu {
  std::weak_ptr<GtkWebviewImpl> owner;
  unsigned serial = 0;
  gobj_ptr<GtkWidget> menu;
  std::vector<Signal> signals;
  MenuAnswer answer;
  // Stays empty when the menu is dismissed without a choice.
  std::optional<std::string> chosen;
  ~Menu() {
    // The connections go first, so that destroying the widget cannot call a handler with a Menu
    // that is half gone.
    signals.clear();
    if (menu) gtk_widget_destroy(menu.get());
  }
};

// Everything tied to the widget. Signals carry its address, so it is never copied or moved;
// close_impl passes on the pointer, and live() compares that pointer to tell a closing view from
// an open one.
struct GtkWebviewImpl::Native {
  std::weak_ptr<GtkWebviewImpl> owner;
  gobj_ptr<WebKitUserContentManager> content;
  gobj_ptr<GtkWidget> view;
  std::vector<Signal> signals;

  // The address of the document at its commit: what the grants are checked
  // against. `current_url` follows same-document changes as well.
  std::string committed_url;
  std::string current_url;
  // The token of the committed document; empty while none is handed out.
  std::string token;
  // True from the start of a load to its commit or failure. Meanwhile the view's address may be
  // that of a page not shown yet.
  bool provisional = false;
  // Which commits get a token, with the loads the program asks for.
  LoadTracker loads;
  // Limits the message about calls from a gone document to one per commit; the calls themselves
  // are still answered.
  bool stale_reported = false;
  // Addresses the navigation handler refused lately (any frame); a top-frame
  // load that then fails by that refusal names one of them.
  std::deque<std::string> refused;

  LogicalPosition position;
  LogicalSize size;
  // What show_impl or hide_impl last asked for. A child view of no size is hidden without clearing
  // this, so it appears again once place finds a size.
  bool wanted_visible = true;

  std::map<WebKitDownload*, std::unique_ptr<Download>> downloads;
  std::unique_ptr<Menu> menu;
  // Numbers the menus, so that a delayed finish_menu can tell its own menu from a later one.
  unsigned menu_serial = 0;
  // A copy of the latest button press or release. GTK wants a triggering event to pop up a menu,
  // and menu_impl is called without one.
  std::unique_ptr<GdkEvent, EventFree> last_button;

  // The state of one file drag. active holds from its first motion, entered once its paths have
  // arrived and Enter is reported, and dropping from the drop signal until the drop's data comes
  // in.
  struct Drag {
    bool active = false;
    bool entered = false;
    bool dropping = false;
    unsigned serial = 0;
    std::vector<std::filesystem::path> paths;
  } drag;

  WebKitWebView* web_view() const { return WEBKIT_WEB_VIEW(view.get()); }

  ~Native() {
    // Menu, downloads and connections all point back at this object or its widget, so they go
    // before the widget is destroyed.
    menu.reset();
    downloads.clear();
    signals.clear();
    if (view) gtk_widget_destroy(view.get());
  }
};

// The signal handlers. Each first finds its live view: a view being closed
// keeps its native part for a moment but no longer answers to anything.
struct Callbacks {
  using Native = GtkWebviewImpl::Native;

  // Two checks are needed: the owner may be gone, or close_impl may have moved native_ away while
  // this Native waits for its deletion. The returned pointer also keeps the view alive while a
  // handler from the options runs, even if that handler drops the last other reference.
  static std::shared_ptr<GtkWebviewImpl> live(Native* n) {
    auto self = n->owner.lock();
    if (!self || self->native_.get() != n) return nullptr;
    return self;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* n = static_cast<Native*>(data);
    auto self = live(n);
    if (!self) return;
    // Redirects and the end of a load change nothing here; the start and the commit are what the
    // address and the token depend on.
    if (event == WEBKIT_LOAD_STARTED) {
      n->provisional = true;
      n->loads.started();
    }
    if (event == WEBKIT_LOAD_COMMITTED) self->on_committed();
  }

  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* failing_uri,
                              GError* error, gpointer data) {
    auto* n = static_cast<Native*>(data);
    auto self = live(n);
    // A load that fails after its commit leaves its document shown, so address and token stay as
    // they are.
    if (!self || event == WEBKIT_LOAD_COMMITTED) return FALSE;
    n->provisional = false;
    n->loads.failed();
    // load-failed is about the top frame only: a refusal seen here was the
    // view's own navigation, never a sub-frame's.
    if (error && failing_uri && self->options_.on_top_frame_refused &&
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
      // The address must match exactly one that decide_policy refused. The entry is then removed,
      // so one refusal is not reported twice.
      auto it = std::ranges::find(n->refused, std::string_view(failing_uri));
      if (it != n->refused.end()) {
        // Taken out of the queue before the handler is called, because the handler may navigate or
        // close the view and so change the queue.
        std::string url = std::move(*it);
        n->refused.erase(it);
        self->options_.on_top_frame_refused(url);
      }
    }
    // FALSE lets WebKit go on with its own handling of the failure.
    return FALSE;
  }

  // Same-document navigations (history.pushState, fragments) change the
  // address without a commit; provisional loads change it before theirs.
  static void uri_changed(GObject*, GParamSpec*, gpointer data) {
    auto* n = static_cast<Native*>(data);
    if (!live(n) || n->provisional || !n->loads.settled() || n->committed_url.empty()) return;
    const char* uri = webkit_web_view_get_uri(n->web_view());
    // A same-document change cannot leave the origin. From a page at /a, a move to /a#2 is taken
    // over, while an address on another host is left for its commit.
    if (uri && same_origin(uri, n->committed_url)) n->current_url = uri;
  }

  // TRUE means the decision was made here by use, ignore or download; FALSE leaves it to WebKit's
  // default.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* n = static_cast<Native*>(data);
    auto self = live(n);
    if (!self) return FALSE;
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        if (!self->options_.on_navigation) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (self->options_.on_navigation(uri ? uri : "")) {
          webkit_policy_decision_use(decision);
        } else {
          if (self->options_.on_top_frame_refused && uri) {
            n->refused.emplace_back(uri);
            // Refusals in sub-frames are never matched in load_failed and would pile up, so the
            // queue is bounded: a ninth address pushes out the oldest of eight.
            if (n->refused.size() > 8) n->refused.pop_front();
          }
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        // Never a new window; the handler hears of the request all the same.
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (self->options_.on_navigation) (void)self->options_.on_navigation(uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // Only the top document counts. An unsupported type in a sub-frame or a subresource is left
      // to WebKit.
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // What the view cannot show is saved, as a browser does.
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
            !webkit_response_policy_decision_is_mime_type_supported(response)) {
          webkit_policy_decision_download(decision);
          return TRUE;
        }
        return FALSE;
      }
      default:
        return FALSE;
    }
  }

  // Null tells WebKit that no new view was made for the request.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                           gpointer data) {
    auto* n = static_cast<Native*>(data);
    auto self = live(n);
    if (!self) return;
    // With no token, event_impl stops delivering until the next commit hands out a new one.
    n->token.clear();
    std::fprintf(stderr, "[webview] the page of %s ended (%s)\n", self->label().c_str(),
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  }

  static gboolean button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* n = static_cast<Native*>(data);
    // Connected to both press and release, so the later of the two is kept. FALSE below passes the
    // click on to the page.
    if (live(n)) n->last_button.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return FALSE;
  }

  static gboolean bridge_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
    auto* n = static_cast<Native*>(data);
    if (auto self = live(n)) {
      self->on_bridge_message(value, reply);
    } else {
      // The page waits on a promise, so even a closed view has to settle it.
      webkit_script_message_reply_return_error_message(reply, "the web view is closed");
    }
    // TRUE promises WebKit a reply, now or later; ReplyBox holds the reply open for commands that
    // answer after this returns.
    return TRUE;
  }

  // Native file drag and drop: file drags are taken from the page and
  // reported to the view's handler; other drags go on to WebKit.
  static gboolean drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                              guint time, gpointer data) {
    auto* n = static_cast<Native*>(data);
    auto self = live(n);
    if (!self || !offers_files(context)) return FALSE;
    // A motion carries no paths, so the first one asks for them. drag_data reports Enter when they
    // arrive, and motions before that report nothing.
    if (!n->drag.active) {
      n->drag = {};
      n->drag.active = true;
      gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else if (n->drag.entered) {
      self->drag_event(DragDropEvent::Kind::Over, {}, x, y);
    }
    // Each motion needs its own status, or the source is not told that a drop would be accepted
    // here.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* n = static_cast<Native*>(data);
    auto self = live(n);
    if (!self || !n->drag.active) return;
    // WebKit was not shown the motions of this drag, so it must not see it leave either.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK reports a leave just before a drop too; only a leave that no drop
    // follows at once is one.
    unsigned serial = ++n->drag.serial;
    std::weak_ptr<GtkWebviewImpl> weak = self;
    // When this runs, a drop that came with the leave has set dropping or already reset the drag,
    // and nothing is reported. With two leaves waiting, numbered 1 and 2, the first task finds
    // serial 2 and returns, and the second reports a single Leave.
    self->backend_.post([weak, serial] {
      auto view = weak.lock();
      if (!view || !view->native_) return;
      auto& drag = view->native_->drag;
      if (!drag.active || drag.dropping || drag.serial != serial) return;
      // A drag that left before its paths arrived was never announced, so it gets no Leave. The
      // flag is read before the reset, and the reset comes before the handler runs.
      bool entered = drag.entered;
      drag = {};
      if (entered) view->drag_event(DragDropEvent::Kind::Leave, {}, 0, 0);
    });
  }

  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                            gpointer data) {
    auto* n = static_cast<Native*>(data);
    auto self = live(n);
    if (!self || !n->drag.active) return FALSE;
    // Set before the data is asked for: by this flag drag_data tells the drop's data from that of
    // the first motion, and the posted leave stands down.
    n->drag.dropping = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
  }

  static void drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                        GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* n = static_cast<Native*>(data);
    auto self = live(n);
    if (!self || !n->drag.active) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    // A failed transfer has a length of -1 or no bytes and is treated as an empty list, so a drop
    // is still finished and reported.
    const guchar* bytes = gtk_selection_data_get_data(selection);
    int length = gtk_selection_data_get_length(selection);
    auto paths = paths_from_uri_list(
        bytes && length > 0 ? std::string_view(reinterpret_cast<const char*>(bytes), length) : "");
    if (n->drag.dropping) {
      n->drag = {};
      // Every drop must be finished, or its source keeps waiting. FALSE says that the source is
      // not to delete the files, as they are only copied.
      gtk_drag_finish(context, TRUE, FALSE, time);
      self->drag_event(DragDropEvent::Kind::Drop, std::move(paths), x, y);
    } else if (!n->drag.entered) {
      n->drag.entered = true;
      n->drag.paths = paths;
      self->drag_event(DragDropEvent::Kind::Enter, std::move(paths), x, y);
    }
  }

  static gboolean download_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* d = static_cast<GtkWebviewImpl::Download*>(data);
    auto self = d->owner.lock();
    if (!self || !self->native_ || !self->options_.on_download) return FALSE;
    // filename() drops directories, so "x/y/report.pdf" is proposed as "report.pdf" in the
    // download directory. Without a suggestion the proposal is that directory with no file name.
    std::string name = suggested && *suggested
                           ? std::filesystem::path(suggested).filename().string()
                           : std::string();
    DownloadEvent event{DownloadEvent::Kind::Requested, d->url, downloads_dir() / name};
    // The handler may change event.destination; what it leaves there is used below.
    if (!self->options_.on_download(*self, event)) {
      // Set before the cancel, whose signals may read it.
      d->refused = true;
      webkit_download_cancel(download);
      return TRUE;
    }
    // The destination must be an absolute path: for a relative one the conversion gives null, and
    // none is set here.
    gchar_ptr uri(g_filename_to_uri(event.destination.c_str(), nullptr, nullptr));
    // The handler chose a name that is free: never replace what is there
    // if something took it meanwhile; the download fails instead.
    webkit_download_set_allow_overwrite(download, FALSE);
    if (uri) webkit_download_set_destination(download, uri.get());
    return TRUE;
  }

  // Only takes note; the event goes out in download_finished, which follows.
  static void download_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<GtkWebviewImpl::Download*>(data)->failed = true;
  }

  static void download_finished(WebKitDownload* download, gpointer data) {
    auto* d = static_cast<GtkWebviewImpl::Download*>(data);
    auto self = d->owner.lock();
    if (!self || !self->native_) return;
    if (!d->refused && self->options_.on_download) {
      auto path = destination_path(download);
      DownloadEvent event{DownloadEvent::Kind::Finished, d->url, path.value_or(""), path,
                          !d->failed};
      self->options_.on_download(*self, event);
    }
    // Looked up again, as the handler may have closed the view. The erase destroys d, so nothing
    // may use it afterwards.
    if (self->native_) self->native_->downloads.erase(download);
  }

  static void menu_item_activated(GtkMenuItem* item, gpointer data) {
    auto* m = static_cast<GtkWebviewImpl::Menu*>(data);
    // The text belongs to the item; assigning it makes a copy that outlives the menu.
    if (const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvane-id")))
      m->chosen = id;
  }

  // The item's "activate" follows the menu's "deactivate", so the answer
  // waits for the loop's next turn.
  static void menu_deactivated(GtkMenuShell*, gpointer data) {
    auto* m = static_cast<GtkWebviewImpl::Menu*>(data);
    auto self = m->owner.lock();
    if (!self) return;
    std::weak_ptr<GtkWebviewImpl> weak = self;
    unsigned serial = m->serial;
    // Captures a weak pointer and a number instead of the Menu, which may be replaced or destroyed
    // before the task runs.
    self->backend_.post([weak, serial] {
      if (auto view = weak.lock()) view->finish_menu(serial);
    });
  }
};

// The base is initialised before the members, so options.label is read before options is moved
// from. The native part waits for build, which needs a shared pointer to this view.
GtkWebviewImpl::GtkWebviewImpl(GtkBackend& backend, std::string window_label,
                               WebviewOptions options, bool is_main)
    : Webview(backend, options.label, std::move(window_label)),
      backend_(backend),
      options_(std::move(options)),
      is_main_(is_main) {}

// After close_impl there is nothing left to release. Otherwise the widget goes on the loop thread,
// and since the owner has expired its signals find no view.
GtkWebviewImpl::~GtkWebviewImpl() {
  backend_.release_on_loop(std::move(native_));
}

// The order matters: the content manager gets its scripts before the view is created with it, and
// the signals are connected before the first load, so its start and commit are seen.
Status GtkWebviewImpl::build(const std::shared_ptr<GtkWebviewImpl>& self,
                             const std::vector<std::string>& page_scripts, bool developer_extras) {
  native_ = std::make_unique<Native>();
  Native& n = *native_;
  n.owner = self;
  n.position = options_.position;
  n.size = options_.size;
  n.content = gobj_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* content = n.content.get();

  if (options_.bridge) {
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, kBridgeHandler, kBridgeWorld))
      return err("the bridge's message handler could not be registered");
    // The part after the double colon selects one message handler by name and must equal
    // kBridgeHandler, or no message arrives.
    n.signals.emplace_back(content, "script-message-with-reply-received::corvane",
                           G_CALLBACK(&Callbacks::bridge_message), &n);
    add_script(content, std::string(bridge_world_script()), kBridgeWorld);
    // These and the init scripts run among the page's own scripts. With the bridge off, the page
    // scripts are left out while the init scripts are still added.
    for (const auto& script : page_scripts) add_script(content, script, nullptr);
  }
  for (const auto& script : options_.init_scripts) add_script(content, script, nullptr);

  auto settings = gobj_ptr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), developer_extras);
  // Development builds show the pages' console on standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  // The context and the content manager can be set only while the view is being created, hence
  // g_object_new with properties.
  n.view = gobj_ptr<GtkWidget>::sink(GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                   "user-content-manager", content, "settings", settings.get(), nullptr)));
  GtkWidget* widget = n.view.get();
  n.signals.emplace_back(widget, "load-changed", G_CALLBACK(&Callbacks::load_changed), &n);
  n.signals.emplace_back(widget, "load-failed", G_CALLBACK(&Callbacks::load_failed), &n);
  n.signals.emplace_back(widget, "notify::uri", G_CALLBACK(&Callbacks::uri_changed), &n);
  n.signals.emplace_back(widget, "decide-policy", G_CALLBACK(&Callbacks::decide_policy), &n);
  n.signals.emplace_back(widget, "create", G_CALLBACK(&Callbacks::create), &n);
  n.signals.emplace_back(widget, "web-process-terminated", G_CALLBACK(&Callbacks::process_gone),
                         &n);
  n.signals.emplace_back(widget, "button-press-event", G_CALLBACK(&Callbacks::button), &n);
  n.signals.emplace_back(widget, "button-release-event", G_CALLBACK(&Callbacks::button), &n);
  // Left unconnected, file drags go to WebKit like others.
  if (options_.native_drag_drop) {
    n.signals.emplace_back(widget, "drag-motion", G_CALLBACK(&Callbacks::drag_motion), &n);
    n.signals.emplace_back(widget, "drag-leave", G_CALLBACK(&Callbacks::drag_leave), &n);
    n.signals.emplace_back(widget, "drag-drop", G_CALLBACK(&Callbacks::drag_drop), &n);
    n.signals.emplace_back(widget, "drag-data-received", G_CALLBACK(&Callbacks::drag_data), &n);
  }
  backend_.register_view(n.web_view(), self);
  // With an empty address no document commits, and url_impl reports an error until one does.
  if (!options_.url.empty()) webkit_web_view_load_uri(n.web_view(), options_.url.c_str());
  return ok();
}

GtkWidget* GtkWebviewImpl::widget() const {
  // Null before build and after close_impl.
  return native_ ? native_->view.get() : nullptr;
}

void GtkWebviewImpl::on_committed() {
  Native& n = *native_;
  n.provisional = false;
  // The address of the document that committed is its main resource's: the
  // view's own address is that of a load the program asked for as soon as it
  // asked, while an earlier document may still be committing.
  WebKitWebResource* resource = webkit_web_view_get_main_resource(n.web_view());
  const char* committed = resource ? webkit_web_resource_get_uri(resource) : nullptr;
  const char* reported = webkit_web_view_get_uri(n.web_view());
  // Without a main resource both addresses are empty, which url_impl reports as no page shown.
  n.committed_url = n.current_url = committed ? committed : "";
  n.stale_reported = false;
  // loads.committed stands first so that the tracker sees every commit; with the operands swapped,
  // a view without the bridge would skip it.
  bool tokened = n.loads.committed(n.committed_url, reported ? reported : "") && options_.bridge;
  // Each commit replaces or clears the token, so calls still under way from the previous document
  // no longer match.
  n.token = tokened ? new_document_token() : std::string();
  // The new document has no listeners yet.
  backend_.core().document_committed(label());
  // Comes last: with its token the document can start calling, and by then the core has been told
  // of the commit.
  if (tokened) hand_token();
}

void GtkWebviewImpl::hand_token() {
  // The argument has to be called "token", the name kTokenBody uses.
  call_in_bridge_world(native_->web_view(), kTokenBody, {{"token", native_->token}});
}

void GtkWebviewImpl::on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  Native& n = *native_;
  // Made before any check, so that each way out of this method can answer. A call that is not
  // answered would leave the page's promise pending.
  auto box = std::make_shared<ReplyBox>(backend_, reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) return box->answer(err("the bridge message is not a text"));
  // Measured before it is converted, so an oversized call costs no copy.
  auto length = gobj_ptr<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
  // The comparison is negated so that NaN is refused too: NaN <= limit is false. A length of
  // exactly kMaxCallChars passes.
  if (!length || !jsc_value_is_number(length.get()) ||
      !(jsc_value_to_double(length.get()) <= static_cast<double>(kMaxCallChars)))
    return box->answer(err(kCallTooLarge));
  gchar_ptr text(jsc_value_to_string(value));
  auto call = parse_bridge_message(text ? text.get() : "");
  if (!call) return box->answer(err(call.error()));
  // The token, and then the document that presents it: a document that
  // committed out of turn may hold a token of the address the view reports,
  // but its own location tells it apart.
  if (!token_matches(n.token, call->token) || !same_origin(n.committed_url, call->document_url)) {
    if (!n.stale_reported) {
      n.stale_reported = true;
      std::fprintf(stderr, "[webview] %s: refused a call from a document that is gone\n",
                   label().c_str());
    }
    return box->answer(err("the calling page is no longer shown"));
  }
  // The arguments stay text until the token and the origin have been checked, so a refused call
  // costs no further parsing.
  auto args = parse_bridge_args(call->args_text);
  if (!args) return box->answer(err(args.error()));
  // The address passed on is the view's own record of the commit, not the document_url the message
  // states, because grants are checked against it.
  InvokeRequest request{std::move(call->command), std::move(*args), label(), window_label(),
                        n.committed_url};
  // The resolver shares the box, so the reply stays open for as long as the core keeps the
  // resolver, and the command may answer during invoke or later.
  backend_.core().invoke(std::move(request), Resolver([box](Result<std::string> answer) {
                           box->answer(std::move(answer));
                         }));
}

// Applies the stored position, size and visibility to a child view. Until the widget sits in a
// GtkFixed nothing happens, so bounds set earlier are merely stored for a later call.
void GtkWebviewImpl::place() {
  if (!native_ || is_main_) return;
  Native& n = *native_;
  GtkWidget* w = n.view.get();
  GtkWidget* parent = gtk_widget_get_parent(w);
  if (!parent || !GTK_IS_FIXED(parent)) return;
  int x = static_cast<int>(std::lround(n.position.x));
  int y = static_cast<int>(std::lround(n.position.y));
  int width = std::max(0, static_cast<int>(std::lround(n.size.width)));
  int height = std::max(0, static_cast<int>(std::lround(n.size.height)));
  gtk_fixed_move(GTK_FIXED(parent), w, x, y);
  // The request is at least 1 even for a view that is then hidden. A width of 0.4 rounds to 0, is
  // requested as 1 and not shown; 0.5 rounds to 1 and is shown.
  gtk_widget_set_size_request(w, std::max(width, 1), std::max(height, 1));
  // GTK cannot show an empty widget; a view of no size is simply not shown.
  if (n.wanted_visible && width > 0 && height > 0) {
    gtk_widget_show(w);
    // A size request set while hidden leaves the widget's cached size stale.
    gtk_widget_queue_resize(w);
  } else
    gtk_widget_hide(w);
}

void GtkWebviewImpl::drag_event(DragDropEvent::Kind kind, std::vector<std::filesystem::path> paths,
                                double x, double y) {
  // The handler may close the view, so callers update the drag state before this call and do not
  // touch it afterwards.
  if (!options_.on_drag_drop) return;
  DragDropEvent event{kind, std::move(paths), {x, y}};
  options_.on_drag_drop(*this, event);
}

void GtkWebviewImpl::download_started(WebKitDownload* download) {
  if (!native_ || !options_.on_download) return;
  auto d = std::make_unique<Download>();
  // A weak owner, so that a running download does not keep its view alive.
  d->owner = std::static_pointer_cast<GtkWebviewImpl>(shared_from_this());
  d->download = gobj_ptr<WebKitDownload>::ref(download);
  if (WebKitURIRequest* request = webkit_download_get_request(download))
    if (const char* uri = webkit_uri_request_get_uri(request)) d->url = uri;
  // The pointer stays valid after the move into the map below, since that moves the unique_ptr and
  // not the Download.
  d->signals.emplace_back(download, "decide-destination",
                          G_CALLBACK(&Callbacks::download_destination), d.get());
  d->signals.emplace_back(download, "failed", G_CALLBACK(&Callbacks::download_failed), d.get());
  d->signals.emplace_back(download, "finished", G_CALLBACK(&Callbacks::download_finished), d.get());
  native_->downloads[download] = std::move(d);
}

Status GtkWebviewImpl::show_impl() {
  native_->wanted_visible = true;
  // place returns at once for the main view, so it is shown directly; a child goes through place
  // because it may have no size yet.
  if (is_main_)
    gtk_widget_show(native_->view.get());
  else
    place();
  return ok();
}

Status GtkWebviewImpl::hide_impl() {
  // Remembered so that a later move or resize does not show the view again.
  native_->wanted_visible = false;
  gtk_widget_hide(native_->view.get());
  return ok();
}

Status GtkWebviewImpl::focus_impl() {
  gtk_widget_grab_focus(native_->view.get());
  return ok();
}

// The main view fills its window; only child views have bounds of their own.
Status GtkWebviewImpl::position_impl(LogicalPosition p) {
  native_->position = p;
  place();
  return ok();
}

Status GtkWebviewImpl::size_impl(LogicalSize s) {
  native_->size = s;
  place();
  return ok();
}

Status GtkWebviewImpl::navigate_impl(const std::string& url) {
  if (url.empty()) return err("the address is empty");
  // Set first: WebKit reports the new address from here on.
  native_->loads.program_load();
  webkit_web_view_load_uri(native_->web_view(), url.c_str());
  return ok();
}

Status GtkWebviewImpl::zoom_impl(double factor) {
  // The negated test also catches NaN, and isfinite catches infinity. A factor of 1.5 shows the
  // page at 150 percent.
  if (!(factor > 0) || !std::isfinite(factor)) return err("the zoom factor must be positive");
  webkit_web_view_set_zoom_level(native_->web_view(), factor);
  return ok();
}

// Runs in the page's own world, as no world name is given. Success means only that the script was
// handed to WebKit; what it returns or throws is dropped. The length is passed, so a NUL does not
// cut the source.
Status GtkWebviewImpl::eval_impl(const std::string& script) {
  webkit_web_view_evaluate_javascript(native_->web_view(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      &drop_eval_result, nullptr);
  return ok();
}

Status GtkWebviewImpl::close_impl() {
  // Closing twice is no error.
  if (closed_ || !native_) return ok();
  closed_ = true;
  // Emptying native_ first makes live() turn away signals raised by the steps below, and a nested
  // close returns at once.
  auto native = std::move(native_);
  backend_.unregister_view(native->web_view());
  if (native->menu) {
    // A menu still open is owed an answer. It is taken out before the menu is destroyed and called
    // afterwards as a dismissal.
    auto answer = std::move(native->menu->answer);
    native->menu.reset();
    if (answer) answer(std::nullopt);
  }
  gtk_widget_hide(native->view.get());
  backend_.core().remove_view(label());
  // Destroyed on the loop's next turn: this may run inside one of the view's
  // own signal handlers.
  Native* raw = native.release();
  // If the task cannot be posted it will not run, so the native part is deleted here instead.
  if (!backend_.post([raw] { delete raw; })) delete raw;
  return ok();
}

Result<std::string> GtkWebviewImpl::url_impl() {
  // During a load this is still the address of the page shown, since provisional addresses are not
  // recorded.
  if (native_->current_url.empty()) return err("the web view has shown no page yet");
  return native_->current_url;
}

Status GtkWebviewImpl::event_impl(const std::string& event, const std::string& payload_json) {
  // A document without a token has not started; it has no listeners either.
  if (!options_.bridge || native_->token.empty()) return ok();
  call_in_bridge_world(native_->web_view(), kDeliverBody,
                       {{"event", event}, {"payload", payload_json}});
  return ok();
}

Status GtkWebviewImpl::menu_impl(std::vector<MenuItem> items, LogicalPosition at,
                                 MenuAnswer chosen) {
  Native& n = *native_;
  GtkWidget* view = n.view.get();
  // A menu cannot be placed against a view that is not on screen; the request counts as dismissed,
  // so the caller still gets its answer.
  if (!gtk_widget_get_mapped(view)) {
    chosen(std::nullopt);
    return ok();
  }
  // One menu at a time: an open one is dismissed first.
  if (n.menu) {
    // Once it is out of n.menu, a finish_menu still waiting for the old menu finds no matching
    // serial and does nothing.
    auto previous = std::move(n.menu);
    auto answer = std::move(previous->answer);
    previous.reset();
    if (answer) answer(std::nullopt);
  }
  auto menu = std::make_unique<Menu>();
  menu->owner = std::static_pointer_cast<GtkWebviewImpl>(shared_from_this());
  menu->serial = ++n.menu_serial;
  menu->answer = std::move(chosen);
  menu->menu = gobj_ptr<GtkWidget>::sink(gtk_menu_new());
  GtkWidget* shell = menu->menu.get();
  for (const auto& item : items) {
    GtkWidget* entry = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        entry = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Check:
        entry = gtk_check_menu_item_new_with_label(item.label.c_str());
        // Turning a check on emits "activate". The handler is connected further down, so the
        // initial state is not taken for a choice.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item.checked);
        break;
      case MenuItem::Kind::Plain:
        entry = gtk_menu_item_new_with_label(item.label.c_str());
        break;
    }
    if (item.kind != MenuItem::Kind::Separator) {
      gtk_widget_set_sensitive(entry, item.enabled);
      // The item owns this copy of the id and frees it with itself, so items need not outlive this
      // call.
      g_object_set_data_full(G_OBJECT(entry), "corvane-id", g_strdup(item.id.c_str()), g_free);
      menu->signals.emplace_back(entry, "activate", G_CALLBACK(&Callbacks::menu_item_activated),
                                 menu.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), entry);
  }
  menu->signals.emplace_back(shell, "deactivate", G_CALLBACK(&Callbacks::menu_deactivated),
                             menu.get());
  gtk_menu_attach_to_widget(GTK_MENU(shell), view, nullptr);
  // Both anchors are north-west, so the menu's corner lies at this offset from the view's corner:
  // (12.4, 30.6) becomes 12 and 31.
  g_object_set(shell, "rect-anchor-dx", static_cast<int>(std::lround(at.x)), "rect-anchor-dy",
               static_cast<int>(std::lround(at.y)), nullptr);
  gtk_widget_show_all(shell);
  // Stored before the popup, because finish_menu looks for the menu here.
  n.menu = std::move(menu);
  gtk_menu_popup_at_widget(GTK_MENU(shell), view, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           n.last_button.get());
  // Without its grab (another client holds the pointer) GTK silently shows
  // nothing and no "deactivate" follows: the menu is dismissed at once.
  if (!gtk_widget_get_visible(gtk_widget_get_toplevel(shell))) finish_menu(n.menu->serial);
  return ok();
}

void GtkWebviewImpl::finish_menu(unsigned serial) {
  // No match means that the menu was already answered, by close_impl or by a newer menu. If menu 2
  // opens before the task of menu 1 runs, serial 1 differs from 2 and menu 2 stays open.
  if (!native_ || !native_->menu || native_->menu->serial != serial) return;
  auto menu = std::move(native_->menu);
  // The answer and the choice are taken out before the menu is destroyed, and the answer is called
  // last, as it may open another menu or close the view.
  auto answer = std::move(menu->answer);
  auto chosen = std::move(menu->chosen);
  menu.reset();
  if (answer) answer(std::move(chosen));
}

}  // namespace fw::gtk
