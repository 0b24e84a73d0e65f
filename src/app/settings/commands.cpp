#include "app/settings/commands.hpp"

#include "app/commands/args.hpp"
#include "app/settings/file.hpp"
#include "app/settings/store.hpp"

namespace corvane::settings {

using nlohmann::json;

void get_settings(const fw::App& app, fw::Invoke& invoke) {
  invoke.resolver.resolve_text(settings_json(settings_state(app).settings.copy()));
}

namespace {

void announce_language(const fw::App& app, const std::string& language) {
  std::string literal = json(language).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string detail = json{{"language", language}, {"type", "language"}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
  for (auto& view : app.webviews()) {
    if (!view->label().starts_with("module-")) continue;
    (void)view->eval("window.__CORVANE_LANGUAGE__ = " + literal + ";");
    (void)view->eval("window.dispatchEvent(new CustomEvent('corvane-desktop', { detail: " + detail +
                     " }));");
  }
}

}  // namespace

void set_settings(const fw::App& app, fw::Invoke& invoke) {
  const auto& a = invoke.request.args;
  auto language = args::optional_text(a, "language", "set_settings");
  if (!language) return invoke.resolver.reject(language.error());
  auto theme = args::optional_text(a, "theme", "set_settings");
  if (!theme) return invoke.resolver.reject(theme.error());

  Change change = change_settings(app, [&](Settings& s) {
    s.language = *language;
    s.theme = *theme;
  });
  if (!change.saved) return invoke.resolver.reject(change.saved.error());

  if (change.before.theme != change.after.theme) apply_theme(app, change.after.theme);
  if (change.after.language && change.after.language != change.before.language)
    announce_language(app, *change.after.language);
  invoke.resolver.resolve(nullptr);
}

}  // namespace corvane::settings
