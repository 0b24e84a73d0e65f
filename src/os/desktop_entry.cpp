/*
 * Builds the text of a desktop entry and stores it. Escaping has two layers: an argument for an
 * `Exec` line goes through `desktop_exec_arg` first, and `desktop_entry_text` then escapes the
 * whole value again, so a backslash added by the first layer is itself doubled in the file.
 */
#include "os/desktop_entry.hpp"

#include <system_error>

#include "os/files.hpp"

namespace corvane::os {

std::string desktop_exec_arg(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, as without the quotes it would vanish from the command line.
  bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string desktop_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string desktop_entry_text(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out = "[Desktop Entry]\n";
  for (const auto& [key, value] : fields) out += key + "=" + desktop_value(value) + "\n";
  return out;
}

std::expected<bool, std::string> write_if_changed(const std::filesystem::path& path,
                                                  std::string_view text) {
  // A file that can't be read counts as changed, so the write is still tried.
  if (auto old = read_file(path); old && *old == text) return false;
  std::error_code ec;
  // The error code is dropped: if the folder is missing afterwards, `replace_file` fails and its
  // text reaches the caller.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (auto written = replace_file(path, text); !written) return std::unexpected(written.error());
  return true;
}

}  // namespace corvane::os
