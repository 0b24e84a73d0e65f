/*
 * Checks three decoders of sign-in data: the stored record, the account inside an identity token
 * and the answer to a token request. Tables of texts go in, and the tests compare the decoded
 * account or just whether a value came back. The stored record and the token answer share their
 * strictness: unknown keys are ignored, but a repeated key or text after the object makes the
 * whole input unusable.
 */
#include <gtest/gtest.h>

#include "app/auth/stored.hpp"
#include "app/auth/token.hpp"
#include "os/form.hpp"

namespace corvane {
namespace {

using auth::Account;

// Joins a fixed header, the encoded claims and a tail. The claims are taken as raw text, so a case
// can supply broken JSON, and an empty tail gives a token of two segments.
std::string token_with(std::string claims, std::string tail = ".sig") {
  std::vector<uint8_t> b(claims.begin(), claims.end());
  return "eyJhbGciOiJub25lIn0." + os::base64url_encode(b) + tail;
}

// The writer keeps a fixed order and writes an absent email as null, while the reader takes the
// keys in any order. The quotes in the name check that escaping survives the round trip.
TEST(StoredSignIn, ReadsStrictlyAndWritesInFieldOrder) {
  auth::Stored s{"rt", Account{"1", std::nullopt, "N \"q\""}};
  EXPECT_EQ(auth::stored_json(s),
            R"({"refresh_token":"rt","account":{"id":"1","email":null,"name":"N \"q\""}})");
  auto back = auth::parse_stored(auth::stored_json(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->refresh_token, "rt");
  EXPECT_EQ(back->account, s.account);

  struct Case {
    std::string text;
    std::optional<Account> account;  // none: unreadable
  };
  // Both top-level members are required, but each field inside account may be missing. A wrong
  // type does not count as missing: an id of 2 makes the whole record unreadable.
  const Case cases[] = {
      {R"({"account":{"name":"x"},"refresh_token":"t","extra":[1]})", Account{{}, {}, "x"}},
      {R"( {"refresh_token":"t","account":{}} )", Account{}},
      {R"({"refresh_token":"t"})", std::nullopt},
      {R"({"account":{}})", std::nullopt},
      {R"({"refresh_token":1,"account":{}})", std::nullopt},
      {R"({"refresh_token":"t","account":{"id":2}})", std::nullopt},
      {R"({"refresh_token":"t","refresh_token":"u","account":{}})", std::nullopt},
      {R"({"refresh_token":"t","account":{"id":"a","id":"b"}})", std::nullopt},
      {R"({"refresh_token":"t","account":{}} x)", std::nullopt},
      {"{}", std::nullopt},
      {"", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = auth::parse_stored(c.text);
    EXPECT_EQ(parsed.has_value(), c.account.has_value()) << c.text;
    if (parsed && c.account) {
      EXPECT_EQ(parsed->account, *c.account) << c.text;
    }
  }
}

// A segment that cannot be decoded or parsed gives no account. Readable JSON without usable claims
// gives an account with empty fields, so a claim of the wrong type is dropped here, unlike in the
// stored record.
TEST(IdToken, TheClaimsSegmentGivesTheAccount) {
  struct Case {
    std::string token;
    std::optional<Account> account;
  };
  // In Zh the letters stand for 011001 and 100001. The first eight bits make one byte, and the
  // remaining 0001 is not zero, so the segment is refused. The signs + and / belong to ordinary
  // base64, not to the URL form.
  const Case cases[] = {
      {token_with(R"({"sub":"u1","email":"e@x","name":"N"})"), Account{"u1", "e@x", "N"}},
      {token_with(R"({"sub":"u1"})", ""), Account{"u1", {}, {}}},  // two segments only
      {token_with(R"({"sub":7,"email":null})"), Account{}},        // not strings: absent
      {token_with(R"([1,2])"), Account{}},                         // JSON, but no object
      {token_with(R"({"sub":"a"} x)"), std::nullopt},
      {token_with("not json"), std::nullopt},
      {"nodot", std::nullopt},
      {"a.eyJzdWIiOiJ1In0=.s", Account{"u", {}, {}}},  // trailing "=" removed first
      {"a.ab+c.s", std::nullopt},
      {"a.ab/c.s", std::nullopt},
      {"a.Zh.s", std::nullopt},  // non-zero unused bits
  };
  for (const auto& c : cases) EXPECT_EQ(auth::account_from_id_token(c.token), c.account) << c.token;
}

// Only access_token is required, and null counts as absent for the optional members. expires_in
// covers the unsigned 64-bit range: 18446744073709551615 passes and one more is refused.
TEST(TokenResponse, DecodesOnlyWellFormedAnswers) {
  struct Case {
    std::string body;
    bool usable;
  };
  const Case cases[] = {
      {R"({"access_token":"a"})", true},
      {R"({"access_token":"a","id_token":null,"expires_in":null,"refresh_token":null,"x":{}})",
       true},
      {R"({"access_token":"a","expires_in":18446744073709551615})", true},
      {R"({"access_token":"a","expires_in":3600.5})", false},
      {R"({"access_token":"a","expires_in":-1})", false},
      {R"({"access_token":"a","expires_in":"3600"})", false},
      {R"({"access_token":"a","expires_in":18446744073709551616})", false},
      {R"({"access_token":"a","access_token":"b"})", false},
      {R"({"access_token":1})", false},
      {R"({"id_token":"x"})", false},
      {R"({"access_token":"a","refresh_token":5})", false},
      {R"({"access_token":"a"} {})", false},
      {"not json", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(auth::decode_token_response(c.body).has_value(), c.usable) << c.body;
  auto full =
      auth::decode_token_response(R"({"access_token":"a","expires_in":3600,"refresh_token":"r"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->expires_in, 3600u);
  EXPECT_EQ(full->refresh_token, "r");
}

}  // namespace
}  // namespace corvane
