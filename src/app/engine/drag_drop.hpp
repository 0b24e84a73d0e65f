#pragma once

#include <optional>
#include <string>

#include "fw/app.hpp"
#include "fw/types.hpp"

// Files dropped onto the photos view, passed to the agent's page.
namespace corvane::engine {

// The script that raises the page's DOM event for `event`: "corvane-drag"
// with {"count","over"} on enter, {"over":false} on leave, "corvane-drop"
// with {"paths","position"} on a drop; none for the pointer moving over.
// Positions are the framework's, already logical; a coordinate that is not
// finite is null. Paths that are not UTF-8 get U+FFFD, so the JSON is always
// valid. Pure.
std::optional<std::string> drag_drop_script(const fw::DragDropEvent& event);

// Gives the photos view's options the drag-and-drop handler: on the loop
// thread, for each event, it asks the view's address and acts only while the
// view shows a page of the agent's own origin (http://127.0.0.1:<port>,
// compared as a parsed origin), evaluating drag_drop_script() there. Fatal
// without a registered Engine. Called when the view is created, so no event
// comes before the handler.
void attach_photos_drag_drop(const fw::App& app, fw::WebviewOptions& options);

}  // namespace corvane::engine
