#pragma once

#include <string_view>

#include "fw/context.hpp"

namespace corvane {

// Compiled-in identity and deployment addresses.
inline constexpr std::string_view PRODUCT_NAME = "Corvane";
inline constexpr std::string_view VERSION = "0.1.0";
inline constexpr std::string_view IDENTIFIER = "com.corvane.desktop";

// Deployment addresses (CMake cache variables of the build).
std::string_view account_base();   // no trailing slash
std::string_view messaging_url();  // site root, ends in "/"
std::string_view viewer_url();     // site root, ends in "/"
std::string_view update_endpoint();
std::string_view update_pubkey();

// The whole application context, built once on the context thread.
fw::Context build_context();

}  // namespace corvane
