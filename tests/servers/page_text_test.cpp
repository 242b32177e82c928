/*
 * Checks the text side of serving pages: the bridge script and its tag, where the tag is put into
 * a page, and which content type a name gets. The injection cases compare whole pages, so a tag in
 * the wrong place or a changed byte elsewhere fails them.
 */
#include <gtest/gtest.h>

#include "core/resources.hpp"
#include "net/content_types.hpp"
#include "servers/page_bridge.hpp"

namespace morvane::servers {
using net::content_type_essence;
using net::content_type_for_extension;
using net::content_type_for_path;
namespace {

// Held as a std::string so that it can be joined with literals when the expected pages are built.
const std::string kTag(kBridgeScriptTag);

TEST(BridgeScript, IsCompiledInAndTagIsFortyFourCharacters) {
  EXPECT_EQ(kBridgeScriptTag.size(), 44u);
  auto script = bridge_script();
  EXPECT_GT(script.size(), 10000u);
  EXPECT_NE(script.find("window.__morvane = true"), std::string_view::npos);
  EXPECT_EQ(script, resources::find("page-bridge.js").value());
  EXPECT_FALSE(resources::find("no-such-file.js"));
}

// The tag goes before the first </head>, in whatever letter case. "</head >" with a space doesn't
// count, so that page falls back to the last </body>, past the one quoted in the script. With
// neither, the tag is appended, and an empty page becomes the tag alone.
TEST(Injection, PlacesTheTagByTheHeadAndBodyRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<html><head><title>x</title></head><body></body></html>",
       "<html><head><title>x</title>" + kTag + "</head><body></body></html>"},
      {"<HTML><HEAD></HEAD><BODY></BODY>", "<HTML><HEAD>" + kTag + "</HEAD><BODY></BODY>"},
      {"<head></head ><body><script>'</body>'</script></body>",
       "<head></head ><body><script>'</body>'</script>" + kTag + "</body>"},
      {"<p>fragment</p>", "<p>fragment</p>" + kTag},
      {"", kTag},
      {"<head></HeAd></head>", "<head>" + kTag + "</HeAd></head>"},
  };
  for (const auto& c : cases) EXPECT_EQ(inject_bridge_script(c.in), c.out) << c.in;
}

TEST(Injection, ReplacesInvalidUtf8AndKeepsValidText) {
  // The two bytes of the accented letter stay, while the lone FF becomes EF BF BD, the UTF-8 form
  // of the replacement character.
  EXPECT_EQ(inject_bridge_script("caf\xC3\xA9 \xFF</head>"), "caf\xC3\xA9 \xEF\xBF\xBD" + kTag + "</head>");
}

TEST(ContentTypes, ListedRowsMatchExactly) {
  struct Row {
    const char* ext;
    const char* type;
  } rows[] = {
      {"html", "text/html"}, {"htm", "text/html"}, {"shtml", "text/html"}, {"hxt", "text/html"},
      {"css", "text/css"}, {"js", "text/javascript"}, {"mjs", "application/javascript"},
      {"json", "application/json"}, {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"gif", "image/gif"}, {"webp", "image/webp"}, {"avif", "image/avif"}, {"ico", "image/x-icon"},
      {"woff", "application/font-woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"},
      {"otf", "application/font-sfnt"}, {"mp4", "video/mp4"}, {"webm", "video/webm"},
      {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"}, {"txt", "text/plain"}, {"map", "text/plain"}, {"md", "text/markdown"},
      {"csv", "text/csv"}, {"xml", "text/xml"}, {"yaml", "text/x-yaml"}, {"yml", "text/x-yaml"},
      {"pdf", "application/pdf"}, {"wasm", "application/wasm"}, {"zip", "application/zip"},
      {"glb", "model/gltf-binary"}, {"gltf", "model/gltf+json"},
  };
  for (const auto& r : rows) {
    // A row that isn't found turns into "none" and fails with its extension named, instead of
    // reading an empty optional.
    EXPECT_EQ(content_type_for_extension(r.ext).value_or("none"), r.type) << r.ext;
  }
  EXPECT_EQ(content_type_for_path("a/page.HTM"), "text/html");
  // An unlisted extension and a name without one both fall back to application/octet-stream. A dot
  // in a folder name, as in dir.v1/readme, gives the file no type either.
  EXPECT_EQ(content_type_for_path("x.cjs"), "application/octet-stream");
  EXPECT_EQ(content_type_for_path("anim.lottie"), "application/octet-stream");
  EXPECT_EQ(content_type_for_path(".htaccess"), "application/octet-stream");
  EXPECT_EQ(content_type_for_path("Makefile"), "application/octet-stream");
  EXPECT_EQ(content_type_for_path("dir.v1/readme"), "application/octet-stream");
  EXPECT_EQ(content_type_essence("text/html; charset=utf-8"), "text/html");
}

}  // namespace
}  // namespace morvane::servers
