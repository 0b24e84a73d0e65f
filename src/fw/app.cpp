/*
 * Holds the running application's windows, views and trays, and carries calls from pages to
 * handlers and events back to pages. A call enters at `AppCore::invoke`, passes the permission
 * check and goes to the core commands and plug-ins, or to the application's handler when its name
 * has no plug-in prefix. An event is turned into text, handed to the loop thread and delivered to
 * the views that listen for it. `Builder::build` assembles the parts and `run` gives control to
 * the backend. One mutex guards the tables and the subscriptions; it is released before events are
 * delivered or handlers run.
 */
#include "fw/app.hpp"

#include <fstream>
#include <future>
#include <iterator>
#include <variant>

#include "fw/fatal.hpp"
#include "fw/origin.hpp"

namespace fw {

using nlohmann::json;

// `paths_` and `acl_` read `context_`, so the class must declare it ahead of them: members are
// initialized in order of declaration.
AppCore::AppCore(Context context, std::unique_ptr<Backend> backend, std::vector<std::string> args)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      args_(std::move(args)),
      paths_(context_.identifier),
      acl_(context_.acl, context_.local_origin()) {}

// Works once a shared pointer owns the core, as in `Builder::build`; inside the constructor it
// would throw.
App AppCore::handle() {
  return App(shared_from_this());
}

// The shared pointer keeps the window alive for the caller after the lock is released. An unknown
// label gives null.
std::shared_ptr<Window> AppCore::window(std::string_view label) const {
  std::lock_guard g(table_mutex_);
  for (auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

std::shared_ptr<Webview> AppCore::webview(std::string_view label) const {
  std::lock_guard g(table_mutex_);
  for (auto& v : views_)
    if (v->label() == label) return v;
  return nullptr;
}

// A copy, so the caller can walk the views without the lock while the table changes.
std::vector<std::shared_ptr<Webview>> AppCore::webviews() const {
  std::lock_guard g(table_mutex_);
  return views_;
}

std::shared_ptr<Tray> AppCore::tray(std::string_view id) const {
  std::lock_guard g(table_mutex_);
  for (auto& t : trays_)
    if (t->id() == id) return t;
  return nullptr;
}

void AppCore::add_tray(std::shared_ptr<Tray> tray) {
  std::lock_guard g(table_mutex_);
  trays_.push_back(std::move(tray));
}

void AppCore::add_window(std::shared_ptr<Window> window) {
  std::lock_guard g(table_mutex_);
  windows_.push_back(std::move(window));
}

void AppCore::add_view(std::shared_ptr<Webview> view) {
  std::lock_guard g(table_mutex_);
  views_.push_back(std::move(view));
}

void AppCore::remove_view(std::string_view label) {
  std::lock_guard g(table_mutex_);
  std::erase_if(views_, [&](auto& v) { return v->label() == label; });
  // Subscriptions are stored by label, so a later view with the same label would otherwise inherit
  // them.
  if (auto it = listening_.find(label); it != listening_.end()) listening_.erase(it);
}

// The old document's subscriptions end here; the new one has to listen again.
void AppCore::document_committed(std::string_view label) {
  std::lock_guard g(table_mutex_);
  if (auto it = listening_.find(label); it != listening_.end()) listening_.erase(it);
}

// Without a label the event goes to each view that listens for it. The arguments are copied into
// the closure, because it may run after this call has returned.
void AppCore::emit(std::optional<std::string_view> label, std::string_view event,
                   const std::string& payload_json) {
  // The listeners are looked up on the loop thread, where documents commit:
  // an event is never delivered to a document that committed after the
  // look-up and so never subscribed.
  auto deliver = [self = shared_from_this(),
                  label = label ? std::optional<std::string>(*label) : std::optional<std::string>(),
                  event = std::string(event), payload = payload_json]() -> Status {
    // Collected under the lock and served after it, so a delivery that comes back to these tables
    // does not block on the mutex. The shared pointers keep the views alive meanwhile.
    std::vector<std::shared_ptr<Webview>> targets;
    {
      std::lock_guard g(self->table_mutex_);
      for (auto& v : self->views_) {
        if (label && v->label() != *label) continue;
        auto it = self->listening_.find(v->label());
        if (it == self->listening_.end() || !it->second.contains(event)) continue;
        targets.push_back(v);
      }
    }
    // The outcome is dropped, so a view that fails does not keep the event from the others.
    for (auto& v : targets) (void)v->deliver_event(event, payload);
    return ok();
  };
  (void)backend_->run_or_post(std::move(deliver));
}

void AppCore::ready() {
  if (ready_done_) return;
  // Set before the work starts, so a call made from the setup hook returns at once too.
  ready_done_ = true;
  for (const auto& config : context_.windows) {
    auto made = backend_->create_window(*this, config);
    if (!made) fatal("failed to create the window " + config.label + ": " + made.error());
  }
  // The setup hook runs after the configured windows were created and before the run handler hears
  // of `Ready`.
  App app = handle();
  if (setup_hook) {
    if (auto done = setup_hook(app); !done)
      fatal("error while running setup hook: " + done.error());
  }
  RunEvent event{RunEvent::Kind::Ready, std::nullopt};
  if (run_handler) run_handler(app, event);
}

void AppCore::window_event(Window& window, WindowEvent& event) {
  App app = handle();
  // The handlers share one event object, so a later one sees what an earlier one changed in it.
  for (auto& handler : window_handlers) handler(app, window, event);
}

void AppCore::exit_requested(std::optional<int> code) {
  RunEvent event{RunEvent::Kind::ExitRequested, code};
  if (run_handler) run_handler(handle(), event);
  // Read after the handler ran, as the handler can set it to keep the application going. Without a
  // code the loop stops with 0.
  if (!event.exit_prevented) {
    exit_started_ = true;
    backend_->stop(code.value_or(0));
  }
}

void AppCore::exiting() {
  // Set here as well, so the flag also holds when the loop ends without `exit_requested`.
  exit_started_ = true;
  RunEvent event{RunEvent::Kind::Exit, std::nullopt};
  if (run_handler) run_handler(handle(), event);
}

namespace {

// The page's text, or none when the member is missing or of another type.
std::optional<std::string> text_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Decoded without json's throwing accessors: the items come from the page.
Result<std::vector<MenuItem>> parse_menu(const json& items) {
  // Null lands here too, which is what the caller passes when `items` is missing. One bad item
  // fails the whole menu.
  if (!items.is_array()) return err("menu items must be an array");
  std::vector<MenuItem> out;
  for (const auto& item : items) {
    if (!item.is_object()) return err("a menu item must be an object");
    MenuItem m;
    // A missing kind means a plain item, while a kind that is not a text is an error.
    std::string kind = "plain";
    if (auto k = item.find("kind"); k != item.end()) {
      if (!k->is_string()) return err("a menu item's kind must be a text");
      kind = k->get<std::string>();
    }
    if (kind == "separator") {
      m.kind = MenuItem::Kind::Separator;
      // A separator is finished here, before the id and label that the other kinds must have.
      out.push_back(m);
      continue;
    }
    if (kind == "check") {
      m.kind = MenuItem::Kind::Check;
    } else if (kind != "plain") {
      return err("unknown menu item kind " + kind);
    }
    auto id = text_member(item, "id");
    auto label = text_member(item, "label");
    if (!id || !label) return err("a menu item needs a text id and label");
    m.id = std::move(*id);
    m.label = std::move(*label);
    // The two flags are optional: a missing one, or one that is not a boolean, leaves the item's
    // default. "disabled" is stored inverted, so true gives `enabled` false.
    if (auto c = item.find("checked"); c != item.end() && c->is_boolean()) m.checked = *c;
    if (auto d = item.find("disabled"); d != item.end() && d->is_boolean()) m.enabled = !*d;
    out.push_back(std::move(m));
  }
  return out;
}

// A coordinate of the popup: a number, 0 when missing.
Result<double> coordinate(const json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end()) return 0.0;
  if (!it->is_number())
    return err(std::string("invalid args `") + name + "` for command `popup`: expected a number");
  return it->get<double>();
}

}  // namespace

// The framework's own page commands: event listening and native menus.
bool AppCore::core_command(const std::string& command, Invoke& invoke) {
  // Answering true means that the call is dealt with, even if it was rejected or will be answered
  // later. False lets `invoke` go on to the plug-ins.
  const auto& args = invoke.request.args;
  if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
    auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
      // "plugin:event|" has 13 characters, so the text names just `listen` or `unlisten`.
      invoke.resolver.reject("invalid args `event` for command `" + command.substr(13) +
                             "`: expected a string");
      return true;
    }
    {
      std::lock_guard g(table_mutex_);
      // The label comes from the request and not from the arguments, so a page subscribes for its
      // own view.
      auto& events = listening_[invoke.request.webview];
      if (command == "plugin:event|listen")
        events.insert(event->get<std::string>());
      else
        events.erase(event->get<std::string>());
    }
    invoke.resolver.resolve(nullptr);
    return true;
  }
  if (command == "plugin:menu|popup") {
    auto found = args.find("items");
    auto items = found == args.end() ? parse_menu(json()) : parse_menu(*found);
    if (!items) {
      invoke.resolver.reject("invalid args `items` for command `popup`: " + items.error());
      return true;
    }
    auto x = coordinate(args, "x");
    auto y = coordinate(args, "y");
    if (!x || !y) {
      invoke.resolver.reject(!x ? x.error() : y.error());
      return true;
    }
    // Looked up by label at this point, because the view may have been removed since the call was
    // made.
    auto view = webview(invoke.request.webview);
    if (!view) {
      invoke.resolver.reject("the calling web view is gone");
      return true;
    }
    // The callback owns this copy, so it can answer after this function has returned. A menu
    // closed without a choice resolves to null.
    Resolver resolver = invoke.resolver;
    auto shown = view->popup_menu(std::move(*items), {*x, *y}, [resolver](auto chosen) {
      resolver.resolve(chosen ? json(*chosen) : json(nullptr));
    });
    if (!shown) invoke.resolver.reject(shown.error());
    return true;
  }
  return false;
}

void AppCore::invoke(InvokeRequest request, Resolver resolver) {
  // Comes before any handler sees the call. The scope values it answers travel with the call, for
  // handlers that limit their arguments by them.
  auto scope = acl_.check(request.command, request.window, request.webview, request.url);
  if (!scope) {
    resolver.reject(scope.error());
    return;
  }
  Invoke call{std::move(request), std::move(resolver), std::move(*scope)};
  // Copied, since a handler may move the call away while the name is still needed for routing and
  // for the rejection text.
  const std::string command = call.request.command;
  App app = handle();
  // The arguments are the page's: a json accessor that throws on them must
  // reject this call, not unwind through the backend's C callbacks. The copy
  // shares the answer and stays usable if the handler moved the call away.
  Resolver answer = call.resolver;
  try {
    if (command.starts_with("plugin:")) {
      if (core_command(command, call)) return;
      auto bar = command.find('|');
      if (bar != std::string::npos) {
        // For "plugin:dialog|open" the bar is at 13, so six characters from 7 give "dialog" and
        // the rest after the bar is "open".
        std::string name = command.substr(7, bar - 7);
        for (auto& plugin : plugins) {
          if (plugin->name() != name) continue;
          // A plug-in that answers false passes the call on, at last to the rejection at the end.
          if (plugin->handle(app, std::string_view(command).substr(bar + 1), call)) return;
        }
      }
    } else if (invoke_handler && invoke_handler(app, call)) {
      return;
    }
  } catch (const json::exception& e) {
    answer.reject("invalid args for command `" + command + "`: " + e.what());
    return;
  }
  // Uses the call's own resolver, so a handler that answers false must not have moved it away.
  call.resolver.reject(command_not_found(command));
}

Status App::emit_all(std::string_view event, const json& payload) const {
  return emit_all_text(event, payload.dump());
}

Status App::emit_to(std::string_view label, std::string_view event, const json& payload) const {
  return emit_to_text(label, event, payload.dump());
}

// The text is passed on unparsed, so it must already be JSON. Success means that the event was
// handed over, not that a view received it.
Status App::emit_all_text(std::string_view event, std::string payload_json) const {
  core_->emit(std::nullopt, event, payload_json);
  return ok();
}

Status App::emit_to_text(std::string_view label, std::string_view event,
                         std::string payload_json) const {
  core_->emit(label, event, payload_json);
  return ok();
}

Status App::exit(int code) const {
  auto core = core_;
  // Posted even from the loop thread, so the exit handling does not run inside the caller. Success
  // means that the request is queued; the run handler can still prevent the exit.
  if (!core->backend().post([core, code] { core->exit_requested(code); })) return err(kLoopGone);
  return ok();
}

Result<std::shared_ptr<Tray>> App::create_tray(TrayOptions options) const {
  auto core = core_;
  // The options are moved out on the loop thread, so the closure below is good for a single run.
  auto opts = std::make_shared<TrayOptions>(std::move(options));
  return core->backend().run_or_wait<std::shared_ptr<Tray>>(
      [core, opts] { return core->backend().create_tray(*core, std::move(*opts)); });
}

Status App::clear_browsing_data() const {
  auto core = core_;
  // Waiting here would block the loop that has to finish the request. It is just started, and the
  // answer does not tell its outcome.
  if (core->backend().on_loop_thread()) {
    core->backend().clear_browsing_data([](Status) {});
    return ok();
  }
  auto promise = std::make_shared<std::promise<Status>>();
  auto outcome = promise->get_future();
  if (!core->backend().post([core, promise] {
        core->backend().clear_browsing_data([promise](Status s) { promise->set_value(s); });
      }))
    return err(kLoopGone);
  try {
    return outcome.get();
  } catch (const std::future_error&) {
    // The loop ended before it ran the request.
    return err(kLoopGone);
  }
}

// The order of adding counts: plug-ins are attached, and asked about calls, in this order.
Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// There is one handler; a second call replaces the first.
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  // Handlers add up here, and each event goes through them in the order they were added.
  window_handlers_.push_back(std::move(handler));
  return *this;
}

Result<App> Builder::build(Context context, std::unique_ptr<Backend> backend,
                           std::vector<std::string> args) {
  if (!backend) return err("no desktop backend");
  if (context.windows.empty()) return err("the configuration declares no window");
  auto core = std::make_shared<AppCore>(std::move(context), std::move(backend), std::move(args));
  // The parts are moved out of the builder, so it serves for one build.
  core->plugins = std::move(plugins_);
  core->invoke_handler = std::move(invoke_);
  core->setup_hook = std::move(setup_);
  core->window_handlers = std::move(window_handlers_);
  App app = core->handle();
  // Runs before the plug-ins attach, so `attach` can rely on what these steps set up.
  for (auto& add : states_) add(app);
  for (auto& p : core->plugins) p->attach(app);
  return app;
}

int run(const App& app, RunEventHandler on_run_event) {
  // Set before the loop starts, as `ready` reports to this handler and skips it when empty.
  app.core().run_handler = std::move(on_run_event);
  return app.core().backend().run(app.core());
}

std::vector<std::string> process_args() {
  // The kernel ends each argument with a zero byte: "a\0-b\0" gives "a" and "-b", and two zero
  // bytes in a row keep an empty argument. If the file cannot be opened, the list is empty.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  // Keeps a last argument that has no closing zero byte.
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

std::string Context::local_origin() const {
  if (dev_url) {
    // Drops the path of the development address, since grants compare a page by its origin.
    if (auto origin = parse_origin(*dev_url)) return to_string(*origin);
    return *dev_url;  // a malformed address matches no grant
  }
  return "corvane://localhost";
}

std::string Context::main_url(const WindowConfig& window) const {
  return dev_url.value_or(local_origin() + "/" + window.url);
}

}  // namespace fw
