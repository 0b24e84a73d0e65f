/*
 * Carries out the commands that open, hide, reload, navigate and enlarge module views. Views are
 * found through labels made from module names, so this code keeps no table of open modules.
 * open_module and module_fullscreen share Layout: the first stores the top edge to which the
 * second returns the view when full screen ends. module_url supplies the start address for both
 * opening and reloading, and an unknown name is rejected when it answers none.
 */
#include "app/modules/views.hpp"

#include <cmath>
#include <utility>

#include "app/commands/args.hpp"
#include "app/context.hpp"
#include "app/downloads/downloads.hpp"
#include "app/engine/drag_drop.hpp"
#include "app/engine/state.hpp"
#include "app/layout/layout.hpp"
#include "app/modules/geometry.hpp"
#include "app/modules/module_commands.hpp"
#include "app/modules/names.hpp"
#include "app/zoom/zoom.hpp"
#include "fw/origin.hpp"
#include "fw/state.hpp"

namespace corvane::modules {

using nlohmann::json;

namespace {

// The one module treated specially here: its page comes from the agent, it takes native file drops
// and it may go full screen.
constexpr const char* kPhotos = "photos";

std::string unknown_module(std::string_view module) {
  return "unknown module " + std::string(module);
}

// The framework's wording for a managed value that a command takes but that
// is not registered.
std::shared_ptr<LayoutState> layout_or_reject(const fw::App& app, fw::Invoke& invoke) {
  // On null the invoke has already been rejected, so the caller must return without answering it
  // again.
  auto layout = layout_state(app);
  if (!layout)
    invoke.resolver.reject("state not managed for the type `" + fw::type_name(typeid(LayoutState)) +
                           "`");
  return layout;
}

// The start addresses are compiled in or built here, but a bad one must
// still not reach the view. The text holds no address: the photos address
// carries the secret.
fw::Status check_address(const std::string& url) {
  if (!fw::parse_url(url)) return fw::err("the start address is not a valid URL");
  return fw::ok();
}

// Both results are dropped, so the other module opens even if the window or the photos page fails
// to respond. The photos view is hidden, not closed, and without the event its page would still
// act as if it were full screen.
void leave_fullscreen_for_other_module(const fw::App& app, fw::Window& main) {
  (void)main.set_fullscreen(false);
  if (auto photos = app.webview(view_label(kPhotos)))
    (void)photos->eval(
        "window.dispatchEvent(new CustomEvent('corvane-fullscreen', { detail: { on: false } }))");
}

fw::Result<std::shared_ptr<fw::Webview>> create_view(const fw::App& app, fw::Window& main,
                                                     const std::string& module,
                                                     const std::string& url, const Bounds& bounds) {
  // Checked before anything is built, so a bad address leaves no half-made view behind.
  if (auto valid = check_address(url); !valid) return fw::err(valid.error());
  fw::WebviewOptions options;
  options.label = view_label(module);
  options.url = url;
  options.init_scripts = {zoom::zoom_script(app)};
  // Module pages take file drops themselves; the photos view keeps the
  // native handling.
  options.native_drag_drop = module == kPhotos;
  // A weak hold: the view's options live in the application's own table.
  options.on_download = [core = app.core().weak_from_this()](fw::Webview& view,
                                                             fw::DownloadEvent& event) {
    // If the application is already gone, there is no handle to pass on and the event is answered
    // with true.
    auto alive = core.lock();
    return alive ? downloads::on_download(alive->handle(), view, event) : true;
  };
  // This has to come before add_child, which takes the options by move.
  if (module == kPhotos) engine::attach_photos_drag_drop(app, options);
  options.position = bounds.position;
  options.size = bounds.size;
  auto view = main.add_child(std::move(options));
  if (!view) return view;
  // A level within kSlack of 1 needs no request. A failed set_zoom does not undo the creation, and
  // the view stays at its initial zoom.
  if (double level = zoom::zoom_of(app, module); std::abs(level - 1) > zoom::kSlack)
    (void)(*view)->set_zoom(level);
  return view;
}

}  // namespace

// The photos address is put together on each call from the engine's current state, so a stored
// copy can go stale. Keep the result out of messages and logs.
std::optional<std::string> module_url(const fw::App& app, std::string_view module) {
  if (module == "messaging") return std::string(messaging_url());
  if (module == "viewer") return std::string(viewer_url());
  if (module == kPhotos) {
    auto& engine = app.state<engine::Engine>();
    return engine::agent_origin(engine) + "/__engine/open?secret=" + engine.secret + "&next=/";
  }
  return std::nullopt;
}

void open_module(const fw::App& app, fw::Invoke& invoke) {
  auto layout = layout_or_reject(app, invoke);
  if (!layout) return;
  const auto& a = invoke.request.args;
  auto module = args::text(a, "module", "open_module");
  if (!module) return invoke.resolver.reject(module.error());
  auto top = args::number(a, "top", "open_module");
  if (!top) return invoke.resolver.reject(top.error());

  // An unknown name is rejected before anything changes, so full screen and the visible views stay
  // as they were.
  auto url = module_url(app, *module);
  if (!url) return invoke.resolver.reject(unknown_module(*module));
  auto main = app.window("main");
  if (!main) return invoke.resolver.reject("no main window");

  // Reads and clears the flag under one lock, which is released at the end of the statement. The
  // requests in the branch below therefore run without it.
  bool was_fullscreen = std::exchange(layout->lock()->fullscreen, false);
  if (was_fullscreen) {
    if (*module != kPhotos)
      leave_fullscreen_for_other_module(app, *main);
    else
      layout->lock()->fullscreen = true;  // photos opened again stays full screen
  }
  // With a `top` of 44 the view starts at 44, or at 0 while photos fills the window.
  double y = layout->lock()->fullscreen ? 0 : *top;

  auto area = window_area(*main);
  if (!area) return invoke.resolver.reject(area.error());
  Bounds bounds = below(*area, y);

  const std::string label = view_label(*module);
  // Hiding waits until the area is known, so a failed measurement leaves the earlier view on
  // screen. When "module-viewer" is opened, "module-photos" and "auth" are hidden, and labels
  // outside these two patterns are left alone.
  for (auto& view : app.webviews()) {
    const std::string& other = view->label();
    if ((other.starts_with(kViewPrefix) && other != label) || other == "auth") (void)view->hide();
  }

  // An existing view keeps its page and is only moved, shown and focused; a missing one is created
  // at the same bounds. A failed focus is ignored because the view is already visible.
  if (auto view = app.webview(label)) {
    if (auto placed = place(*view, bounds); !placed) return invoke.resolver.reject(placed.error());
    if (auto shown = view->show(); !shown) return invoke.resolver.reject(shown.error());
    (void)view->set_focus();
  } else if (auto made = create_view(app, *main, *module, *url, bounds); !made) {
    return invoke.resolver.reject(made.error());
  }

  {
    // Written only once the view is up, so a failed opening keeps the previous module and top. The
    // argument is stored and not y, which is 0 in full screen and would lose the edge that
    // module_fullscreen restores.
    auto current = layout->lock();
    current->module = *module;
    current->top = *top;
  }
  invoke.resolver.resolve(nullptr);
}

void hide_modules(const fw::App& app, fw::Invoke& invoke) {
  auto layout = layout_or_reject(app, invoke);
  if (!layout) return;
  // The sign-in view has no such prefix, so it is not touched here.
  for (auto& view : app.webviews())
    if (view->label().starts_with(kViewPrefix)) (void)view->hide();
  layout->lock()->module.reset();
  invoke.resolver.resolve(nullptr);
}

void reload_module(const fw::App& app, fw::Invoke& invoke) {
  auto module = args::text(invoke.request.args, "module", "reload_module");
  if (!module) return invoke.resolver.reject(module.error());
  auto url = module_url(app, *module);
  if (!url) return invoke.resolver.reject(unknown_module(*module));
  auto view = app.webview(view_label(*module));
  // Nothing needs reloading in this case, as open_module will create the view with a freshly built
  // address.
  if (!view) return invoke.resolver.resolve(nullptr);
  // The new page must report ready before commands go to it directly.
  forget_ready_module(app, *module);
  if (auto valid = check_address(*url); !valid) return invoke.resolver.reject(valid.error());
  if (auto loaded = view->navigate(*url); !loaded) return invoke.resolver.reject(loaded.error());
  invoke.resolver.resolve(nullptr);
}

void module_go(const fw::App& app, fw::Invoke& invoke) {
  const auto& a = invoke.request.args;
  auto module = args::text(a, "module", "module_go");
  if (!module) return invoke.resolver.reject(module.error());
  auto path = args::text(a, "path", "module_go");
  if (!path) return invoke.resolver.reject(path.error());

  // "//host" would be another site to pushState.
  if (!path->starts_with("/") || path->starts_with("//"))
    return invoke.resolver.reject("not a path of the site");
  auto view = app.webview(view_label(*module));
  if (!view) return invoke.resolver.reject("the module isn't open");
  // Dumping the path as JSON yields a quoted and escaped script literal, so a quote or backslash
  // in it cannot end the string early. Invalid UTF-8 is replaced, where the default would throw.
  std::string literal = json(*path).dump(-1, ' ', false, json::error_handler_t::replace);
  // pushState fires no popstate by itself, so the event is sent by hand to let the page's router
  // notice the new path.
  if (auto done = view->eval("history.pushState(null, '', " + literal +
                             "); window.dispatchEvent(new PopStateEvent('popstate'));");
      !done)
    return invoke.resolver.reject(done.error());
  invoke.resolver.resolve(nullptr);
}

void module_fullscreen(const fw::App& app, fw::Invoke& invoke) {
  auto layout = layout_or_reject(app, invoke);
  if (!layout) return;
  auto on = args::boolean(invoke.request.args, "on", "module_fullscreen");
  if (!on) return invoke.resolver.reject(on.error());

  // Tested before Layout is written, so a call from another view changes nothing.
  if (invoke.request.webview != view_label(kPhotos))
    return invoke.resolver.reject("not allowed here");
  auto main = app.window("main");
  if (!main) return invoke.resolver.reject("no main window");

  double y;
  {
    // The flag and y are settled under one lock, so they agree: with a stored top of 44, y is 0
    // when entering and 44 when leaving.
    auto current = layout->lock();
    current->fullscreen = *on;
    y = *on ? 0 : current->top;
  }
  if (auto done = main->set_fullscreen(*on); !done) return invoke.resolver.reject(done.error());

  // The window has accepted the change by now, so a failed measurement or a missing view no longer
  // rejects the command.
  auto view = app.webview(invoke.request.webview);
  if (auto area = window_area(*main); area && view) place_ignoring_errors(*view, below(*area, y));
  if (*on && view) (void)view->set_focus();
  invoke.resolver.resolve(nullptr);
}

}  // namespace corvane::modules
