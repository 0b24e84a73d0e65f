#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::testing {

// A key pair made by the real minisign tool (no password), and signatures it
// makes. The tool must be installed (script/setup installs it).
class MinisignKey {
 public:
  // Writes key.pub and key.sec into `dir`, which must exist.
  explicit MinisignKey(std::filesystem::path dir);

  // The ".pub" file's text, and its base64 as the build configuration holds it.
  const std::string& public_key_text() const { return pub_text_; }
  std::string public_key_base64() const;

  // The ".minisig" text for `file`, prehashed unless `legacy`.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                   bool legacy = false) const;
  // The same for bytes, written to a file of their own first.
  std::string sign_bytes(std::string_view bytes, const std::string& trusted_comment,
                         bool legacy = false) const;

 private:
  std::filesystem::path dir_;
  std::string pub_text_;
};

std::string encode_base64(std::string_view bytes);

}  // namespace corvane::testing
