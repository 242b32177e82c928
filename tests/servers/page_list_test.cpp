/*
 * Checks how page names are parsed, ordered and listed. The parsing and ordering cases work on
 * plain strings, while the listing cases build a temporary folder with touch and compare the whole
 * result of list_page_files, so an extra, absent or misplaced entry fails them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/files.hpp"
#include "servers/page_list.hpp"

namespace morvane::servers {
namespace {

namespace fs = std::filesystem;

// The folders are made first because an ofstream doesn't create them. The stream is a temporary,
// so the file is closed when the statement ends.
void touch(const fs::path& root, const std::string& rel) {
  fs::create_directories((root / rel).parent_path());
  std::ofstream(root / rel) << "<!doctype html>";
}

// The number must fit 32 bits: 4294967295 is accepted, and one more is no variant instead of
// wrapping to 0. Leading zeros and a plus sign are allowed, and the last ".v" counts, so
// a.v1.b.v2.html belongs to a.v1.b.html.
TEST(PageList, VariantNames) {
  struct Case {
    const char* name;
    const char* base;  // nullptr: no variant
    std::uint32_t n;
  } cases[] = {
      {"x.v4294967295.html", "x.html", 4294967295u},
      {"x.v4294967296.html", nullptr, 0},
      {"x.v00000000012.html", "x.html", 12},
      {".v2.html", ".html", 2},
      {"a.v+7.html", "a.html", 7},
      {"a.v.html", nullptr, 0},
      {"a.v+.html", nullptr, 0},
      {"a.v-1.html", nullptr, 0},
      {"a.v1x.html", nullptr, 0},
      {"a.html", nullptr, 0},
      {"a.v2.htm", nullptr, 0},
      {"sub/b.v3.html", "sub/b.html", 3},
      {"a.v1.b.v2.html", "a.v1.b.html", 2},
  };
  for (const auto& c : cases) {
    auto v = parse_variant_page(c.name);
    if (c.base == nullptr) {
      EXPECT_FALSE(v) << c.name;
    } else {
      ASSERT_TRUE(v) << c.name;
      EXPECT_EQ(v->first, c.base) << c.name;
      EXPECT_EQ(v->second, c.n) << c.name;
    }
  }
}

TEST(PageList, PageOrderPairs) {
  const std::pair<const char*, const char*> before[] = {
      {"index.v3.html", "a.html"}, {"z.html", "sub/index.html"}, {"a.html", "a.v1.html"},
      {"a.v1.html", "a.v10.html"}, {"a.v2.html", "a.v10.html"},  {"index.html", "index.v2.html"},
      {"a-b.html", "a.html"},      {"sub/a.html", "sub/index.html"},
  };
  // Each pair is asked both ways, since a comparison that held in both directions would be no
  // strict order.
  for (auto [a, b] : before) {
    EXPECT_TRUE(compare_pages(a, b)) << a << " before " << b;
    EXPECT_FALSE(compare_pages(b, a)) << b << " not before " << a;
  }
}

TEST(PageList, ListsPagesInPageOrderAndSkipsWhatIsNoPage) {
  files::TempDir dir;
  const auto root = dir.path();
  for (const char* p :
       {"b.html", "index.v2.html", "a.v2.html", "sub/a.html", "a.html", "index.html", "a-b.html",
        "blog/index.html", "blog/post.html", "one/two/deep.html", "one/two/three/too-deep.html",
        "node_modules/x.html", "dist/x.html", ".git/x.html", "uploads/x.html", "build/x.html",
        "target/x.html", "morvane-kit/x.html", "design-system/x.html", ".hidden.html",
        "dist.html", "Page.HTML", "notes.txt"}) {
    touch(root, p);
  }
  // Shallower pages come first. The third folder level is too deep, and dist.html shows that the
  // skipped names apply to folders.
  const std::vector<std::string> expected = {
      "index.html", "index.v2.html", "a-b.html",       "a.html",
      "a.v2.html",  "b.html",        "dist.html",      "blog/index.html",
      "blog/post.html", "sub/a.html", "one/two/deep.html"};
  EXPECT_EQ(list_page_files(root), expected);
}

TEST(PageList, EqualKeysKeepTheWalkOrderAndAMissingFolderHasNoPages) {
  files::TempDir dir;
  touch(dir.path(), "a.v1.html");
  // Both names parse to a.html with number 1, so their keys tie. The order of the walk is up to
  // the file system, hence it is asked for rather than written down.
  touch(dir.path(), "a.v01.html");
  std::vector<std::string> walked;
  collect_pages(files::UserFolder::open(dir.path()), "", 0, walked);
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(list_page_files(dir.path()), walked);
  EXPECT_TRUE(list_page_files(dir.path() / "missing").empty());
}

// Only regular files are pages and only real folders are entered: a link (to a folder outside, to
// a page inside, to a device) and a FIFO named like a page list nothing, and nothing is opened.
TEST(PageList, LinksAndFifosAreNoPagesAndNoWayOut) {
  files::TempDir outside;
  touch(outside.path(), "secret.html");
  touch(outside.path(), "deep/secret.html");
  files::TempDir dir;
  const auto root = dir.path();
  touch(root, "index.html");
  touch(root, "sub/page.html");
  fs::create_directory_symlink(outside.path(), root / "out");
  fs::create_directory_symlink(outside.path(), root / "sub" / "out.html");
  fs::create_symlink(root / "index.html", root / "alias.html");
  // Reading this one would never reach an end, and opening a FIFO for reading waits for a writer.
  fs::create_symlink("/dev/zero", root / "zero.html");
  ASSERT_EQ(::mkfifo((root / "pipe.html").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((root / "sub" / "pipe.html").c_str(), 0644), 0);
  EXPECT_EQ(list_page_files(root), (std::vector<std::string>{"index.html", "sub/page.html"}));
}

}  // namespace
}  // namespace morvane::servers
