/*
 * Turns an app-scheme address into content a page can load. The address is reduced to a table key,
 * the key is looked up in the compiled-in table, the entry found is unpacked, and the key's
 * extension selects the MIME type. The functions share no state, and a caller can stop at the
 * first step that yields nothing.
 */
#include "fw/gtk/assets_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace fw::gtk {

std::optional<std::string> asset_key_for(std::string_view uri) {
  const std::string prefix = std::string(kAppScheme) + "://" + std::string(kAppHost);
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  // "corvane://localhost.evil/" or "corvane://localhost:8/" name other hosts.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
    return std::nullopt;
  // Cut before the checks below, so a percent sign in the query cannot reject the address:
  // "/a.js?v=%20" becomes "/a.js".
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest == "/") return std::string("/index.html");
  // Keys are plain paths; dot segments and escapes never name a file of ours.
  if (rest.find("/.") != std::string_view::npos || rest.find('%') != std::string_view::npos ||
      rest.find('\\') != std::string_view::npos)
    return std::nullopt;
  return std::string(rest);
}

const Asset* find_asset(std::span<const Asset> assets, std::string_view key) {
  auto it =
      std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.key == key; });
  // The pointer leads into the caller's table and is valid only as long as that table.
  return it == assets.end() ? nullptr : &*it;
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the room available and comes back as the bytes written. A stream longer than the
  // recorded size fails for lack of room; a shorter one decodes but is caught by the comparison.
  size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
    return err("the embedded file " + std::string(asset.key) + " is damaged");
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(key.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace fw::gtk
