#pragma once

#include <optional>

#include "fw/types.hpp"

namespace fw::gtk {

// The window icon with an overlay: `overlay` scaled to half the icon's width
// and height and drawn over its bottom-right quarter (straight alpha, "over").
// Without an icon the overlay alone is the picture. Images whose pixel buffer
// does not match their size count as absent.
std::optional<Image> compose_overlay(const std::optional<Image>& icon, const Image& overlay);

}  // namespace fw::gtk
