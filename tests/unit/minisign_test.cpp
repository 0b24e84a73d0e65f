#include "os/minisign.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <memory>

#include "support/env.hpp"
#include "support/minisign_tool.hpp"

namespace corvane {
namespace {

namespace ms = os::minisign;
using testing::encode_base64;
using testing::MinisignKey;

// The error text, or "accepted": a check that wrongly passes fails the test
// instead of reading an error that is not there.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? "accepted" : result.error();
}

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Replaces the line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    start = end == std::string::npos ? file.size() : end + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& file, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("minisign-test-" + std::to_string(getpid())));
    std::filesystem::create_directories(*dir_ / "a");
    std::filesystem::create_directories(*dir_ / "b");
    key_ = new MinisignKey(*dir_ / "a");
    other_ = new MinisignKey(*dir_ / "b");
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  static ms::PublicKey public_key() {
    return ms::parse_public_key(key_->public_key_text()).value();
  }

  static inline std::filesystem::path* dir_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;
  const std::string package_ = std::string("package bytes \0\x01\xff", 17) + std::string(5000, 'x');
};

TEST_F(Minisign, AcceptsBothSignatureFormsOfTheToolAndBindsDataAndComment) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    std::string sig_text = key_->sign_bytes(package_, "timestamp:1 file:corvane.tar.gz", legacy);
    auto sig = ms::parse_signature(sig_text);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:corvane.tar.gz");
    EXPECT_TRUE(ms::verify(public_key(), *sig, bytes_of(package_)));

    std::string flipped = package_;
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_EQ(error_of(ms::verify(public_key(), *sig, bytes_of(flipped))),
              "the package's signature is not valid");
    EXPECT_FALSE(ms::verify(public_key(), *sig, bytes_of(package_.substr(1))));

    auto altered = *sig;
    altered.trusted_comment = "timestamp:2 file:corvane.tar.gz";
    EXPECT_EQ(error_of(ms::verify(public_key(), altered, bytes_of(package_))),
              "the signature's trusted comment is not valid");

    // The same file as the updater receives it: both texts in base64.
    EXPECT_TRUE(
        ms::verify_base64(key_->public_key_base64(), encode_base64(sig_text), bytes_of(package_)));
  }
}

TEST_F(Minisign, RefusesASignatureOfAnotherKey) {
  auto sig = ms::parse_signature(other_->sign_bytes(package_, "c")).value();
  EXPECT_EQ(error_of(ms::verify(public_key(), sig, bytes_of(package_))),
            "the package was signed with another key");
  // Another key's signature relabelled with our key id still fails.
  sig.key_id = public_key().key_id;
  EXPECT_EQ(error_of(ms::verify(public_key(), sig, bytes_of(package_))),
            "the package's signature is not valid");
}

TEST_F(Minisign, RefusesMalformedFiles) {
  std::string good = key_->sign_bytes(package_, "c");
  std::string sig_line = line_of(good, 1);
  std::string raw = ms::decode_base64(sig_line).value();
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"bad base64", with_line(good, 1, sig_line.substr(0, 40) + "*" + sig_line.substr(41)),
       "the signature is not valid base64"},
      {"blank inside base64", with_line(good, 3, " " + line_of(good, 3).substr(1)),
       "the signature is not valid base64"},
      {"short signature", with_line(good, 1, encode_base64(raw.substr(0, 73))),
       "the signature has the wrong length"},
      {"long signature", with_line(good, 1, encode_base64(raw + "x")),
       "the signature has the wrong length"},
      {"short global signature", with_line(good, 3, encode_base64(std::string(63, 'g'))),
       "the signature has the wrong length"},
      {"other algorithm", with_line(good, 1, encode_base64("Xd" + raw.substr(2))),
       "the signature's algorithm is not supported"},
      {"no untrusted comment", with_line(good, 0, "comment: x"),
       "the signature is not a minisign signature"},
      {"no trusted comment", with_line(good, 2, "trusted: x"),
       "the signature is not a minisign signature"},
      {"missing line", good.substr(0, good.rfind('\n', good.size() - 2) + 1),
       "the signature is not a minisign signature"},
      {"empty", "", "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto sig = ms::parse_signature(c.text);
    ASSERT_FALSE(sig) << c.name;
    EXPECT_EQ(sig.error(), c.error) << c.name;
  }

  std::string pub = key_->public_key_text();
  std::string key_raw = ms::decode_base64(line_of(pub, 1)).value();
  EXPECT_EQ(error_of(ms::parse_public_key(with_line(pub, 1, encode_base64(key_raw.substr(0, 41))))),
            "the public key has the wrong length");
  EXPECT_EQ(error_of(ms::parse_public_key(with_line(pub, 1, line_of(pub, 1) + "="))),
            "the public key is not valid base64");
  EXPECT_FALSE(ms::parse_public_key(line_of(pub, 1)));
  EXPECT_EQ(error_of(ms::verify_base64("not base64!", encode_base64(good), bytes_of(package_))),
            "the public key is not valid base64");
}

TEST(Base64, DecodesOnlyTheCanonicalPaddedForm) {
  struct Case {
    const char* text;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zg", std::nullopt},
      {"Zh==", std::nullopt},  // stray bits
      {"Zm9=", std::nullopt},
      {"Z===", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm-v", std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = ms::decode_base64(c.text);
    EXPECT_EQ(decoded.has_value(), c.value.has_value()) << c.text;
    if (decoded && c.value) {
      EXPECT_EQ(*decoded, *c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace corvane
