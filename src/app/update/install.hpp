#pragma once

#include <string>
#include <string_view>

#include "fw/app.hpp"
#include "fw/types.hpp"

namespace corvane::updater {

// Command install_update (sync, loop thread; the main view only): starts a
// detached plain thread running confirm_install and answers null at once,
// whatever that thread then does. Fatal when the thread cannot start.
void install_update(const fw::App& app, fw::Invoke& invoke);

// Asks the user first while the media agent is busy, then installs. On a plain
// thread of its own (install_update's, the tray check's); may wait for the
// agent and for a dialog.
void confirm_install(const fw::App& app);

// Installs the waiting download once, without asking. Of simultaneous callers
// exactly one takes the download; the others return at once. The marker goes
// before the install; a failed install is logged ("[update] install: "),
// announced, and withdrawn from the shell page ("update-ready" with null), and
// the download is gone. Returns only when nothing was installed: a successful
// install restarts the program. Plain threads only; holds the Updates mutex
// only to take the pair out.
void install_downloaded_update(const fw::App& app);

// Every notice of the self-update: a plain notice of the notification
// plug-in with the title and the body, nothing else; a failure to show it is
// dropped. Fatal when the plug-in is not registered. Any thread; waits for the
// notification server (bounded).
void show_update_notice(const fw::App& app, std::string_view title, std::string_view body);

// The dialog plug-in's blocking dialog: true only for the first button.
// Fatal when the plug-in is not registered. Plain threads only.
bool ask_user(const fw::App& app, const fw::MessageDialog& dialog);

// The question asked before an install while the agent is busy with `work`.
// Pure.
fw::MessageDialog busy_install_dialog(std::string_view work);

}  // namespace corvane::updater
