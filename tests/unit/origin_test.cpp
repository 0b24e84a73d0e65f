#include "fw/origin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(Origin, ParsesHierarchicalUrlsAndRefusesOpaqueOnes) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"corvane://localhost/index.html", "corvane://localhost"},
      {"HTTPS://Messaging.Corvane.Example:443/x?y#z", "https://messaging.corvane.example"},
      {"https://messaging.corvane.example:8443/", "https://messaging.corvane.example:8443"},
      {"http://127.0.0.1:18402/", "http://127.0.0.1:18402"},
      {"http://localhost:1420/", "http://localhost:1420"},
      // User information never becomes the host.
      {"https://user@evil.example/", "https://evil.example"},
      {"https://messaging.corvane.example@evil.example/", "https://evil.example"},
      {"https://messaging.corvane.example:443@evil.example/", "https://evil.example"},
      {"about:blank", std::nullopt},
      {"about:srcdoc", std::nullopt},
      {"data:text/html,<p>hi</p>", std::nullopt},
      {"blob:https://messaging.corvane.example/1234", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https:/messaging.corvane.example/", std::nullopt},
      {"//messaging.corvane.example/", std::nullopt},
      {"https://exa mple/", std::nullopt},
      {"https://host:99999/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto origin = fw::parse_origin(c.url);
    ASSERT_EQ(origin.has_value(), c.origin.has_value());
    if (origin) {
      EXPECT_EQ(fw::to_string(*origin), *c.origin);
    }
  }
}

TEST(Origin, DefaultPortEqualsExplicitOne) {
  EXPECT_EQ(fw::parse_origin("https://a.example/"), fw::parse_origin("https://A.EXAMPLE:443/x"));
  EXPECT_NE(fw::parse_origin("https://a.example/"), fw::parse_origin("http://a.example:443/"));
  EXPECT_NE(fw::parse_origin("https://a.example/"), fw::parse_origin("https://a.example.:443/"));
}

TEST(Glob, StarMatchesAnyRunIncludingSlashes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"/*", "/", true},
      {"/*", "/a/b/c.html", true},
      {"/*", "", false},
      {"https://*", "https://x.example/a", true},
      {"https://*", "http://x.example/", false},
      {"mailto:*", "mailto:a@b", true},
      {"/app/*.js", "/app/x/y.js", true},
      {"/app/*.js", "/app/x/y.jsx", false},
      {"/a*b*c", "/aXbYbZc", true},
      {"/exact", "/exact", true},
      {"/exact", "/exact/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(fw::glob_match(c.pattern, c.text), c.match);
  }
}

}  // namespace
