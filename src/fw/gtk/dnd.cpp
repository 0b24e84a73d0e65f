/*
 * Turns the text of a URI list into file paths, line by line and in order, keeping duplicates.
 */
#include "fw/gtk/dnd.hpp"

#include <glib.h>

#include <string>

#include "fw/gtk/gobj.hpp"

namespace fw::gtk {

std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list) {
  std::vector<std::filesystem::path> paths;
  while (!list.empty()) {
    auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // A copy, because g_filename_from_uri needs a terminated string; it gives null for a URI that
    // is not a local file.
    std::string uri(line);
    if (gchar_ptr path{g_filename_from_uri(uri.c_str(), nullptr, nullptr)})
      paths.emplace_back(path.get());
  }
  return paths;
}

}  // namespace fw::gtk
