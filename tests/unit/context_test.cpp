#include "app/context.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Context, TheUpdaterConfigurationKeepsItsMemberOrderAndAWholeKey) {
  fw::Context ctx = build_context();
  // Member order matters to the updater: endpoints, pubkey, windows.
  std::string updater = ctx.plugins["updater"].dump();
  EXPECT_EQ(updater.find("{\"endpoints\":[\"" + std::string(update_endpoint()) + "\"],\"pubkey\":"),
            0u);
  EXPECT_NE(updater.find(",\"windows\":{\"installMode\":\"quiet\"}}"), std::string::npos);
  EXPECT_EQ(std::string(update_pubkey()).size(), 152u);
}

TEST(Context, TheMainViewLoadsTheDevelopmentAddressWhoseOriginIsLocal) {
  fw::Context ctx;
  ctx.windows.push_back({"main", "index.html"});
  EXPECT_EQ(ctx.main_url(ctx.windows[0]), "corvane://localhost/index.html");
  EXPECT_EQ(ctx.local_origin(), "corvane://localhost");
  ctx.dev_url = "http://localhost:1420/";
  EXPECT_EQ(ctx.main_url(ctx.windows[0]), "http://localhost:1420/");
  EXPECT_EQ(ctx.local_origin(), "http://localhost:1420");
  // Parsed, not cut from the text: userinfo and a default port drop out.
  ctx.dev_url = "http://dev@localhost:80/app/";
  EXPECT_EQ(ctx.local_origin(), "http://localhost");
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
