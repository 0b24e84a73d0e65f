#include "app/modules/module_commands.hpp"

#include "app/commands/args.hpp"
#include "app/modules/names.hpp"
#include "app/modules/views.hpp"
#include "app/settings/state.hpp"
#include "fw/origin.hpp"

namespace corvane::modules {

using nlohmann::json;

std::string compact_json(const json& value) {
  // nlohmann keeps object members in a std::map, which orders keys bytewise.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// Whether the view's committed document is the module's own site: a view that
// followed a link elsewhere keeps its ready mark, but the commands (with the
// conversations in them) are for the module's pages only.
bool shows_module_site(const fw::App& app, fw::Webview& view, std::string_view module) {
  auto start = module_url(app, module);
  auto shown = view.url();
  if (!start || !shown) return false;
  auto own = fw::parse_origin(*start);
  auto current = fw::parse_origin(*shown);
  return own && current && *own == *current;
}

}  // namespace

void module_command(const fw::App& app, fw::Invoke& invoke) {
  const auto& a = invoke.request.args;
  auto module = args::text(a, "module", "module_command");
  if (!module) return invoke.resolver.reject(module.error());
  auto command = args::any(a, "command", "module_command");
  if (!command) return invoke.resolver.reject(command.error());

  auto& state = settings::settings_state(app);
  bool ready = state.ready_modules.lock()->contains(*module);
  auto view = app.webview(view_label(*module));
  if (ready && view && shows_module_site(app, *view, *module)) {
    (void)view->eval("window.dispatchEvent(new CustomEvent('corvane-desktop', { detail: " +
                     compact_json(*command) + " }));");
  } else {
    (*state.pending_commands.lock())[*module].push_back(std::move(*command));
  }
  invoke.resolver.resolve(nullptr);
}

void desktop_ready(const fw::App& app, fw::Invoke& invoke) {
  auto module = module_of_view(invoke.request.webview);
  if (!module) return invoke.resolver.resolve_text("[]");
  auto& state = settings::settings_state(app);
  state.ready_modules.lock()->insert(*module);
  json queued = json::array();
  {
    auto pending = state.pending_commands.lock();
    if (auto it = pending->find(*module); it != pending->end()) {
      for (auto& command : it->second) queued.push_back(std::move(command));
      pending->erase(it);
    }
  }
  invoke.resolver.resolve_text(compact_json(queued));
}

void forget_ready_module(const fw::App& app, const std::optional<std::string>& module) {
  auto ready = settings::settings_state(app).ready_modules.lock();
  if (module)
    ready->erase(*module);
  else
    ready->clear();
}

}  // namespace corvane::modules
