#include "app/modules/module_commands.hpp"

#include "app/commands/args.hpp"
#include "app/modules/names.hpp"
#include "app/settings/state.hpp"

namespace corvane::modules {

using nlohmann::json;

std::string compact_json(const json& value) {
  // nlohmann keeps object members in a std::map, which orders keys bytewise.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void module_command(const fw::App& app, fw::Invoke& invoke) {
  const auto& a = invoke.request.args;
  auto module = args::text(a, "module", "module_command");
  if (!module) return invoke.resolver.reject(module.error());
  auto command = args::any(a, "command", "module_command");
  if (!command) return invoke.resolver.reject(command.error());

  auto& state = settings::settings_state(app);
  bool ready = state.ready_modules.lock()->contains(*module);
  auto view = app.webview(view_label(*module));
  if (ready && view) {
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
