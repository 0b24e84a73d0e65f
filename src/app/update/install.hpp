#pragma once

#include "fw/app.hpp"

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

}  // namespace corvane::updater
