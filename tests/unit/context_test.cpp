#include "app/context.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Context, DeclaresTheOneHiddenMainWindowAndTheUpdaterConfiguration) {
  fw::Context ctx = build_context();
  EXPECT_EQ(ctx.product_name, "Corvane");
  EXPECT_EQ(ctx.version, "0.1.0");
  EXPECT_EQ(ctx.identifier, "com.corvane.desktop");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Corvane");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280.0, 820.0));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(900.0, 600.0));
  EXPECT_FALSE(w.visible);

  // Member order matters to the updater: endpoints, pubkey, windows.
  std::string updater = ctx.plugins["updater"].dump();
  EXPECT_EQ(updater.find("{\"endpoints\":[\"" + std::string(update_endpoint()) + "\"],\"pubkey\":"),
            0u);
  EXPECT_NE(updater.find(",\"windows\":{\"installMode\":\"quiet\"}}"), std::string::npos);
  EXPECT_EQ(std::string(update_pubkey()).size(), 152u);
}

TEST(Context, CarriesTheApplicationIconAsStraightRgba) {
  auto icon = build_context().default_window_icon;
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->rgba.size(), size_t{icon->width} * icon->height * 4);
  // The corners of the rounded square are transparent, its middle opaque.
  EXPECT_EQ(icon->rgba[3], 0);
  size_t middle = (size_t{icon->height} / 2 * icon->width + icon->width / 2) * 4;
  EXPECT_EQ(icon->rgba[middle + 3], 255);
}

}  // namespace
}  // namespace corvane
