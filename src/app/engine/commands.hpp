#pragma once

#include "fw/app.hpp"

// The Media Manager's page commands. Each is a task on the run time's
// workers; the start, the stop and the status query run on the blocking pool
// while the task waits. None takes an argument from the page.
namespace corvane::engine {

// Switches on: saves the setting (a failed save rejects, nothing else
// happens), announces media-manager-changed true, starts the agent and
// answers null or the start's error text. Holds `switching` throughout.
void activate_media_manager(const fw::App& app, fw::Invoke& invoke);

// Switches off: saves the setting, stops the agent, clears the problem,
// announces false, answers null, and about 300 ms later closes the photos
// view (so a caller inside that view gets its answer first). Holds
// `switching` throughout.
void deactivate_media_manager(const fw::App& app, fw::Invoke& invoke);

// Starts the agent whatever the setting says; null or the start's error text.
void start_engine(const fw::App& app, fw::Invoke& invoke);

// The status object of agent_stats in its fixed member order; never rejects.
void engine_status(const fw::App& app, fw::Invoke& invoke);

// Emits media-manager-changed with `on` to every page. Any thread.
fw::Status emit_media_manager_changed(const fw::App& app, bool on);

}  // namespace corvane::engine
