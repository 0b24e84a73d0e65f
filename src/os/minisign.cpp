/*
 * Checks a minisign signature over a block of bytes, starting from the base64 of the public-key
 * file and of the signature file. Each file is decoded, split into lines and parsed into
 * fixed-size arrays, with every length tested before any bytes are copied. Verification then
 * compares the key ids, checks the signature over the data (or over its BLAKE2b-512 digest), and
 * last checks the second signature that covers the trusted comment. The first step that fails ends
 * the work with its own error text, so success means that all of them passed.
 */
#include "os/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::os::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Gives -1 for anything outside the alphabet, '=' included, so padding that the caller has not
// accepted at its place is rejected like any other foreign character.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The file's lines without their line ends ("\n", or "\r\n"); one final line
// end is allowed, an empty line anywhere else is not a line of the format.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so they are usable only as long as the caller's buffer lives.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    // "a\n" leaves nothing here and gives one line; "a\n\n" gives a second, empty line, which then
    // fails the line count in the parsers.
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies N bytes without looking at the size of `bytes`; callers must have checked the decoded
// length first.
template <size_t N>
void copy_to(std::array<uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool ed25519_verify(const PublicKey& key, std::span<const uint8_t, 64> signature,
                    std::span<const uint8_t> message) {
  PkeyPtr pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
      &EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  // Ed25519 does its own hashing, so the digest argument has to be null and the message is passed
  // whole in a single call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a valid signature; 0 and negative results both count as a failure.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

// An empty result means that the digest could not be computed; `verify` treats that as an invalid
// signature.
std::optional<std::array<uint8_t, 64>> blake2b512(std::span<const uint8_t> data) {
  std::array<uint8_t, 64> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 ||
      size != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  auto bad = std::unexpected<std::string>("not valid base64");
  // Empty text passes this test and decodes to an empty string.
  if (text.size() % 4 != 0) return bad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Padding is accepted only as the third or fourth character of the last group. Its value of
      // 0 keeps the shifts below uniform.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return bad;  // a character after padding
      v[j] = base64_value(c);
      if (v[j] < 0) return bad;
    }
    // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4, 0, so n is 0x4D6100 and the output
    // is the two bytes "Ma". "TWF=" gives 0x4D6140, whose low byte is not zero, and is refused.
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits that the padding drops must be zero: one text, one value.
    if ((padding == 1 && (n & 0xff)) || (padding == 2 && (n & 0xffff))) return bad;
    out.push_back(static_cast<char>(n >> 16));
    if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected("the public key is not a minisign public key");
  auto raw = decode_base64(lines[1]);
  if (!raw) return std::unexpected("the public key is not valid base64");
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which fixes the offsets
  // below.
  if (raw->size() != 42) return std::unexpected("the public key has the wrong length");
  if (!raw->starts_with("Ed")) return std::unexpected("the public key's algorithm is not Ed25519");
  PublicKey key;
  copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected("the signature is not a minisign signature");
  auto raw = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!raw || !global) return std::unexpected("the signature is not valid base64");
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature line holds the bare 64 bytes.
  if (raw->size() != 74 || global->size() != 64)
    return std::unexpected("the signature has the wrong length");
  Signature sig;
  std::string_view alg = std::string_view(*raw).substr(0, 2);
  // The two accepted marks differ only in the case of the second letter: "ED" signs the digest,
  // "Ed" the data itself.
  if (alg == "ED") {
    sig.prehashed = true;
  } else if (alg != "Ed") {
    return std::unexpected("the signature's algorithm is not supported");
  }
  copy_to(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(sig.signature, std::string_view(*raw).substr(10, 64));
  // Kept without its prefix and line end, because the global signature is checked over exactly
  // this text.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(sig.global_signature, *global);
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const uint8_t> data) {
  // Compared first so that a different key gets its own message; matching ids prove nothing until
  // the signatures below have been checked.
  if (key.key_id != signature.key_id)
    return std::unexpected("the package was signed with another key");
  bool valid = false;
  if (signature.prehashed) {
    auto digest = blake2b512(data);
    valid = digest && ed25519_verify(key, signature.signature, *digest);
  } else {
    valid = ed25519_verify(key, signature.signature, data);
  }
  if (!valid) return std::unexpected("the package's signature is not valid");
  // The trusted comment is bound to the signature by the global signature.
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The signed message is the 64 signature bytes followed directly by the comment text, with no
  // separator. Changing either one makes the check fail.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key, signature.global_signature, global))
    return std::unexpected("the signature's trusted comment is not valid");
  return {};
}

std::expected<void, std::string> verify_base64(std::string_view public_key_base64,
                                               std::string_view signature_base64,
                                               std::span<const uint8_t> data) {
  // There are two layers of base64: this one yields the file's text, and the key line inside it is
  // decoded again by the parser.
  auto key_text = decode_base64(public_key_base64);
  if (!key_text) return std::unexpected("the public key is not valid base64");
  auto key = parse_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  auto sig_text = decode_base64(signature_base64);
  if (!sig_text) return std::unexpected("the signature is not valid base64");
  auto sig = parse_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());
  return verify(*key, *sig, data);
}

}  // namespace corvane::os::minisign
