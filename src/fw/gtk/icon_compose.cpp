/*
 * Blends one picture into the bottom-right corner of a copy of another, taking the nearest sample
 * for each pixel; both inputs stay as they are.
 */
#include "fw/gtk/icon_compose.hpp"

#include <algorithm>
#include <cmath>

namespace fw::gtk {

namespace {

bool well_formed(const Image& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == size_t(image.width) * image.height * 4;
}

}  // namespace

std::optional<Image> compose_overlay(const std::optional<Image>& icon, const Image& overlay) {
  if (!well_formed(overlay)) return std::nullopt;
  if (!icon || !well_formed(*icon)) return overlay;
  Image out = *icon;
  // An odd size rounds down, but never to zero: a 1x1 icon is covered whole.
  const uint32_t w = std::max<uint32_t>(1, out.width / 2);
  const uint32_t h = std::max<uint32_t>(1, out.height / 2);
  const uint32_t left = out.width - w, top = out.height - h;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Nearest sample of the overlay for this pixel of the quarter.
      uint32_t sx = std::min(overlay.width - 1, x * overlay.width / w);
      uint32_t sy = std::min(overlay.height - 1, y * overlay.height / h);
      const uint8_t* s = &overlay.rgba[(size_t(sy) * overlay.width + sx) * 4];
      uint8_t* d = &out.rgba[(size_t(top + y) * out.width + left + x) * 4];
      double sa = s[3] / 255.0, da = d[3] / 255.0;
      double oa = sa + da * (1 - sa);
      for (int c = 0; c < 3; ++c) {
        // Dividing by oa gives straight alpha again. An overlay value of 100 at alpha 51 (0.2)
        // over an opaque 200 gives 20 + 160 = 180.
        double v = oa > 0 ? (s[c] * sa + d[c] * da * (1 - sa)) / oa : 0;
        d[c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      }
      d[3] = static_cast<uint8_t>(std::lround(oa * 255));
    }
  }
  return out;
}

}  // namespace fw::gtk
