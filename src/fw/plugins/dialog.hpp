#pragma once

#include <memory>

#include "fw/plugin.hpp"
#include "fw/types.hpp"

namespace fw::plugins {

// The dialog plug-in: blocking message dialogs for the program's own
// questions. No page command of it is built: what a page calls of it is not
// handled.
class Dialog final : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  bool handle(const App&, std::string_view, Invoke&) override { return false; }

  // Shows `dialog` on the loop thread and blocks the calling thread until it
  // is answered: true only for the first button. False at once when the loop
  // is gone, or when it ends with the dialog still open. A plain thread only:
  // asked on the loop thread it would wait for itself (fatal), and a worker
  // must not be held by a user.
  bool ask(const App& app, const MessageDialog& dialog) const;
};

std::shared_ptr<Plugin> make_dialog();

}  // namespace fw::plugins
