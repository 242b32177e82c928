// The bounded store of kept answers and the versions of files that decide when one is stale.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/error.hpp"
#include "core/files.hpp"
#include "servers/page_cache.hpp"

using namespace morvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

servers::CachedBody body_of(std::size_t size, char fill = 'x') {
  return {std::make_shared<const std::string>(size, fill), "text/plain"};
}

// The inode stays fixed, so two of these versions differ by their modification time alone.
servers::FileVersion version_n(std::int64_t n) {
  servers::FileVersion v;
  v.inode = 7;
  v.mtime_ns = n;
  return v;
}

}  // namespace

// A lookup with another version erases the entry, so asking afterwards with the version it was
// stored under misses too, and both counters return to zero.
TEST(BodyCache, ServesOnlyTheVersionItWasMadeFrom) {
  servers::BodyCache cache(1 << 20, 16, 1 << 20);
  auto body = body_of(100);
  cache.store("k", version_n(1), body);
  auto hit = cache.find("k", version_n(1));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->body.get(), body.body.get());  // the same buffer, not a copy
  EXPECT_FALSE(cache.find("k", version_n(2)));
  // The stale entry is gone, not only skipped.
  EXPECT_FALSE(cache.find("k", version_n(1)));
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(BodyCache, StaysWithinItsBounds) {
  struct Case {
    std::string name;
    std::size_t max_bytes, max_entries, max_entry, body_size;
    std::size_t kept_entries;
  } cases[] = {
      {"by bytes", 10'000, 100, 10'000, 990, 10},  // 996 bytes with its key
      {"by entries", 1 << 20, 3, 1 << 20, 100, 3},
      {"too large to keep", 1 << 20, 100, 500, 600, 0},
  };
  // In the case by bytes, a late entry takes 990 bytes of body and 6 of key, such as key999. Ten
  // make 9,960, within 10,000; an eleventh would make 10,956, so the oldest has to go. In the last
  // case a body of 600 exceeds the 500 allowed for one entry, so nothing is ever kept.
  for (const auto& c : cases) {
    servers::BodyCache cache(c.max_bytes, c.max_entries, c.max_entry);
    for (int i = 0; i < 1000; ++i) {
      cache.store("key" + std::to_string(i), version_n(i), body_of(c.body_size));
      // Checked after every store, not just at the end, so the cache may not run over its bounds
      // and shrink later.
      EXPECT_LE(cache.bytes(), c.max_bytes) << c.name;
      EXPECT_LE(cache.entries(), c.max_entries) << c.name;
    }
    EXPECT_EQ(cache.entries(), c.kept_entries) << c.name;
    // The most recent entries are the ones kept.
    if (c.kept_entries > 0) {
      EXPECT_TRUE(cache.find("key999", version_n(999))) << c.name;
    }
    EXPECT_FALSE(cache.find("key0", version_n(0))) << c.name;
  }
}

TEST(BodyCache, UseKeepsAnEntryFromEviction) {
  servers::BodyCache cache(1 << 20, 2, 1 << 20);
  cache.store("a", version_n(1), body_of(10));
  cache.store("b", version_n(1), body_of(10));
  // This lookup counts as a use and makes b the least recently used entry, so storing c in a cache
  // of two evicts b, although a was stored first.
  ASSERT_TRUE(cache.find("a", version_n(1)));
  cache.store("c", version_n(1), body_of(10));
  EXPECT_TRUE(cache.find("a", version_n(1)));
  EXPECT_FALSE(cache.find("b", version_n(1)));
}

// A file written a moment ago could change again without its modification time showing it, so a
// read reports whether the version has settled. The bytes are returned either way; only the flag
// differs.
TEST(VersionedFile, FreshFilesAreReadButNotSettled) {
  files::TempDir dir("versioned-");
  const fs::path p = dir.path() / "page.html";
  std::ofstream(p) << "hello";
  const auto folder = files::UserFolder::open(dir.path());
  constexpr std::size_t kBound = 64 << 20;
  auto fresh = servers::read_versioned_file(folder, "page.html", kBound);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->bytes, "hello");
  EXPECT_FALSE(fresh->settled);
  // The version looked up by path must equal the one that came with the read, or an unchanged file
  // would look stale.
  EXPECT_EQ(servers::file_version(p), fresh->version);
  std::this_thread::sleep_for(1100ms);
  auto settled = servers::read_versioned_file(folder, "page.html", kBound);
  ASSERT_TRUE(settled);
  EXPECT_TRUE(settled->settled);
  // A missing file is an empty result, not an error, unlike the refusals below, which throw.
  EXPECT_FALSE(servers::read_versioned_file(folder, "missing", kBound));
  EXPECT_FALSE(servers::file_version(dir.path()));
  // Nothing but a regular file within the bound is read, and a pipe never waited on; each says why.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  // The link's target is an ordinary readable file, so only its place outside the folder can be
  // the reason for the refusal. It sits one level down, which shows that the check covers nested
  // paths as well.
  fs::create_directory(dir.path() / "sub");
  files::TempDir other("versioned-outside-");
  files::write_file_atomic(other.path() / "outside.html", "not the project's");
  fs::create_symlink(other.path() / "outside.html", dir.path() / "sub" / "out.html");
  const std::pair<std::string, std::string> refused[] = {
      {"sub", "couldn't read sub: it isn't a regular file"},
      {"pipe", "couldn't read pipe: it isn't a regular file"},
      {"sub/out.html", "couldn't read sub/out.html: it leads out of its folder"},
  };
  for (const auto& [name, text] : refused) {
    try {
      servers::read_versioned_file(folder, name, kBound);
      // Reached only when the read did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << name;
    } catch (const Error& e) {
      EXPECT_EQ(error_text(e), text);
    }
  }
  try {
    // The file holds the 5 bytes of hello, so a bound of 3 must refuse it whole instead of
    // returning its first 3 bytes.
    servers::read_versioned_file(folder, "page.html", 3);
    ADD_FAILURE() << "read past its bound";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "couldn't read page.html: it is larger than 3 bytes");
  }
}
