// Unpacking engine archives: crafted ZIP files whose entries try to leave the target folder are
// refused; plain ones keep their folders and executable bits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "render/install.hpp"
#include "core/archive.hpp"
#include "render/unzip.hpp"
#include "render/zip_writer.hpp"

using namespace morvane;
namespace fs = std::filesystem;

using test::Entry;
using test::write_zip;

namespace {

// Builds archives with write_zip in a new temporary folder, unpacks them through unzip_error, and
// checks both the message and what reached the disk. unzip_error turns a thrown Error into its
// text and gives an empty string on success, so one string comparison covers both outcomes; an
// exception of another type passes through and fails the test. The last two tables call
// archives::unsafe_entry_reason and render::pick_archive_address directly, without an archive.
std::string unzip_error(const fs::path& zip, const fs::path& dest) {
  try {
    render::unzip_to_folder(zip, dest);
  } catch (const Error& e) {
    return error_text(e);
  }
  return "";
}

}  // namespace

TEST(Unzip, KeepsFoldersAndTheExecutableBit) {
  files::TempDir tmp("morvane-unzip-");
  const fs::path zip = tmp.path() / "a.zip";
  // The stored modes differ from the expected ones on purpose: 04755 has to come out as 0755 and
  // 0666 as 0644, so modes applied unchanged would fail below.
  write_zip(zip, {{"top/", Entry::dir, 0755, ""},
                  {"top/chrome-headless-shell", Entry::file, 04755, "#!/bin/sh\n"},
                  {"top/sub/data.pak", Entry::file, 0666, "pak"}});
  const fs::path dest = tmp.path() / "out";
  fs::create_directory(dest);
  EXPECT_EQ(unzip_error(zip, dest), "");
  struct stat st {};
  ASSERT_EQ(::stat((dest / "top/chrome-headless-shell").c_str(), &st), 0);
  // The mask 07777 keeps the set-id and sticky bits in the comparison; with 0777 a surviving
  // set-id bit would go unnoticed.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // executable, set-id bit dropped
  ASSERT_EQ(::stat((dest / "top/sub/data.pak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // not writable by others
  EXPECT_EQ(files::read_file(dest / "top/sub/data.pak"), "pak");
}

TEST(Unzip, RefusesEntriesThatLeaveTheFolder) {
  struct Case {
    std::vector<Entry> entries;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{{"../evil", Entry::file, 0644, "x"}}, "a path leading outside the folder: ../evil"},
      {{{"top/../../evil", Entry::file, 0644, "x"}}, "a path leading outside the folder: top/../../evil"},
      {{{"/tmp/morvane-unzip-absolute", Entry::file, 0644, "x"}}, "an absolute path: /tmp/morvane-unzip-absolute"},
      {{{"top/link", Entry::symlink, 0777, "/etc"}}, "a link entry: top/link"},
  };
  for (const auto& c : cases) {
    files::TempDir tmp("morvane-unzip-");
    const fs::path zip = tmp.path() / "bad.zip";
    write_zip(zip, c.entries);
    // Two levels deep, so that an escape would still land inside tmp where it can be looked for:
    // from a/b both ../evil and top/../../evil resolve to a/evil.
    const fs::path dest = tmp.path() / "a" / "b";
    fs::create_directories(dest);
    EXPECT_EQ(unzip_error(zip, dest), "couldn't unpack the zip: " + c.reason);
    EXPECT_FALSE(fs::exists(tmp.path() / "a" / "evil"));
    EXPECT_FALSE(fs::exists(tmp.path() / "evil"));
    // is_symlink looks at the entry itself, while exists would follow a link to its target.
    EXPECT_FALSE(fs::is_symlink(dest / "top" / "link"));
    EXPECT_FALSE(fs::exists(dest / "top" / "b"));
  }
  EXPECT_FALSE(fs::exists("/tmp/morvane-unzip-absolute"));
}

TEST(Unzip, NotAZipAndMissingArchive) {
  files::TempDir tmp("morvane-unzip-");
  files::write_file_atomic(tmp.path() / "plain.zip", "this is not an archive at all");
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(unzip_error(tmp.path() / "plain.zip", tmp.path()).rfind("not a zip file: ", 0), 0u);
  EXPECT_EQ(unzip_error(tmp.path() / "missing.zip", tmp.path()).rfind("couldn't open ", 0), 0u);
}

TEST(Unzip, EntryPathTable) {
  // True marks an accepted path. A component that is exactly ".." is refused even where the result
  // would stay inside (a/../b is just b), while "..a" and "..b" are ordinary names. A backslash
  // counts as a separator too.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a/b/c", true},   {"a/./b", true},    {"..a/b", true},    {"a/..b", true},
      {"..", false},     {"a/..", false},    {"a/../b", false},  {"/a", false},
      {"\\a", false},    {"C:/a", false},    {"", false},        {"a\\..\\b", false},
  };
  for (const auto& [path, safe] : cases) {
    EXPECT_EQ(archives::unsafe_entry_reason(path).empty(), safe) << path;
  }
}

TEST(VersionList, PicksTheFirstLinuxBuildWithAnHttpsAddress) {
  auto list = [](Json builds) {
    return Json{{"channels", {{"Stable", {{"downloads", {{"chrome-headless-shell", builds}}}}}}}};
  };
  const std::string good = "https://cdn.example/v1/linux64/chrome-headless-shell-linux64.zip";
  struct Case {
    Json doc;
    std::optional<std::string> expected;
  };
  // The refused lists show that the platform match is case-sensitive, that plain http is not
  // accepted, and that a url of the wrong type, or a document of another shape, gives nullopt
  // rather than an exception.
  const std::vector<Case> cases = {
      {list(Json::array({{{"platform", "win64"}, {"url", "https://x/w.zip"}},
                         {{"platform", "linux64"}, {"url", good}}})),
       good},
      {list(Json::array({{{"platform", "linux64"}}, {{"platform", "linux64"}, {"url", good}}})),
       std::nullopt},  // the first linux64 build decides
      {list(Json::array({{{"platform", "Linux64"}, {"url", good}}})), std::nullopt},
      {list(Json::array({{{"platform", "linux64"}, {"url", "http://cdn.example/a.zip"}}})), std::nullopt},
      {list(Json::array({{{"platform", "linux64"}, {"url", 5}}})), std::nullopt},
      {list(Json::array()), std::nullopt},
      {list(Json::object()), std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json{{"channels", {{"Beta", {}}}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render::pick_archive_address(c.doc), c.expected) << c.doc.dump();
  }
}
