#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fw/app.hpp"
#include "os/toasts.hpp"

namespace corvane::notifications {

// The toast XML of a plain notice. Pure.
std::string notice_xml(std::string_view title, std::string_view body);

// Hands toast XML to the desktop under the recorded toast identity, shown
// under `key` when given (replacing the toast shown before under it), with
// `on_activated` called when the user clicks it. Answers the first failure's
// text. Any thread; waits for the notification server (bounded).
fw::Status show_system_toast(const fw::App& app, std::string_view xml,
                             std::optional<os::Toasts::Key> key,
                             std::function<void()> on_activated);

// A plain notice (title and body, any length, nothing cut). When the toast
// cannot be shown: one "[notify] " line, then the notification plug-in with
// the texts as given; its failure is one more line. Loop thread (any works).
void notify(const fw::App& app, std::string_view title, std::string_view body);

// A click on a notice: the main window comes up.
void on_notice_activated(const fw::App& app);

}  // namespace corvane::notifications
