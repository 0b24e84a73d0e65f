#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fw/app.hpp"

// Per-module zoom of the module views, and their start-up script.
namespace corvane::zoom {

inline constexpr std::array<double, 13> kLadder = {0.5,  0.67, 0.75, 0.8, 0.9, 1, 1.1,
                                                   1.25, 1.5,  1.75, 2,   2.5, 3};
// Slack when stepping from the current level and when a level counts as 1.
inline constexpr double kSlack = 0.000001;

// One rung at most in the step's direction (0 resets to 1); a level between
// rungs or off the ladder moves to the next rung, and the ends hold. Pure.
double next_level(double current, int32_t step);

// The stored level of `module`, or 1. Takes the settings lock to read. Any
// thread.
double zoom_of(const fw::App& app, std::string_view module);

// Applies one step to `module`: sets the level on its view when it is open (a
// failed request answers its text and changes nothing), stores it (a level
// within the slack of 1 removes the entry) and saves (a failure is only
// logged), then emits "zoom-changed". Answers the new level. Loop thread; the
// module name is untrusted and not checked.
fw::Result<double> step_zoom(const fw::App& app, const std::string& module, int32_t step);

// The page-side script that turns zoom keys and Ctrl with the wheel into
// page_zoom calls, exactly as compiled in from page_zoom.js.
std::string_view page_zoom_script();

// The initialization script of a module view: the desktop marker, the
// page-zoom script and, when one is stored, the language. Takes the settings
// lock to read. Any thread.
std::string zoom_script(const fw::App& app);

// module_zoom (`module`, `step` from the shell page) and page_zoom (`step`;
// the module is the calling view's). Loop thread.
void module_zoom(const fw::App& app, fw::Invoke& invoke);
void page_zoom(const fw::App& app, fw::Invoke& invoke);

}  // namespace corvane::zoom
