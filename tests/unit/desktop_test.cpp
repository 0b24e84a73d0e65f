// The desktop backend's pure parts and the embedded shell page table.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "assets/embedded.hpp"
#include "fw/gtk/assets_table.hpp"
#include "fw/gtk/bridge_protocol.hpp"
#include "fw/gtk/dnd.hpp"
#include "fw/gtk/icon_compose.hpp"
#include "fw/gtk/sni.hpp"
#include "fw/plugins/opener.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares in both directions: each asset must decompress to the bytes of its file, and the two
// sets of names must be equal, so a file that was built but not embedded fails as well.
TEST(EmbeddedAssets, EachKeyDecompressesToExactlyTheBuiltFile) {
  const fs::path dist = CORVANE_DIST;
  ASSERT_TRUE(fs::exists(dist / "index.html")) << "the shell page was not built into " << dist;
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file())
      files.insert("/" + fs::relative(entry.path(), dist).generic_string());

  std::set<std::string> keys;
  for (const auto& asset : corvane::embedded_assets()) {
    keys.insert(std::string(asset.key));
    auto bytes = fw::gtk::decompress(asset);
    ASSERT_TRUE(bytes) << asset.key;
    // The leading slash of the key is removed before joining. With it, the key would be an
    // absolute path, and the join would discard dist.
    EXPECT_EQ(*bytes, read_file(dist / std::string(asset.key).substr(1))) << asset.key;
    EXPECT_LT(asset.brotli.size(), asset.size) << asset.key;
  }
  EXPECT_EQ(keys, files);
  EXPECT_TRUE(keys.contains("/index.html"));
}

// Works the digest out again from the built files: it finds the script address in the index page,
// hashes that script and encodes the result.
TEST(EmbeddedAssets, TheDigestIsTheSha256OfTheScriptTheDocumentLoads) {
  const fs::path dist = CORVANE_DIST;
  std::string index = read_file(dist / "index.html");
  auto at = index.find("src=\"/assets/");
  ASSERT_NE(at, std::string::npos) << index;
  // src=" is five characters long, so at + 5 is the slash that starts the key. From
  // src="/assets/a.js" this takes /assets/a.js, up to the closing quote.
  std::string key = index.substr(at + 5, index.find('"', at + 5) - at - 5);
  std::string script = read_file(dist / key.substr(1));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_TRUE(EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr));
  // A SHA-256 digest of 32 bytes becomes 44 base64 characters, and EVP_EncodeBlock adds a zero
  // byte, so 64 leaves room. The returned length does not count that zero, and resizing cuts it
  // off.
  std::string b64(64, '\0');
  b64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, length));
  // The single quotes are part of the value: a Content-Security-Policy writes a hash source this
  // way.
  EXPECT_EQ(corvane::embedded_script_digest(), "'sha256-" + b64 + "'");
}

// Covers two kinds of damage: bytes that are not a valid stream, and a good stream with a wrong
// recorded size. The second shows that the size is compared with what comes out.
TEST(EmbeddedAssets, DamagedBytesAreAnErrorNotAPage) {
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  fw::Asset asset{"/x.js", junk, 40};
  EXPECT_FALSE(fw::gtk::decompress(asset));
  ASSERT_FALSE(corvane::embedded_assets().empty());
  // A copy, so raising the size leaves the embedded table as it was.
  fw::Asset shorter = corvane::embedded_assets().front();
  shorter.size += 1;  // a recorded size that the stream does not have
  EXPECT_FALSE(fw::gtk::decompress(shorter));
}

// Scheme and host must match in full and no port may be given. A query and a fragment are dropped,
// and an empty path means the index page. Encoded dots are refused just like plain ones.
TEST(AppScheme, AddressesMapToKeysOfTheOneHostOnly) {
  struct Case {
    const char* uri;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"corvane://localhost/index.html", "/index.html"},
      {"corvane://localhost/", "/index.html"},
      {"corvane://localhost", "/index.html"},
      {"corvane://localhost/assets/index-ab12.js?v=1#x", "/assets/index-ab12.js"},
      {"corvane://localhost.evil/index.html", std::nullopt},
      {"corvane://localhost:8080/index.html", std::nullopt},
      {"corvane://other/index.html", std::nullopt},
      {"https://localhost/index.html", std::nullopt},
      {"corvane://localhost/../etc/passwd", std::nullopt},
      {"corvane://localhost/assets/%2e%2e/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::gtk::asset_key_for(c.uri), c.key) << c.uri;
}

// The extension is sought in the last part of the path and compared without regard to case. In
// /assets/a.b/c the dot belongs to a folder, so the general type is the answer.
TEST(AppScheme, ContentTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-1.js", "text/javascript"},
      {"/assets/index-1.css", "text/css"},
      {"/icon.SVG", "image/svg+xml"},
      {"/assets/a.b/c", "application/octet-stream"},
      {"/README", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(fw::gtk::content_type_for(key), type) << key;
}

// A call is one line with a JSON array of exactly three strings, then a line break and the
// arguments. The first step leaves the arguments as text; parse_bridge_args reads them separately
// and accepts only an object. An empty command name is refused.
TEST(BridgeMessage, OnlyTheExactShapeIsACall) {
  auto call = fw::gtk::parse_bridge_message(
      "[\"ab\",\"https://site.example/p\",\"auth_status\"]\n{\"a\":1}");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->token, "ab");
  EXPECT_EQ(call->document_url, "https://site.example/p");
  EXPECT_EQ(call->command, "auth_status");
  EXPECT_EQ(call->args_text, R"({"a":1})");
  EXPECT_EQ(fw::gtk::parse_bridge_args(call->args_text).value(), (json{{"a", 1}}));
  for (const char* bad :
       {"", "null", "[]\n{}", R"(["a","u","x"])", "[\"a\",\"u\"]\n{}", "[1,\"u\",\"x\"]\n{}",
        "[\"a\",2,\"x\"]\n{}", "[\"a\",\"u\",\"\"]\n{}", "[\"a\",\"u\",\"x\",4]\n{}",
        "{\"token\":\"a\"}\n{}", "[\"a\",\"u\",\"x\"] trailing\n{}"})
    EXPECT_FALSE(fw::gtk::parse_bridge_message(bad)) << bad;
  for (const char* bad : {"", "[]", "null", "{} trailing", "{\"a\":"})
    EXPECT_FALSE(fw::gtk::parse_bridge_args(bad)) << bad;
}

TEST(BridgeMessage, AnOversizedCallIsRefusedBeforeItsHeaderIsRead) {
  std::string head = "[\"ab\",\"https://site.example/\",\"module_command\"]\n";
  // Fills the message exactly to the cap. The 8 counts the characters around the filler: six in
  // {"a":" and two in "}.
  std::string fits =
      head + "{\"a\":\"" + std::string(fw::gtk::kMaxCallBytes - head.size() - 8, 'x') + "\"}";
  ASSERT_EQ(fits.size(), fw::gtk::kMaxCallBytes);
  EXPECT_TRUE(fw::gtk::parse_bridge_message(fits));
  // A space after the object would do no harm as JSON, so only the length can cause this refusal.
  auto over = fw::gtk::parse_bridge_message(fits + " ");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), fw::gtk::kCallTooLarge);
  // Garbage past the cap is not parsed either: the same error, not a JSON one.
  EXPECT_EQ(fw::gtk::parse_bridge_message(std::string(fw::gtk::kMaxCallBytes + 1, '[')).error(),
            fw::gtk::kCallTooLarge);
}

// A token needs two things: the committed document and the address the view reports share scheme,
// host and port, and no load of the program is pending. The pending flag wins even when both
// addresses are the same.
TEST(BridgeDocument, ATokenGoesOnlyToTheDocumentTheViewReports) {
  struct Case {
    const char* committed;
    const char* view;
    bool program_load_pending;
    bool token;
  };
  const Case cases[] = {
      {"https://chat.example/", "https://chat.example/", false, true},
      // The same origin whatever the path, default port or case.
      {"https://chat.example/a?b#c", "https://CHAT.example:443/z", false, true},
      // A foreign document that committed after the program asked for the site.
      {"https://evil.example/", "https://chat.example/", false, false},
      {"http://chat.example/", "https://chat.example/", false, false},
      {"https://chat.example:8443/", "https://chat.example/", false, false},
      // Whatever committed while the program's own load has not started.
      {"https://chat.example/", "https://chat.example/", true, false},
      {"", "https://chat.example/", false, false},
      {"about:blank", "about:blank", false, true},
      {"about:blank", "https://chat.example/", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fw::gtk::may_hand_token(c.committed, c.view, c.program_load_pending), c.token)
        << c.committed << " / " << c.view << " / " << c.program_load_pending;
}

// Plays sequences of load events through a tracker and checks the answer at each commit. Between
// the program's request and the start of that load, a commit belongs to an older navigation and
// gets no token, even if the two addresses agree.
TEST(BridgeDocument, ACommitHandledAfterTheProgramAskedForAnotherLoadGetsNoToken) {
  const std::string site = "https://chat.example/";
  const std::string foreign = "https://evil.example/";
  // The fields after event matter only for a commit: the address that was committed, the one the
  // view reports at that moment, and whether a token is expected.
  struct Step {
    char event;  // p: the program asks for a load, s: load started, f: failed, c: commit
    std::string committed = {};
    std::string reported = {};
    bool token = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Two different rules refuse the late commits. Before the reload starts, the pending request
  // does; after it has started, only the difference between the foreign address and the reported
  // one is left to do it.
  const std::vector<Case> cases = {
      {"a page's own navigation", {{'s'}, {'c', site, site, true}}},
      {"the program's reload", {{'p'}, {'s'}, {'c', site, site, true}}},
      // The foreign document was on its way when the reload was asked for;
      // WebKit already reports the reload's address.
      {"a late commit before the reload starts",
       {{'p'}, {'c', foreign, site, false}, {'s'}, {'c', site, site, true}}},
      {"a late commit reported as the reload's address",
       {{'p'}, {'c', site, site, false}, {'s'}, {'c', site, site, true}}},
      {"a late commit after the reload started", {{'p'}, {'s'}, {'c', foreign, site, false}}},
      // The reload was stopped; the next navigation is the page's own again.
      {"a stopped reload", {{'p'}, {'s'}, {'f'}, {'s'}, {'c', foreign, foreign, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fw::gtk::LoadTracker loads;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      switch (step.event) {
        case 'p':
          loads.program_load();
          // The tracker must stop being settled at the request itself, before any load event
          // arrives.
          EXPECT_FALSE(loads.settled());
          break;
        case 's':
          loads.started();
          break;
        case 'f':
          loads.failed();
          break;
        case 'c':
          EXPECT_EQ(loads.committed(step.committed, step.reported), step.token) << "step " << i;
          break;
      }
    }
    // No sequence may leave a request pending, a failed load included; otherwise later documents
    // would be denied their token.
    EXPECT_TRUE(loads.settled());
  }
}

// Tokens are made anew for each call, so the one from an earlier document fails. The comparison
// covers the whole text: a token without its first character does not match.
TEST(BridgeToken, OnlyTheCurrentDocumentsTokenMatches) {
  std::string current = fw::gtk::new_document_token();
  EXPECT_EQ(current.size(), 32u);
  EXPECT_NE(current, fw::gtk::new_document_token());
  EXPECT_TRUE(fw::gtk::token_matches(current, current));
  std::string older = fw::gtk::new_document_token();
  EXPECT_FALSE(fw::gtk::token_matches(current, older));
  EXPECT_FALSE(fw::gtk::token_matches(current, current.substr(1)));
  EXPECT_FALSE(fw::gtk::token_matches("", ""));  // no document has a token yet
}

// The first character tells the two kinds apart: r stands before the JSON text of an answer, e
// before the message of an error.
TEST(BridgeReply, AnswersAndErrorsAreTaggedText) {
  EXPECT_EQ(fw::gtk::encode_reply(std::string(R"({"a":1})")), R"(r{"a":1})");
  EXPECT_EQ(fw::gtk::encode_reply(fw::err("not allowed")), "enot allowed");
}

// Lines may end in CRLF or in a bare LF. Comments, blank lines and web addresses are skipped
// without an error, and %20 is decoded to a space.
TEST(UriList, LocalFilesOnly) {
  auto paths = fw::gtk::paths_from_uri_list(
      "# comment\r\nfile:///home/u/a%20b.png\r\nhttps://example.com/x\r\n\r\nfile:///tmp/c\n");
  EXPECT_EQ(paths, (std::vector<fs::path>{"/home/u/a b.png", "/tmp/c"}));
  EXPECT_TRUE(fw::gtk::paths_from_uri_list("").empty());
}

fw::Image solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
  fw::Image image{w, h, {}};
  for (uint32_t i = 0; i < w * h; ++i) image.rgba.insert(image.rgba.end(), px.begin(), px.end());
  return image;
}

// A missing image is equal to nothing, so a refused composition fails the check and is never
// dereferenced.
bool same(const std::optional<fw::Image>& a, const fw::Image& b) {
  return a && a->width == b.width && a->height == b.height && a->rgba == b.rgba;
}

// x and y must lie inside the image. With rows stored one after another, pixel (1, 1) of an image
// two pixels wide starts at byte (1 * 2 + 1) * 4 = 12.
std::array<uint8_t, 4> pixel(const fw::Image& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.rgba[(y * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The 2 by 2 overlay is scaled to half the icon's width and height, here 4 by 4, and covers x and
// y from 4 to 7. So (3, 3) keeps the icon's blue and (4, 4) is the first red pixel.
TEST(OverlayIcon, TheOverlayCoversTheBottomRightQuarter) {
  auto icon = solid(8, 8, {0, 0, 255, 255});
  auto out = fw::gtk::compose_overlay(icon, solid(2, 2, {255, 0, 0, 255}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 8u);
  EXPECT_EQ(pixel(*out, 3, 3), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(*out, 4, 4), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*out, 7, 7), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  // A transparent overlay leaves the icon; half alpha blends it.
  EXPECT_TRUE(same(fw::gtk::compose_overlay(icon, solid(2, 2, {255, 0, 0, 0})), icon));
  // Over a fully transparent pixel the overlay's colour and alpha come through unchanged. Red
  // stays 255 and is not scaled down to 128, because the colours are not premultiplied.
  auto half = fw::gtk::compose_overlay(solid(2, 2, {0, 0, 0, 0}), solid(1, 1, {255, 0, 0, 128}));
  EXPECT_EQ(pixel(*half, 1, 1), (std::array<uint8_t, 4>{255, 0, 0, 128}));
}

// A 4 by 4 image needs 64 bytes, so the one with 10 is malformed. As the overlay it gives no
// picture at all; as the icon it is treated as if there were none, and the badge is returned
// unchanged.
TEST(OverlayIcon, WithoutAnIconTheOverlayIsThePictureAndMalformedImagesAreRefused) {
  auto badge = solid(3, 3, {1, 2, 3, 4});
  EXPECT_TRUE(same(fw::gtk::compose_overlay(std::nullopt, badge), badge));
  fw::Image broken{4, 4, std::vector<uint8_t>(10)};
  EXPECT_FALSE(fw::gtk::compose_overlay(std::nullopt, broken));
  EXPECT_TRUE(same(fw::gtk::compose_overlay(broken, badge), badge));
}

TEST(Opener, OnlyAddressesOfTheScopeMayBeOpened) {
  const std::vector<std::string> scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  const std::pair<const char*, bool> cases[] = {
      {"https://account.corvane.example/profile", true},
      {"http://127.0.0.1:18401/", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com/", false},
      {"https://example.com/a b", false},
      {"https://example.com/\nfile:///x", false},
      {"xhttps://example.com", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(fw::plugins::opener_allows(scope, url), allowed) << url;
  EXPECT_FALSE(fw::plugins::opener_allows({}, "https://example.com/"));
}

}  // namespace

namespace fw::gtk {
namespace {

// The alpha byte moves from the end of each pixel to the front, so 00 80 40 7f becomes 7f 00 80
// 40. Writing single bytes in this order gives the same result whatever the byte order of the
// machine.
TEST(TrayIcon, PixmapsAreArgbInNetworkByteOrder) {
  // Two pixels: opaque red, half-transparent blue-green.
  Image image{2, 1, {0xff, 0x00, 0x00, 0xff, 0x00, 0x80, 0x40, 0x7f}};
  EXPECT_EQ(sni_pixmap_bytes(image),
            (std::vector<uint8_t>{0xff, 0xff, 0x00, 0x00, 0x7f, 0x00, 0x80, 0x40}));
  // A buffer that does not match its size gives no pixmap at all.
  EXPECT_TRUE(sni_pixmap_bytes(Image{2, 2, {1, 2, 3, 4}}).empty());
  EXPECT_TRUE(sni_pixmap_bytes(Image{}).empty());
  EXPECT_EQ(sni_bus_name(4242, 1), "org.kde.StatusNotifierItem-4242-1");
}

}  // namespace
}  // namespace fw::gtk
