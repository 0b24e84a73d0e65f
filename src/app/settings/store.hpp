#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/settings/state.hpp"
#include "fw/result.hpp"

// Loading, changing and saving the settings, and what they decide.
namespace corvane::settings {

// settings.json in the local data folder; none when the folder can't be
// resolved. Any thread.
std::optional<std::filesystem::path> settings_path(const fw::App& app);

// Setup, loop thread: reads settings.json (a missing, unreadable or unusable
// file silently gives the defaults), applies its theme to "main" while the
// window is still hidden, then stores the record.
void load_settings(const fw::App& app);

// Writes `copy` to `path`, creating its folders: the old file or the new one
// is found there whole at every moment. Answers the system's error text.
fw::Status write_settings(const std::filesystem::path& path, const Settings& copy);

// Writes `copy` to settings_path(); success without writing while the folder
// can't be resolved. Two saves must not overlap, so callers go through
// change_settings, which holds the save lock. Any thread; blocks on the disk.
fw::Status save_settings(const fw::App& app, const Settings& copy);

// What a change did: the record before and after it, and the save's result.
struct Change {
  Settings before;
  Settings after;
  fw::Status saved;
};

// Applies `edit` to the record under its lock, takes the copy and saves it
// (nothing written, success, while the folder can't be resolved). The save
// lock is held from before the copy to the end of the write, so concurrent
// changes reach the file in the order of their copies. `edit` must be quick
// and take no lock. Any thread but blocks on the disk; never waits for the
// loop.
Change change_settings(const fw::App& app, const std::function<void(Settings&)>& edit);

// Sets the theme of the window "main": "dark" and "light" exactly, anything
// else or none follows the system. No window or a failed request is ignored.
// Any thread.
void apply_theme(const fw::App& app, const std::optional<std::string>& theme);

// The explicit choice when there is one; otherwise whether the agent's device
// file $HOME/.halvoria/device.json exists as a file (links followed; a folder
// of that name or an error counts as absent; no HOME counts as off). Looked
// up on every call. Any thread; takes the settings lock briefly.
bool media_manager_on(const fw::App& app);

// Stores the explicit choice and saves; answers the save's error text.
// Worker threads.
fw::Status set_media_manager_setting(const fw::App& app, bool on);

}  // namespace corvane::settings
