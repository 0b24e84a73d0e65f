/*
 * Drives the minisign command line program through the shell to make keys and signatures, and
 * reads the results back from the files it writes. The constructor makes the key pair that the
 * signing methods then use from the same folder. A command that exits with anything but 0 throws.
 */
#include "support/minisign_tool.hpp"

#include <cstdlib>
#include <stdexcept>

#include "support/env.hpp"

namespace corvane::testing {

namespace {

void run(const std::string& command) {
  // The tool must never wait for a password on the terminal.
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

}  // namespace

MinisignKey::MinisignKey(std::filesystem::path dir) : dir_(std::move(dir)) {
  // -W makes a key without a password, so signing never asks for one; -f overwrites a pair already
  // in the folder.
  run("minisign -G -W -f -p '" + (dir_ / "key.pub").string() + "' -s '" +
      (dir_ / "key.sec").string() + "'");
  pub_text_ = read_file(dir_ / "key.pub");
}

std::string MinisignKey::public_key_base64() const {
  return encode_base64(pub_text_);
}

std::string MinisignKey::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                              bool legacy) const {
  auto sig = dir_ / (file.filename().string() + ".minisig");
  run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" + (dir_ / "key.sec").string() +
      "' -m '" + file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment + "'");
  return read_file(sig);
}

std::string MinisignKey::sign_bytes(std::string_view bytes, const std::string& trusted_comment,
                                    bool legacy) const {
  auto file = dir_ / "signed.bin";
  // Each call overwrites the same file and its signature. Earlier results stay valid because
  // sign() returns the text, not a path.
  write_file(file, std::string(bytes));
  return sign(file, trusted_comment, legacy);
}

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes above 127 from being sign-extended into the other bits. "Man" gives
    // 0x4D616E, whose four 6-bit groups are written as "TWFu".
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    // One or two bytes are left over and the low bits stay zero: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (rest == 2) n |= uint8_t(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace corvane::testing
