/*
 * Checks the two gates for paths: path_is_inside, which judges real folders and links on disk, and
 * confined_request_path, which judges a request's text alone. The fixture builds a site folder
 * with a similarly named neighbour, an outside folder and links leading both ways, afresh for each
 * test. The request test needs no files, since it only compares strings with the cleaned path or a
 * refusal.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.hpp"
#include "core/path_guard.hpp"

using namespace morvane;
using files::path_is_inside;
namespace fs = std::filesystem;

namespace {

class PathGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path() / "site";
    fs::create_directories(root / "sub");
    // "site2" begins with "site", so a check that merely compared leading characters would take
    // its files for the root's own.
    fs::create_directories(tmp.path() / "site2");
    fs::create_directories(tmp.path() / "outside");
    std::ofstream(root / "index.html") << "x";
    std::ofstream(tmp.path() / "outside" / "secret.txt") << "s";
    fs::create_directory_symlink(tmp.path() / "outside", root / "link-out");
    fs::create_directory_symlink(root / "sub", root / "link-in");
  }
  files::TempDir tmp;
  fs::path root;
};

TEST_F(PathGuard, Inside) {
  EXPECT_TRUE(path_is_inside(root, root));
  EXPECT_TRUE(path_is_inside(root, root / "index.html"));
  EXPECT_TRUE(path_is_inside(root, root / "new" / "folder" / "file.png"));
  EXPECT_TRUE(path_is_inside(root, root / "sub" / ".." / "index.html"));
  EXPECT_TRUE(path_is_inside(root, root / "link-in" / "x.html"));
  EXPECT_TRUE(path_is_inside(root, root / "missing" / ".." / "x.html"));
  // The root itself may be spelled with "..": both sides have to be resolved before they are
  // compared.
  EXPECT_TRUE(path_is_inside(root / "sub" / "..", root / "index.html"));
}

TEST_F(PathGuard, Outside) {
  EXPECT_FALSE(path_is_inside(root, tmp.path() / "outside" / "secret.txt"));
  EXPECT_FALSE(path_is_inside(root, root / ".." / "outside" / "secret.txt"));
  EXPECT_FALSE(path_is_inside(root, tmp.path() / "site2" / "a.html"));
  EXPECT_FALSE(path_is_inside(root, root / "link-out" / "secret.txt"));
  EXPECT_FALSE(path_is_inside(root, root / "link-out" / "not-yet.txt"));
  // ".." in the part that doesn't exist yet is applied before the check.
  EXPECT_FALSE(path_is_inside(root, root / "missing" / ".." / ".." / "outside" / "x"));
  // Two of the ".." undo "b" and "a", and the third climbs out of the root, which leaves the
  // neighbour "site2".
  EXPECT_FALSE(path_is_inside(root, root / "a" / "b" / ".." / ".." / ".." / "site2"));
}

TEST_F(PathGuard, MissingRootHoldsNothing) {
  // Even the root compared with itself is refused when it doesn't exist, unlike the first case of
  // Inside.
  EXPECT_FALSE(path_is_inside(tmp.path() / "nope", tmp.path() / "nope"));
  EXPECT_FALSE(path_is_inside(tmp.path() / "nope", tmp.path() / "nope" / "a"));
}

}  // namespace

TEST(RequestPaths, RefusesEscapesWindowsFormsAndHiddenComponents) {
  // A backslash separates components just as a slash does, and a component with a leading dot is
  // refused at any depth. "a/.." is refused too, although it would end up at the root.
  const char* refused[] = {"../x", "a/../x", "a/..\\x", "/etc/x", "\\x", "\\\\server\\share\\x",
                           "C:", "c:\\x", "C:x", "a:b.html", "./x", ".", "a\\..\\..\\b", "a/./b",
                           ".git/config", ".env", ".env.local", ".claude/settings.json",
                           ".morvane/notes.md", "sub/.hidden.html", "a\\.git\\HEAD", ".well-known/x",
                           "...", "a/.."};
  for (const char* p : refused) EXPECT_FALSE(files::confined_request_path(p)) << p;
  struct Ok {
    const char* in;
    const char* out;
  } ok[] = {{"", ""},
            {"index.html", "index.html"},
            {"a/b.html", "a/b.html"},
            {"a\\b.html", "a/b.html"},
            {"a//b/", "a/b"},
            {"sub/", "sub"},
            {"x/a:b.html", "x/a:b.html"},
            {"a.b/c.d.html", "a.b/c.d.html"},
            {"assets/app.min.js", "assets/app.min.js"}};
  for (const auto& o : ok) {
    EXPECT_EQ(files::confined_request_path(o.in).value_or("REFUSED"), o.out) << o.in;
  }
}
