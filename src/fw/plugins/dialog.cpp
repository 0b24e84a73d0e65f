/*
 * Serves two kinds of dialog. For a page's open command, handle checks the arguments with
 * parse_open_dialog, asks the backend to show the dialog and returns; a later callback turns the
 * chosen paths into JSON through open_dialog_answer. For the program's own questions, ask posts
 * the dialog to the loop and blocks its caller on a future that the backend's callback fulfils. An
 * error about a member names its exact place, down to an index such as filters[0].extensions[1].
 */
#include "fw/plugins/dialog.hpp"

#include <future>

#include "fw/app.hpp"
#include "fw/fatal.hpp"
#include "os/utf8.hpp"

namespace fw::plugins {

namespace {

using nlohmann::json;

std::string invalid(std::string_view member, std::string_view expected) {
  return "invalid args `" + std::string(member) + "` for command `open`: expected " +
         std::string(expected);
}

// The member `name` of `args`, or null when it is missing.
const json& member(const json& args, const char* name) {
  // Static, so the reference stays valid after the return; a found member instead points into
  // args, which must outlive it.
  static const json missing;
  auto it = args.find(name);
  return it == args.end() ? missing : *it;
}

bool valid_extension(const std::string& extension) {
  if (extension == "*") return true;
  // extension_pattern adds the dot itself, so ".png" would become a pattern with two. Dots further
  // in are allowed, as in "tar.gz".
  if (extension.empty() || extension.front() == '.') return false;
  // Stars, question marks and brackets would act as glob syntax in the pattern that
  // extension_pattern builds.
  for (char c : extension)
    if (c == '/' || c == '\\' || c == '\0' || c == '*' || c == '?' || c == '[' || c == ']')
      return false;
  return true;
}

Result<std::vector<FileFilter>> parse_filters(const json& value) {
  std::vector<FileFilter> filters;
  if (value.is_null()) return filters;
  if (!value.is_array()) return err(invalid("filters", "an array of {name, extensions}"));
  for (size_t i = 0; i < value.size(); ++i) {
    const json& item = value[i];
    std::string at = "filters[" + std::to_string(i) + "]";
    if (!item.is_object()) return err(invalid(at, "an object with `name` and `extensions`"));
    const json& name = member(item, "name");
    if (!name.is_string()) return err(invalid(at + ".name", "a string"));
    const json& extensions = member(item, "extensions");
    if (!extensions.is_array()) return err(invalid(at + ".extensions", "an array of strings"));
    FileFilter filter{name.get<std::string>(), {}};
    for (size_t k = 0; k < extensions.size(); ++k) {
      const json& extension = extensions[k];
      std::string where = at + ".extensions[" + std::to_string(k) + "]";
      if (!extension.is_string()) return err(invalid(where, "a string"));
      auto text = extension.get<std::string>();
      if (!valid_extension(text))
        return err(invalid(where, "an extension without its dot, slashes or wildcards, or \"*\""));
      filter.extensions.push_back(std::move(text));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

Result<bool> flag(const json& args, const char* name) {
  const json& value = member(args, name);
  if (value.is_null()) return false;
  if (!value.is_boolean()) return err(invalid(name, "a boolean"));
  return value.get<bool>();
}

}  // namespace

Result<OpenDialog> parse_open_dialog(const json& args) {
  if (!args.is_object())
    return err(std::string("invalid args for command `open`: expected an object"));
  OpenDialog dialog;
  const json& title = member(args, "title");
  if (!title.is_null()) {
    if (!title.is_string()) return err(invalid("title", "a string"));
    dialog.title = title.get<std::string>();
  }
  auto multiple = flag(args, "multiple");
  if (!multiple) return err(multiple.error());
  dialog.multiple = *multiple;
  auto directory = flag(args, "directory");
  if (!directory) return err(directory.error());
  dialog.directory = *directory;
  auto filters = parse_filters(member(args, "filters"));
  if (!filters) return err(filters.error());
  dialog.filters = std::move(*filters);
  const json& path = member(args, "defaultPath");
  if (!path.is_null()) {
    if (!path.is_string()) return err(invalid("defaultPath", "a string"));
    auto text = path.get<std::string>();
    // A leading slash is required, so "~/x" is refused rather than expanded; a NUL would cut the
    // path short wherever it is used as a C string.
    if (!text.starts_with('/') || text.find('\0') != std::string::npos)
      return err(invalid("defaultPath", "an absolute path"));
    dialog.default_path = std::move(text);
  }
  return dialog;
}

std::string open_dialog_answer(const std::vector<std::string>& paths, bool multiple) {
  // An empty choice gives null even when several files were allowed, not an empty array.
  if (paths.empty()) return "null";
  // File names can hold bytes that are not UTF-8, and dump throws on such text, hence the
  // conversion first.
  if (!multiple) return json(corvane::os::valid_utf8(paths.front())).dump();
  json all = json::array();
  for (const auto& path : paths) all.push_back(corvane::os::valid_utf8(path));
  return all.dump();
}

std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    bool lower = c >= 'a' && c <= 'z';
    bool upper = c >= 'A' && c <= 'Z';
    // "mp4" becomes "*.[mM][pP]4": only ASCII letters get a bracket pair, and other characters
    // pass through unchanged.
    if (!lower && !upper) {
      out += c;
      continue;
    }
    char low = lower ? c : char(c - 'A' + 'a');
    out += '[';
    out += low;
    out += char(low - 'a' + 'A');
    out += ']';
  }
  return out;
}

bool Dialog::handle(const App& app, std::string_view command, Invoke& invoke) {
  if (command != "open") return false;
  auto dialog = parse_open_dialog(invoke.request.args);
  if (!dialog) {
    invoke.resolver.reject(dialog.error());
    return true;
  }
  // The user may choose long after handle has returned, so the callback owns a copy of the
  // resolver instead of a reference to invoke. If the callback is dropped uncalled and no other
  // copy remains, the page gets kUnansweredError.
  Resolver resolver = invoke.resolver;
  bool multiple = dialog->multiple;
  app.core().backend().show_open_dialog(
      invoke.request.window, *dialog, [resolver, multiple](std::vector<std::string> paths) {
        resolver.resolve_text(open_dialog_answer(paths, multiple));
      });
  return true;
}

bool Dialog::ask(const App& app, const MessageDialog& dialog) const {
  if (app.on_loop_thread()) fatal("a blocking dialog was asked for on the event-loop thread");
  auto choice = std::make_shared<std::promise<bool>>();
  auto answer = choice->get_future();
  auto shown = app.loop().post([app, dialog, choice]() mutable {
    app.core().backend().show_message_dialog(dialog,
                                             [choice = std::move(choice)](bool first) mutable {
                                               // set_value throws on a second call, so the pointer
                                               // is cleared after the first and a repeated callback
                                               // does nothing.
                                               if (choice) choice->set_value(first);
                                               choice.reset();  // answered once
                                             });
  });
  // A refused post means the job will never run, so nothing would ever fulfil the future.
  if (!shown) return false;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;  // the loop ended first
  }
}

std::shared_ptr<Plugin> make_dialog() {
  return std::make_shared<Dialog>();
}

}  // namespace fw::plugins
