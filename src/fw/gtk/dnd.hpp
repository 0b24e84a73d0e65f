#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace fw::gtk {

// The local files of a text/uri-list (RFC 2483): one URI a line, CRLF or LF,
// comment lines starting with "#"; URIs that are not local files are left
// out.
std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list);

}  // namespace fw::gtk
