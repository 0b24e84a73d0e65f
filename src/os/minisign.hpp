#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

// Signatures in minisign's format: a public-key file and a signature file,
// checked with Ed25519 (OpenSSL). Pure functions; any thread.
namespace corvane::os::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the data
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// Standard base64 with padding, nothing else (no blanks, no line ends).
std::expected<std::string, std::string> decode_base64(std::string_view text);

// The text of a ".pub" file: the untrusted comment line, then the key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);

// The text of a ".minisig" file: untrusted comment, signature line, trusted
// comment, global signature line.
std::expected<Signature, std::string> parse_signature(std::string_view file_text);

// Whether `signature` was made by `key` over exactly `data`, the trusted
// comment included.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const uint8_t> data);

// The updater's form: both files given as base64 of their whole text.
std::expected<void, std::string> verify_base64(std::string_view public_key_base64,
                                               std::string_view signature_base64,
                                               std::span<const uint8_t> data);

}  // namespace corvane::os::minisign
