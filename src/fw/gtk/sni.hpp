#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fw/types.hpp"

namespace fw::gtk {

// The pixels of `image` as a StatusNotifierItem pixmap wants them: ARGB32 in
// network byte order (alpha, red, green, blue for each pixel), rows from the
// top. Empty when the image's buffer does not match its size. Pure.
std::vector<uint8_t> sni_pixmap_bytes(const Image& image);

// The bus name of this process's tray icon: "org.kde.StatusNotifierItem-<pid>-<n>".
std::string sni_bus_name(long pid, int n);

}  // namespace fw::gtk
