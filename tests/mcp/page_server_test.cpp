/*
 * Checks the steps behind a page request without starting a server: decoding the escapes of a
 * path, choosing a content type from a file name, and turning a raw path into a file of the
 * project folder. The first two are plain tables that touch no files. The last works on a real
 * temporary folder, because links have to be followed to see where they lead. It yields a path or
 * nothing, and a path may name a file that doesn't exist.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.hpp"
#include "core/text.hpp"
#include "net/content_types.hpp"
#include "mcp/page_server.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// How the page server reads a request path's escapes: decoded, then read as UTF-8.
std::string decode(std::string_view raw) { return text::utf8_lossy(text::percent_decode(raw)); }

TEST(PercentDecode, Table) {
  EXPECT_EQ(decode("my%20page.html"), "my page.html");
  EXPECT_EQ(decode("a+b.html"), "a+b.html");
  EXPECT_EQ(decode("a%2Bb.html"), "a+b.html");
  // The first `%` is followed by `%4`, which isn't two hex digits, so it stays as it is. Decoding
  // goes on at the next character, where `%41` gives `A`.
  EXPECT_EQ(decode("%%41"), "%A");
  EXPECT_EQ(decode("100%.html"), "100%.html");
  EXPECT_EQ(decode("%zz.html"), "%zz.html");
  EXPECT_EQ(decode("x%4"), "x%4");
  // The byte FF can't occur in UTF-8, so it becomes U+FFFD, whose three bytes are EF BF BD.
  EXPECT_EQ(decode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(decode("%C3%A9"), "\xC3\xA9");
  EXPECT_EQ(decode("%E2%9C"), "\xEF\xBF\xBD");  // a cut sequence is one U+FFFD
}

TEST(MediaType, Table) {
  EXPECT_EQ(net::content_type_for_path("index.html"), "text/html");
  EXPECT_EQ(net::content_type_for_path("photo.PNG"), "image/png");
  EXPECT_EQ(net::content_type_for_path("a/b.mjs"), "application/javascript");
  EXPECT_EQ(net::content_type_for_path("f.woff"), "application/font-woff");
  EXPECT_EQ(net::content_type_for_path("f.otf"), "application/font-sfnt");
  EXPECT_EQ(net::content_type_for_path("LICENSE"), "application/octet-stream");
  // The leading dot of `.env` starts a name, not an extension, so the default type applies.
  // `.eslintrc.json` has a second dot and gets its type from `json`.
  EXPECT_EQ(net::content_type_for_path(".env"), "application/octet-stream");
  EXPECT_EQ(net::content_type_for_path("x.unknownext"), "application/octet-stream");
  EXPECT_EQ(net::content_type_for_path(".eslintrc.json"), "application/json");
}

class ServedFile : public ::testing::Test {
 protected:
  // Runs before each test, on a new temporary folder. Both link targets lie beside `p`, inside the
  // same temporary folder, so they exist and only their place can get them refused.
  void SetUp() override {
    dir = tmp.path() / "p";
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / "empty");
    fs::create_directories(tmp.path() / "out");
    for (const char* f : {"index.html", "sub/index.html", "my page.html", "a+b.html", "x.css",
                          "100%.html"}) {
      std::ofstream(dir / f) << f;
    }
    std::ofstream(tmp.path() / "secret.txt") << "s";
    std::ofstream(tmp.path() / "out" / "o.html") << "o";
    fs::create_directory_symlink(tmp.path() / "out", dir / "escape");
    fs::create_symlink(tmp.path() / "secret.txt", dir / "secret-link.txt");
  }
  files::TempDir tmp;
  fs::path dir;
};

TEST_F(ServedFile, AnswersFilesOfTheFolder) {
  EXPECT_EQ(mcp::served_file(dir, "/"), dir / "index.html");
  EXPECT_EQ(mcp::served_file(dir, ""), dir / "index.html");
  // Paths are compared element by element, so the slash after `sub` makes no difference to the
  // result.
  EXPECT_EQ(mcp::served_file(dir, "/sub/"), dir / "sub/" / "index.html");
  EXPECT_EQ(mcp::served_file(dir, "/sub"), dir / "sub" / "index.html");
  EXPECT_EQ(mcp::served_file(dir, "/my%20page.html"), dir / "my page.html");
  EXPECT_EQ(mcp::served_file(dir, "/a+b.html"), dir / "a+b.html");
  EXPECT_EQ(mcp::served_file(dir, "/a%2Bb.html"), dir / "a+b.html");
  EXPECT_EQ(mcp::served_file(dir, "//x.css"), dir / "x.css");
  EXPECT_EQ(mcp::served_file(dir, "/100%.html"), dir / "100%.html");
  // A folder without index.html names a file that isn't there: the read answers 404.
  EXPECT_EQ(mcp::served_file(dir, "/empty"), dir / "empty" / "index.html");
}

// The escapes are decoded before the path is judged, so `%2e%2e` counts as `..`. Dot segments are
// refused even where they would stay inside, as in `/./index.html`, and so is a drive letter with
// or without a slash after it.
TEST_F(ServedFile, RefusesPathsThatLeaveTheFolder) {
  for (const char* raw : {"/%2e%2e/secret.txt", "/a/../b.html", "/..%5Csecret.txt",
                          "/%2Fetc/passwd", "/C:/x.txt", "/c:x.txt", "/sub/%2e%2e/%2e%2e/secret.txt",
                          "/escape/o.html", "/secret-link.txt", "/escape", "/.env", "/%2eenv",
                          "/sub/.hidden.html", "/.git/config", "/./index.html"}) {
    EXPECT_EQ(mcp::served_file(dir, raw), std::nullopt) << raw;
  }
}

}  // namespace
