/*
 * Moves a module's zoom along a fixed ladder and builds the script that gives pages their zoom
 * code and language. One command names the module, the other takes it from the calling view; both
 * end in step_zoom, which sets the open view, stores the level and then announces it.
 */
#include "app/zoom/zoom.hpp"

#include <cmath>

#include "app/commands/args.hpp"
#include "app/modules/names.hpp"
#include "app/settings/file.hpp"
#include "app/settings/store.hpp"
#include "app/zoom/page_zoom.hpp"
#include "os/log.hpp"

namespace corvane::zoom {

using nlohmann::json;

// Only the sign of `step` counts: 3 moves one rung up, just as 1 does, and 0 resets to 1. The
// slack keeps a stored level that is a rounding error away from a rung from being given that same
// rung again. Beyond either end the last rung is returned.
double next_level(double current, int32_t step) {
  if (step == 0) return 1;
  if (step > 0) {
    for (double level : kLadder)
      if (level > current + kSlack) return level;
    return kLadder.back();
  }
  for (auto it = kLadder.rbegin(); it != kLadder.rend(); ++it)
    if (*it < current - kSlack) return *it;
  return kLadder.front();
}

double zoom_of(const fw::App& app, std::string_view module) {
  // The settings lock lasts until the return, so the level is copied out under it.
  auto settings = settings::settings_state(app).settings.lock();
  auto it = settings->zoom.find(std::string(module));
  return it == settings->zoom.end() ? 1.0 : it->second;
}

fw::Result<double> step_zoom(const fw::App& app, const std::string& module, int32_t step) {
  double level = next_level(zoom_of(app, module), step);
  // A module without an open view still gets its level stored. When an open view refuses the
  // level, nothing is stored or announced.
  if (auto view = app.webview(modules::view_label(module))) {
    if (auto set = view->set_zoom(level); !set) return fw::err(set.error());
  }
  // Level 1 is stored as no entry, which zoom_of reads back as 1.
  auto change = settings::change_settings(app, [&](settings::Settings& s) {
    if (std::abs(level - 1) < kSlack)
      s.zoom.erase(module);
    else
      s.zoom[module] = level;
  });
  // A failed save is only logged; the view already shows the new level, so it is still announced
  // and returned.
  if (!change.saved) log("settings", "couldn't save the zoom: " + change.saved.error());
  // A record: module first, then the level written as in the settings file.
  (void)app.emit_all_text("zoom-changed", "{\"module\":" + json(module).dump() +
                                              ",\"level\":" + settings::format_level(level) + "}");
  return level;
}

std::string_view page_zoom_script() {
  return generated::kPageZoomScript;
}

std::string zoom_script(const fw::App& app) {
  std::string script = "window.__CORVANE_DESKTOP__ = true; ";
  script += page_zoom_script();
  // The language is copied and the lock released within this statement.
  auto language = settings::settings_state(app).settings.lock()->language;
  if (language) {
    script += " window.__CORVANE_LANGUAGE__ = ";
    // dump quotes and escapes the text for the script; with `replace`, invalid UTF-8 is
    // substituted instead of throwing.
    script += json(*language).dump(-1, ' ', false, json::error_handler_t::replace);
    script += ";";
  }
  return script;
}

namespace {

void answer(fw::Invoke& invoke, const fw::Result<double>& level) {
  if (!level) return invoke.resolver.reject(level.error());
  invoke.resolver.resolve(*level);
}

}  // namespace

void module_zoom(const fw::App& app, fw::Invoke& invoke) {
  const auto& a = invoke.request.args;
  auto module = args::text(a, "module", "module_zoom");
  if (!module) return invoke.resolver.reject(module.error());
  auto step = args::step(a, "step", "module_zoom");
  if (!step) return invoke.resolver.reject(step.error());
  answer(invoke, step_zoom(app, *module, *step));
}

void page_zoom(const fw::App& app, fw::Invoke& invoke) {
  auto step = args::step(invoke.request.args, "step", "page_zoom");
  if (!step) return invoke.resolver.reject(step.error());
  // The module comes from the calling view's label, not from an argument, so a page zooms only its
  // own module.
  auto module = modules::module_of_view(invoke.request.webview);
  if (!module) return invoke.resolver.reject("not a module");
  answer(invoke, step_zoom(app, *module, *step));
}

}  // namespace corvane::zoom
