#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "fw/gtk/gobj.hpp"
#include "fw/types.hpp"

namespace fw::gtk {

// A pixbuf holding a copy of `image`; empty for a malformed image.
inline gobj_ptr<GdkPixbuf> pixbuf_from(const Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != size_t(image.width) * image.height * 4)
    return {};
  gbytes_ptr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  return gobj_ptr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4)));
}

}  // namespace fw::gtk
