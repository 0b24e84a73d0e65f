#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::os {

// One secret in the desktop's Secret Service (libsecret), found by its two
// attributes `service` and `user` alone: an item that another tool stored
// with the same attributes is the same entry.
struct SecretEntry {
  std::string service;
  std::string user;
  // A locked keyring opens a prompt and would block the caller for as long
  // as it stays open; every call gives up after this long.
  std::chrono::milliseconds deadline{std::chrono::seconds(10)};
};

struct SecretError {
  enum class Kind { not_found, no_access, failure };
  Kind kind;
  std::string text;  // never holds the secret
};

// Each call blocks the calling thread (never the loop thread) for at most
// about `entry.deadline`. Any thread.
std::expected<std::string, SecretError> secret_read(const SecretEntry& entry);
// Replaces the entry's secret (one item stays). `label` is what keyring
// managers show.
std::expected<void, SecretError> secret_write(const SecretEntry& entry, std::string_view secret,
                                              std::string_view label);
// not_found when there was nothing to delete.
std::expected<void, SecretError> secret_delete(const SecretEntry& entry);

}  // namespace corvane::os
