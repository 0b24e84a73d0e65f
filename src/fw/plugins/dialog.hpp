#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fw/plugin.hpp"
#include "fw/result.hpp"
#include "fw/types.hpp"

namespace fw::plugins {

// The page's arguments of "plugin:dialog|open" as a dialog: `title` (text),
// `multiple` and `directory` (booleans), `filters` (an array of {name,
// extensions}, each extension without its leading dot, or "*"), `defaultPath`
// (an absolute path). Every member may be missing or null; other members are
// ignored. A member of the wrong type is an error that names it. Pure; the
// arguments come from an untrusted page.
Result<OpenDialog> parse_open_dialog(const nlohmann::json& args);

// The answer to the page as JSON text: null when nothing was chosen, the
// first path as a string, or every path in an array when the page asked for
// `multiple`. Bytes that are not UTF-8 become U+FFFD. Pure.
std::string open_dialog_answer(const std::vector<std::string>& paths, bool multiple);

// The glob of a file filter for `extension` ("jpg" gives "*.[jJ][pP][gG]"):
// letters of either case match, since users' files differ in that. "*" gives
// "*". Pure.
std::string extension_pattern(std::string_view extension);

// The dialog plug-in: blocking message dialogs for the program's own
// questions, and the page command "plugin:dialog|open", which shows a
// file-open dialog for the calling view's window without blocking the loop
// and answers as `open_dialog_answer` says once the user has chosen. Its
// other page commands are not built: a page that calls them is not handled.
class Dialog final : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  // Loop thread; the arguments come from an untrusted page.
  bool handle(const App& app, std::string_view command, Invoke& invoke) override;

  // Shows `dialog` on the loop thread and blocks the calling thread until it
  // is answered: true only for the first button. False at once when the loop
  // is gone, or when it ends with the dialog still open. A plain thread only:
  // asked on the loop thread it would wait for itself (fatal), and a worker
  // must not be held by a user.
  bool ask(const App& app, const MessageDialog& dialog) const;
};

std::shared_ptr<Plugin> make_dialog();

}  // namespace fw::plugins
