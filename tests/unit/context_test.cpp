/*
 * Checks the built-in configuration: the updater settings and the icon from build_context, and the
 * addresses with the origins derived from them. The tests of window addresses fill a bare
 * fw::Context by hand, so they do not depend on built-in values. check_addresses is run on the
 * built-in set, on a known good set and on copies of that set with one address spoiled.
 */
#include "app/context.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The order is checked on the serialized text, because comparing JSON values would not show where
// a member stands.
TEST(Context, TheUpdaterConfigurationKeepsItsMemberOrderAndAWholeKey) {
  fw::Context ctx = build_context();
  // Member order matters to the updater: endpoints, pubkey, windows.
  std::string updater = ctx.plugins["updater"].dump();
  // A position of 0 means that the text begins with endpoints and that pubkey follows directly.
  // The next check ends in two closing braces, so windows must be the last member.
  EXPECT_EQ(updater.find("{\"endpoints\":[\"" + std::string(update_endpoint()) + "\"],\"pubkey\":"),
            0u);
  EXPECT_NE(updater.find(",\"windows\":{\"installMode\":\"quiet\"}}"), std::string::npos);
  // A shortened key would still serialize without complaint, so its length is pinned.
  EXPECT_EQ(std::string(update_pubkey()).size(), 152u);
}

// Without a development address the window's page comes from the application's own scheme. Once
// dev_url is set, it replaces the whole address, and the local origin becomes its scheme, host and
// port without the path.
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

TEST(Context, TheBuiltInAddressesAreWellFormed) {
  EXPECT_TRUE(check_addresses(built_in_addresses()));
}

TEST(Context, AMalformedBuiltInAddressIsNamedWithItsText) {
  // The rules differ by field: the account server address has no final slash, the two site
  // addresses end in one, and the update address may carry a query.
  const Addresses good{"https://account.corvane.example", "https://messaging.corvane.example/",
                       "https://viewer.corvane.example/",
                       "https://updates.corvane.example/desktop/latest.json?channel=stable",
                       "http://localhost:1420/"};
  ASSERT_TRUE(check_addresses(good));
  ASSERT_TRUE(check_addresses({good.account_base, good.messaging, good.viewer, good.update_endpoint,
                               ""}));  // no development address

  struct Case {
    Addresses addresses;
    const char* error;
  };
  // Copies the good set and changes the one member that the pointer names, so each error has a
  // single possible cause.
  auto with = [&](auto field, std::string_view text) {
    Addresses a = good;
    a.*field = text;
    return a;
  };
  // The same form can be right in one field and wrong in another. A missing final slash is correct
  // for the account server but malformed for the messaging site, whose address also may not hold a
  // query, even one that ends in a slash. An empty viewer address is an error, while an empty
  // development address means there is none.
  const Case cases[] = {
      {with(&Addresses::dev_url, "localhost:1420/"),
       R"(the built-in development address is malformed: "localhost:1420/")"},
      {with(&Addresses::dev_url, "file:///srv/dist/index.html"),
       R"(the built-in development address is malformed: "file:///srv/dist/index.html")"},
      {with(&Addresses::account_base, "account.corvane.example"),
       R"(the built-in account server address is malformed: "account.corvane.example")"},
      {with(&Addresses::account_base, "https://account.corvane.example/"),
       R"(the built-in account server address is malformed: "https://account.corvane.example/")"},
      {with(&Addresses::account_base, "ftp://account.corvane.example"),
       R"(the built-in account server address is malformed: "ftp://account.corvane.example")"},
      {with(&Addresses::messaging, "https://messaging.corvane.example"),
       R"(the built-in messaging site address is malformed: "https://messaging.corvane.example")"},
      {with(&Addresses::messaging, "https://messaging.corvane.example/?a=/"),
       R"(the built-in messaging site address is malformed: "https://messaging.corvane.example/?a=/")"},
      {with(&Addresses::viewer, "https:/viewer.corvane.example/"),
       R"(the built-in viewer site address is malformed: "https:/viewer.corvane.example/")"},
      {with(&Addresses::viewer, ""), R"(the built-in viewer site address is malformed: "")"},
      {with(&Addresses::update_endpoint, "updates.corvane.example/latest.json"),
       R"(the built-in update address is malformed: "updates.corvane.example/latest.json")"},
      {with(&Addresses::update_endpoint, "https://updates.corvane.example/latest.json#x"),
       R"(the built-in update address is malformed: "https://updates.corvane.example/latest.json#x")"},
  };
  for (const auto& c : cases) {
    auto checked = check_addresses(c.addresses);
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(checked.error(), c.error);
  }
}

TEST(Context, CarriesTheApplicationIconAsStraightRgba) {
  auto icon = build_context().default_window_icon;
  ASSERT_TRUE(icon.has_value());
  // Four bytes for each pixel and no padding between rows. Widening to size_t first keeps the
  // product from being computed in 32 bits.
  EXPECT_EQ(icon->rgba.size(), size_t{icon->width} * icon->height * 4);
  // The corners of the rounded square are transparent, its middle opaque.
  EXPECT_EQ(icon->rgba[3], 0);
  // Row height / 2 and column width / 2, times four bytes. For a 4 by 4 icon that is (2 * 4 + 2) *
  // 4 = 40, and the alpha byte is at 43.
  size_t middle = (size_t{icon->height} / 2 * icon->width + icon->width / 2) * 4;
  EXPECT_EQ(icon->rgba[middle + 3], 255);
}

}  // namespace
}  // namespace corvane
