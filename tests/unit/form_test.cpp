/*
 * Tests form encoding, unpadded base64url and the PKCE values built on them. The challenge is the
 * base64url text of the verifier's SHA-256 digest, and it ends up as one parameter of the
 * authorize address.
 */
#include "os/form.hpp"

#include <gtest/gtest.h>

#include "app/auth/authorize.hpp"
#include "os/crypto.hpp"

namespace corvane {
namespace {

std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Form, EncodesAsTheUrlStandardsFormSerialiser) {
  // A space turns into a plus, and * - . _ stay bare while ~ ! ' ( ) are escaped. The empty pair
  // still writes its equals sign, hence the &=& in the result.
  EXPECT_EQ(os::form_encode({{"a b", "c&d=e"}, {"k", "*-._~!'()/"}, {"", ""}, {"u", "\xC3\xA9"}}),
            "a+b=c%26d%3De&k=*-._%7E%21%27%28%29%2F&=&u=%C3%A9");
}

TEST(Form, DecodesQueriesLikeABrowser) {
  struct Case {
    std::string query;
    os::FormPairs pairs;
  };
  // Empty pieces between ampersands are dropped, and a piece splits at its first equals sign, so
  // a==b has the value "=b". Each malformed byte gets its own U+FFFD.
  const Case cases[] = {
      {"", {}},
      {"&&a=1&&", {{"a", "1"}}},
      {"a", {{"a", ""}}},
      {"a==b", {{"a", "=b"}}},
      {"x=a+b%20c", {{"x", "a b c"}}},
      {"p=%zz%4", {{"p", "%zz%4"}}},                      // a bad escape stays as it is
      {"p=%41%4a", {{"p", "AJ"}}},                        // either case of hex digit
      {"s=%FF%C3", {{"s", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // not UTF-8
      {"s=1&s=2", {{"s", "1"}, {"s", "2"}}},              // in order; callers pick the last
  };
  for (const auto& c : cases) EXPECT_EQ(os::form_decode(c.query), c.pairs) << c.query;
}

TEST(Base64url, RoundTripsAndRejectsAnythingNonCanonical) {
  const std::pair<std::string, std::string> encoded[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xFB\xFF", "-_8"}};
  for (const auto& [plain, text] : encoded) {
    EXPECT_EQ(os::base64url_encode(bytes(plain)), text);
    EXPECT_EQ(os::base64url_decode(text), bytes(plain)) << text;
  }
  // Padding, impossible lengths and characters outside the alphabet are refused. Zh is subtler:
  // its first eight bits give "f" just as Zg does, but the four left over are 0001 instead of
  // zero, so one value would have two spellings.
  for (const char* bad : {"Zg==", "Z", "Zm9vZ", "Zh", "Zm+v", "Zm/v", "Zm9 "})
    EXPECT_FALSE(os::base64url_decode(bad).has_value()) << bad;
}

TEST(Pkce, TheChallengeIsTheDigestOfTheVerifierAndTheAddressIsExact) {
  // The example pair of RFC 7636, appendix B.
  EXPECT_EQ(auth::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(os::base64url_encode(os::sha256("")), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  EXPECT_EQ(
      auth::authorize_url("https://account.example", "STATE",
                          "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
      "https://account.example/authorize?client_id=corvane-desktop"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcorvane-desktop%2Fcallback&response_type=code"
      "&scope=openid+profile+email+offline_access&state=STATE"
      "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256");
}

}  // namespace
}  // namespace corvane
