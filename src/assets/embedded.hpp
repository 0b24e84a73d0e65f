#pragma once

#include <span>
#include <string_view>

#include "fw/context.hpp"

namespace corvane {

// The shell page's files from dist/, keyed by URL path ("/index.html",
// "/assets/index-<hash>.js", ...), each Brotli-compressed with its original
// size. Generated at build time.
std::span<const fw::Asset> embedded_assets();

// The SHA-256 digest of the page's script as a script source expression
// ("'sha256-<base64>'"); empty when the build had no script.
std::string_view embedded_script_digest();

}  // namespace corvane
