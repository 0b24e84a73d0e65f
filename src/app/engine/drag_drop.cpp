/*
 * Turns the framework's drag events on the photos view into DOM events in the agent's page. The
 * handler from attach_photos_drag_drop checks the view's origin, has drag_drop_script build the
 * JavaScript and evaluates it in the view. Event names and details enter the script only as dumped
 * JSON, so a quote or backslash in a file name stays inside its string literal.
 */
#include "app/engine/drag_drop.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "app/engine/state.hpp"
#include "fw/fatal.hpp"
#include "fw/origin.hpp"
#include "os/utf8.hpp"

namespace corvane::engine {

using nlohmann::json;

namespace {

std::string compact(const json& value) {
  // The replace handler writes U+FFFD for bytes that are not UTF-8, where nlohmann's default would
  // throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json coordinate(double v) {
  return std::isfinite(v) ? json(v) : json(nullptr);
}

std::string event_script(std::string_view name, const json& detail) {
  return "window.dispatchEvent(new CustomEvent(" + compact(std::string(name)) +
         ", { detail: " + compact(detail) + " }));";
}

}  // namespace

std::optional<std::string> drag_drop_script(const fw::DragDropEvent& event) {
  using Kind = fw::DragDropEvent::Kind;
  switch (event.kind) {
    case Kind::Enter:
      return event_script("corvane-drag", {{"count", event.paths.size()}, {"over", true}});
    case Kind::Over:
      return std::nullopt;
    case Kind::Leave:
      return event_script("corvane-drag", {{"over", false}});
    case Kind::Drop: {
      json paths = json::array();
      for (const auto& p : event.paths) paths.push_back(os::valid_utf8(p.native()));
      json position = {{"x", coordinate(event.position.x)}, {"y", coordinate(event.position.y)}};
      return event_script("corvane-drop", {{"paths", paths}, {"position", position}});
    }
  }
  return std::nullopt;
}

void attach_photos_drag_drop(const fw::App& app, fw::WebviewOptions& options) {
  auto engine = engine_state(app);
  if (!engine) fw::fatal("the media agent's state is not registered");
  // The handler keeps its own copy of this origin, which stays right because the Engine's port is
  // const.
  fw::Origin agent{.scheme = "http", .host = "127.0.0.1", .port = engine->port};
  options.on_drag_drop = [agent](fw::Webview& view, const fw::DragDropEvent& event) {
    auto url = view.url();
    if (!url) return;
    auto origin = fw::parse_origin(*url);
    // Checked for each event because the view may have navigated since the handler was attached;
    // file paths go to no other origin.
    if (!origin || *origin != agent) return;
    if (auto script = drag_drop_script(event)) (void)view.eval(*script);
  };
}

}  // namespace corvane::engine
