#pragma once

#include <string_view>

#include "fw/context.hpp"
#include "fw/result.hpp"

namespace corvane {

// Compiled-in identity and deployment addresses.
inline constexpr std::string_view PRODUCT_NAME = "Corvane";
// The release version; the build sets it (CMake's CORVANE_VERSION).
#ifndef CORVANE_VERSION
#define CORVANE_VERSION "0.1.0"
#endif
inline constexpr std::string_view VERSION = CORVANE_VERSION;
inline constexpr std::string_view IDENTIFIER = "com.corvane.desktop";

// Deployment addresses (CMake cache variables of the build).
std::string_view account_base();   // no trailing slash
std::string_view messaging_url();  // site root, ends in "/"
std::string_view viewer_url();     // site root, ends in "/"
std::string_view update_endpoint();
std::string_view update_pubkey();

// The deployment's addresses as one value, to be checked before anything
// uses them.
struct Addresses {
  std::string_view account_base;
  std::string_view messaging;
  std::string_view viewer;
  std::string_view update_endpoint;
  std::string_view dev_url;  // empty: the embedded page
};
Addresses built_in_addresses();

// Error (naming the address and its text) for the first address that is not
// an absolute http or https URL of the form its users rely on: the account
// base without a trailing "/", the two site roots ending in "/", none with a
// query or fragment but the update endpoint's query. Pure; any thread.
fw::Status check_addresses(const Addresses& addresses);

// The whole application context, built once on the context thread. A
// malformed built-in address is fatal here, before any window exists.
fw::Context build_context();

}  // namespace corvane
