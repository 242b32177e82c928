// The ZIP writer against the real zipinfo and unzip: entry names, order, times, attributes, the
// left-out names, links, and what a failure leaves behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "export/zip_folder.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The entry names in archive order (zipinfo -1).
std::vector<std::string> names(const fs::path& zip) {
  auto r = test::run_program({"zipinfo", "-1", zip.string()});
  if (r.exit_code != 0) return {"zipinfo failed: " + r.err + r.out};
  return text::split_lines(r.out);
}

struct Packed {
  files::TempDir dir{"morvane-zip-"};
  fs::path src = dir.path() / "Deck";
  fs::path zip = dir.path() / "out.zip";
};

}  // namespace

TEST(ZipFolder, WalksEachFolderInByteOrderAndListsFoldersLastInFirstOut) {
  Packed p;
  put(p.src / "a/x.html", "<p>x</p>");
  put(p.src / "b/y.html", "<p>y</p>");
  put(p.src / "index.html", "<h1>Deck</h1>");
  put(p.src / "Z.html", "z");
  exporting::zip_folder(p.src, p.zip, std::nullopt, {});
  EXPECT_EQ(names(p.zip),
            (std::vector<std::string>{"Z.html", "a/", "b/", "index.html", "b/y.html", "a/x.html"}));
  auto test = test::run_program({"unzip", "-tq", p.zip.string()});
  EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
}

TEST(ZipFolder, LeavesOutTopLevelExcludedNamesDsStoreAndLinks) {
  Packed p;
  put(p.src / "node_modules/x.js", "x");
  put(p.src / ".git/HEAD", "ref: refs/heads/main\n");
  put(p.src / "src/node_modules/y.js", "y");
  put(p.src / ".DS_Store", "junk");
  put(p.src / "src/.DS_Store", "junk");
  put(p.src / ".DS_Store.txt", "kept");
  put(p.src / "real/page.html", "page");
  fs::create_directories(p.src / "empty");
  fs::create_symlink(p.src / "real", p.src / "linked");
  fs::create_symlink(p.src / "real/page.html", p.src / "page-link.html");
  exporting::zip_folder(p.src, p.zip, std::string("Deck"), {".git", "node_modules"});
  EXPECT_EQ(names(p.zip),
            (std::vector<std::string>{"Deck/.DS_Store.txt", "Deck/empty/", "Deck/real/", "Deck/src/",
                                      "Deck/src/node_modules/", "Deck/src/node_modules/y.js",
                                      "Deck/real/page.html"}));
}

TEST(ZipFolder, FixesTimesAndModesAndFlagsNamesBeyondAscii) {
  Packed p;
  put(p.src / "café.html", "<p>café</p>");
  fs::create_directories(p.src / "sub");
  ::chmod((p.src / "café.html").c_str(), 0600);
  exporting::zip_folder(p.src, p.zip, std::nullopt, {});
  auto r = test::run_program({"zipinfo", "-l", "-T", p.zip.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Mode, method and the fixed date (yyyymmdd.hhmmss) of each entry, whatever the file had.
  EXPECT_NE(r.out.find("-rw-r--r--"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("drwxr-xr-x"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("defN 19800101.000000 café.html"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("stor 19800101.000000 sub/"), std::string::npos) << r.out;
  // The UTF-8 flag (general-purpose bit 11) in the local header of the non-ASCII name only.
  const std::string bytes = files::read_whole_file(p.zip);
  auto flags_of = [&](const std::string& name) {
    const auto at = bytes.find(name);  // the first occurrence is the local header's name
    if (at == std::string::npos || at < 30) return -1;
    return static_cast<unsigned char>(bytes[at - 30 + 6]) | static_cast<unsigned char>(bytes[at - 30 + 7]) << 8;
  };
  EXPECT_EQ(flags_of("café.html") & 0x800, 0x800);
  EXPECT_EQ(flags_of("sub/"), 0);
  auto x = test::run_program({"unzip", "-p", p.zip.string(), "café.html"});
  EXPECT_EQ(x.out, "<p>café</p>");
}

TEST(ZipFolder, PackingTwiceGivesTheSameBytesAndAnEmptyFolderAValidArchive) {
  Packed p;
  put(p.src / "index.html", std::string(100000, 'a'));
  put(p.src / "assets/logo.svg", "<svg/>");
  exporting::zip_folder(p.src, p.zip, std::string("Deck"), {});
  const fs::path again = p.dir.path() / "again.zip";
  ::utimensat(AT_FDCWD, (p.src / "index.html").c_str(), nullptr, 0);
  exporting::zip_folder(p.src, again, std::string("Deck"), {});
  EXPECT_EQ(files::read_whole_file(p.zip), files::read_whole_file(again));
  EXPECT_LT(fs::file_size(p.zip), 2000u);  // deflated

  fs::path empty = p.dir.path() / "empty";
  fs::create_directories(empty);
  exporting::zip_folder(empty, p.dir.path() / "empty.zip", std::string("Top"), {});
  // An empty archive is its end record alone; unzip reads it as a valid, empty archive.
  EXPECT_EQ(fs::file_size(p.dir.path() / "empty.zip"), 22u);
  auto r = test::run_program({"unzip", "-l", (p.dir.path() / "empty.zip").string()});
  const std::string said = r.out + r.err;
  EXPECT_TRUE(said.find("0 files") != std::string::npos || said.find("zipfile is empty") != std::string::npos)
      << said;
  EXPECT_EQ(said.find("signature not found"), std::string::npos) << said;
}

TEST(ZipFolder, FailuresNameTheirCauseAndLeaveAClosedArchive) {
  Packed p;
  EXPECT_THROW(
      {
        try {
          exporting::zip_folder(p.src, p.dir.path() / "no/such/folder/out.zip", std::nullopt, {});
        } catch (const Error& e) {
          EXPECT_EQ(e.message(), "couldn't create the zip");
          EXPECT_FALSE(e.causes().empty());
          throw;
        }
      },
      Error);
  EXPECT_THROW(exporting::zip_folder(p.dir.path() / "missing", p.zip, std::nullopt, {}), Error);

  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  put(p.src / "a.html", "a");
  put(p.src / "locked.html", "secret");
  ::chmod((p.src / "locked.html").c_str(), 0);
  EXPECT_THROW(exporting::zip_folder(p.src, p.zip, std::nullopt, {}), Error);
  EXPECT_EQ(names(p.zip), (std::vector<std::string>{"a.html", "locked.html"}));
}

// Only regular files are packed, each of at most 1 GiB: a FIFO is left out without ever being
// opened (the export never waits on it), a link is never followed, and a file over the bound stops
// the archive at once, named relative to the folder, its entry left empty in the closed archive.
TEST(ZipFolder, OnlyRegularFilesWithinTheBoundArePacked) {
  Packed p;
  files::TempDir outside{"morvane-zip-outside-"};
  put(outside.path() / "secret.txt", "outside");
  put(p.src / "index.html", "<h1>Deck</h1>");
  ASSERT_EQ(::mkfifo((p.src / "pipe.html").c_str(), 0644), 0);
  fs::create_directories(p.src / "media");
  fs::create_symlink(outside.path() / "secret.txt", p.src / "media" / "secret.txt");
  fs::create_directory_symlink(outside.path(), p.src / "out");
  exporting::zip_folder(p.src, p.zip, std::string("Deck"), {});
  EXPECT_EQ(names(p.zip), (std::vector<std::string>{"Deck/index.html", "Deck/media/"}));

  // Sparse: its size is over the bound without the bytes on disk.
  { std::ofstream(p.src / "media" / "film.mp4"); }
  fs::resize_file(p.src / "media" / "film.mp4", (std::uintmax_t{1} << 30) + 1);
  try {
    exporting::zip_folder(p.src, p.zip, std::string("Deck"), {});
    ADD_FAILURE() << "a file over 1 GiB was packed";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "couldn't read media/film.mp4: it is larger than 1024 MiB");
  }
  EXPECT_EQ(names(p.zip), (std::vector<std::string>{"Deck/index.html", "Deck/media/", "Deck/media/film.mp4"}));
}

// A folder of many folders is packed within a few open handles: each folder is opened only when
// its turn comes, not all of them while their parent is listed.
TEST(ZipFolder, AWideFolderIsPackedWithinFewOpenHandles) {
  Packed p;
  for (int i = 0; i < 300; ++i) put(p.src / ("f" + std::to_string(i)) / "page.html", "p");
  rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string failed;
  try {
    exporting::zip_folder(p.src, p.zip, std::nullopt, {});
  } catch (const Error& e) {
    failed = error_text(e);
  }
  ::setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(failed, "");
  EXPECT_EQ(names(p.zip).size(), 600u);
}
