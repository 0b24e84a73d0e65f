#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "fw/app.hpp"

// Commands from the shell page to module pages, held per module until its
// page reports ready. The ready set and the queues are parts of
// settings::State, each locked on its own and never both at once.
namespace corvane::modules {

// Compact JSON with every object's members in ascending byte order of their
// keys, whatever order the sender used. Pure.
std::string compact_json(const nlohmann::json& value);

// module_command (`module`, `command` from the shell page; any JSON value,
// null included). Delivered at once as the DOM event "corvane-desktop" when
// the module is ready, its view exists and the view's committed document has
// the origin of the module's start address; else queued. The module name is
// not checked (a name without a start address is only ever queued). Loop
// thread.
void module_command(const fw::App& app, fw::Invoke& invoke);

// desktop_ready: marks the calling module view ready and answers its queue,
// oldest first (an empty array for any other caller). Loop thread, so no
// command can come between the mark and taking the queue.
void desktop_ready(const fw::App& app, fw::Invoke& invoke);

// Removes `module` from the ready set, or every module without one; queues
// are kept. Any thread.
void forget_ready_module(const fw::App& app, const std::optional<std::string>& module);

}  // namespace corvane::modules
