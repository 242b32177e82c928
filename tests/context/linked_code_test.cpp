// Linked code: reading the typed source, unpacking GitHub tarballs, the code map, local folders,
// and the lineage of duplicated voices.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "context/codebase_map.hpp"
#include "context/lineage.hpp"
#include "context/linked_code.hpp"
#include "core/error.hpp"
#include "core/event_bus.hpp"
#include "core/json.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "projects/project.hpp"

using namespace morvane;
using namespace morvane::context;

namespace {

// Parent folders are made first, so a test can name a deep path such as src/ui/Button.tsx directly
// without building the tree step by step.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

// An empty file, made without the crash-safe write (thousands of them).
void touch(const fs::path& p) { std::ofstream(p.c_str()).flush(); }

// An Error becomes its text and a normal return becomes "accepted", so a single comparison checks
// both that the call was refused and with which words. An exception that isn't an Error passes
// through and fails the test.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return error_text(e);
  }
  return "accepted";
}

// A gzip-compressed tar archive made with libarchive, so entries the tar program refuses to write
// (".." paths, absolute paths) can be made too.
struct TarEntry {
  std::string path;
  std::string data;
  // The default lets a test write a plain file as just {path, data}. The link field is read only
  // for symlink and hardlink entries, and data only for files.
  enum Type { file, folder, symlink, hardlink, fifo } type = file;
  std::string link;
};

// Entries are written in the order given and their paths go into the archive unchanged, which is
// how ".." and absolute paths get in. The function returns void because the ASSERT macros need
// that; a failed one leaves this helper only, not the test that called it.
void make_tarball(const fs::path& out, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.type == TarEntry::folder ? 0755 : 0644);
    switch (e.type) {
      case TarEntry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A tar header states the length of the body that follows, so the size has to be set
        // before the header is written and must equal the bytes written after it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case TarEntry::hardlink:
        // A tar hard link has no file type of its own here: it is a regular entry that names
        // another entry as its target and carries no body.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case TarEntry::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    // Folders, links and FIFOs consist of a header alone, and an empty file has nothing to add
    // after its header.
    if (e.type == TarEntry::file && !e.data.empty()) {
      archive_write_data(a, e.data.data(), e.data.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the gzip stream, so a test may read the file
  // only after this function has returned.
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace

TEST(CodeReference, Table) {
  const std::string web = "https://github.com/";
  struct Case {
    std::string source;
    // An empty branch here stands for no branch, since the check below turns a missing one into
    // "". The last two are derived values: the name of the local copy's folder and the source text
    // to keep.
    std::string repo, branch, subfolder, folder, stored;
    bool tarball;
  };
  // For owner/repo/tree/dev/packages/ui the part after "tree" is the branch, dev, and the rest is
  // the subfolder. The folder name joins owner, repo and subfolder with "__" and turns the
  // subfolder's own slash into "_", giving owner__repo__packages_ui; the stored source drops the
  // branch. A branch can't contain a slash: feature/login reads as branch feature, subfolder
  // login. Other hosts keep the whole URL less ".git", take the folder name from the last two
  // parts (sub__repo), and aren't fetched as tarballs.
  const Case cases[] = {
      {"owner/repo", "owner/repo", "", "", "owner__repo", "owner/repo", true},
      {"owner/repo/", "owner/repo", "", "", "owner__repo", "owner/repo", true},
      {"owner/repo.git", "owner/repo", "", "", "owner__repo", "owner/repo", true},
      {"owner/repo.git.git//", "owner/repo", "", "", "owner__repo", "owner/repo", true},
      {web + "owner/repo", "owner/repo", "", "", "owner__repo", "owner/repo", true},
      {"git@github.com:owner/repo.git", "owner/repo", "", "", "owner__repo", "owner/repo", true},
      {"owner/repo/tree/main", "owner/repo", "main", "", "owner__repo", "owner/repo", true},
      {web + "owner/repo/tree/dev/packages/ui", "owner/repo", "dev", "packages/ui",
       "owner__repo__packages_ui", "owner/repo/packages/ui", true},
      {"owner/repo/tree/feature/login", "owner/repo", "feature", "login", "owner__repo__login",
       "owner/repo/login", true},
      {"owner/repo/tree", "owner/repo", "", "tree", "owner__repo__tree", "owner/repo/tree", true},
      {"owner/repo/packages/ui", "owner/repo", "", "packages/ui", "owner__repo__packages_ui",
       "owner/repo/packages/ui", true},
      {"https://gitlab.example/group/sub/repo.git", "https://gitlab.example/group/sub/repo", "", "",
       "sub__repo", "https://gitlab.example/group/sub/repo", false},
      {"git@gitlab.example:team/app.git", "git@gitlab.example:team/app", "", "", "team__app",
       "git@gitlab.example:team/app", false},
      {"word", "word", "", "", "word", "word", false},
      {"a/b/c/", "a/b", "", "c", "a__b__c", "a/b/c", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto ref = parse_code_reference(c.source);
    EXPECT_EQ(ref.repo, c.repo);
    EXPECT_EQ(ref.branch.value_or(""), c.branch);
    EXPECT_EQ(ref.subfolder, c.subfolder);
    EXPECT_EQ(ref.folder_name, c.folder);
    EXPECT_EQ(ref.stored_source(), c.stored);
    EXPECT_EQ(ref.tarball, c.tarball);
  }
  // Two kinds of refusal: a "." or ".." part after owner/repo is a forbidden path, while anything
  // that yields no usable name gets the general hint. Trailing slashes and ".git" come off before
  // the name is judged, so ".git/" ends up empty and "..git" ends up as ".", and both are refused.
  const std::pair<std::string, std::string> refused[] = {
      {"owner/repo/../x", "that path isn't allowed"},
      {"owner/repo/tree/main/./x", "that path isn't allowed"},
      {"my owner/repo", "enter owner/repo, a git URL or a local folder"},
      {"owner/re\xE2\x80\x83po", "enter owner/repo, a git URL or a local folder"},  // em space
      {".git/", "enter owner/repo, a git URL or a local folder"},
      {"", "enter owner/repo, a git URL or a local folder"},
      // Copies named "." or ".." would be the code folder itself or the folder above it.
      {".", "enter owner/repo, a git URL or a local folder"},
      {"..", "enter owner/repo, a git URL or a local folder"},
      {"../", "enter owner/repo, a git URL or a local folder"},
      {"..git", "enter owner/repo, a git URL or a local folder"},
      {".//", "enter owner/repo, a git URL or a local folder"},
  };
  for (const auto& [source, error] : refused) {
    EXPECT_EQ(failure([&] { parse_code_reference(source); }), error) << source;
  }
}

TEST(CodeTarball, KeepsPlainFilesAndFoldersInsideTheTarget) {
  files::TempDir dir("tarball-");
  fs::path tgz = dir.path() / "code.tar.gz";
  // As in a GitHub tarball, everything sits under one top folder, repo-abc, which unpacking
  // strips. The archive mixes entries to keep with ones to leave out, and "a/../b.txt" shows that
  // a ".." is refused even where the path would resolve to a place inside the target.
  make_tarball(tgz, {
                        {"repo-abc/", "", TarEntry::folder},
                        {"repo-abc/README.md", "hello"},
                        {"repo-abc/src/app.ts", "export {}"},
                        {"repo-abc/../../escape.txt", "x"},
                        {"repo-abc/a/../b.txt", "b"},
                        {"/abs/etc/passwd.txt", "p"},
                        {"repo-abc/link", "", TarEntry::symlink, "/etc/passwd"},
                        {"repo-abc/hard", "", TarEntry::hardlink, "repo-abc/README.md"},
                        {"repo-abc/pipe", "", TarEntry::fifo},
                        {"repo-abc/packages/ui/Button.tsx", "b"},
                    });
  fs::path out = dir.path() / "out";
  fs::create_directories(out);
  // The count covers files written, not folders: README.md, src/app.ts and packages/ui/Button.tsx.
  EXPECT_EQ(unpack_code_tarball(tgz, out, ""), 3u);
  EXPECT_EQ(files::read_file(out / "README.md"), "hello");
  EXPECT_EQ(files::read_file(out / "src" / "app.ts"), "export {}");
  // Entries that name ".." or an absolute path are left out whole; links, hard links and FIFOs
  // are never written.
  EXPECT_FALSE(fs::exists(out / "escape.txt"));
  EXPECT_FALSE(fs::exists(out / "b.txt"));
  EXPECT_FALSE(fs::exists(out / "a"));
  EXPECT_FALSE(fs::exists(out / "etc"));
  EXPECT_FALSE(fs::exists("/abs/etc/passwd.txt"));
  // The status of the link itself is asked for, because a plain exists() follows a link and would
  // answer for its target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "link")));
  EXPECT_FALSE(fs::exists(out / "hard"));
  EXPECT_FALSE(fs::exists(out / "pipe"));
  // Both places the escaping entry could land are checked. Joined to the target with repo-abc
  // still in front it would end up here; with the top folder stripped it would end up one level
  // higher.
  EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.txt"));

  // A link the target already holds is never written through.
  fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  fs::path linked = dir.path() / "linked";
  fs::create_directories(linked);
  fs::create_directory_symlink(outside, linked / "src");
  EXPECT_EQ(unpack_code_tarball(tgz, linked, ""), 2u);
  EXPECT_TRUE(fs::is_empty(outside));

  fs::path sub = dir.path() / "sub";
  fs::create_directories(sub);
  // A subfolder limits which files are written but not where they go: they keep their path from
  // the top of the repository, so Button.tsx lands in packages/ui below the target.
  EXPECT_EQ(unpack_code_tarball(tgz, sub, "packages/ui"), 1u);
  EXPECT_TRUE(fs::exists(sub / "packages" / "ui" / "Button.tsx"));
  EXPECT_FALSE(fs::exists(sub / "README.md"));
  // A subfolder that matches nothing gives 0 and no error, so a caller has to look at the count to
  // notice it.
  EXPECT_EQ(unpack_code_tarball(tgz, sub, "packages/none"), 0u);

  write(dir.path() / "broken.tar.gz", "not an archive at all");
  // Only the refusal is checked, not its wording.
  EXPECT_NE(failure([&] { unpack_code_tarball(dir.path() / "broken.tar.gz", sub, ""); }), "accepted");
}

TEST(CodebaseMap, FindingsOfAFolder) {
  files::TempDir dir("codemap-");
  const fs::path r = dir.path();
  // React is listed under both kinds of dependency on purpose: the Stack line must name it once.
  write(r / "package.json", R"({"name":"shop","dependencies":{"next":"1","react":"1"},
    "devDependencies":{"react":"1","tailwindcss":"3"}})");
  write(r / "components.json", "{}");
  write(r / "tailwind.config.js", "");
  write(r / "src/styles/design-tokens.json", "");
  write(r / "src/Components/Button.tsx", "");
  write(r / "src/Components/Button.test.tsx", "");
  write(r / "src/Components/Button.stories.tsx", "");
  write(r / "src/Components/index.ts", "");
  write(r / "src/Components/Card.tsx", "");
  write(r / "src/ui/Button.tsx", "");
  // Button exists as .tsx and .jsx in the same folder, and the map counts it as one component,
  // hence (2) for the three files in src/ui.
  write(r / "src/ui/Button.jsx", "");
  write(r / "src/ui/Card.vue", "");
  write(r / "node_modules/x/index.js", "");
  write(r / "public/a.js", "");
  write(r / "Public/b.js", "");
  write(r / ".hidden/c.js", "");
  write(r / "a/b/c/d/e/f/deep.js", "");    // six levels below: read
  write(r / "a/b/c/d/e/f/g/deeper.js", "");  // seven: not
  std::string map = codebase_map(r);
  // Ten fits tailwind.config.js, the five files in src/Components, the three in src/ui and
  // deep.js, so tests and stories count as source files too. The folder src/Components, with its
  // capital C, gets no line of its own. The two styling files may come in either order, so the
  // expected text takes the order found in the map.
  EXPECT_EQ(map,
            "Package: shop\n"
            "Size: about 10 source files\n"
            "Stack: Next.js, React, Tailwind CSS, shadcn/ui\n"
            "Styling and tokens: " + std::string(map.find("tailwind.config.js, ") != std::string::npos
                                                     ? "tailwind.config.js, src/styles/design-tokens.json"
                                                     : "src/styles/design-tokens.json, tailwind.config.js") +
                "\n"
                "Components in src/ui/ (2): Button, Card\n"
                "Storybook: 1 story files (*.stories.*); read them for each component's variants and "
                "states.\n");

  files::TempDir empty("codemap-empty-");
  // A package.json that can't be parsed costs only the lines drawn from it; the map is still made,
  // and the size line appears even with nothing to count. It also shows that JSON files aren't
  // source files.
  write(empty.path() / "package.json", "{ not json");
  EXPECT_EQ(codebase_map(empty.path()), "Size: about 0 source files\n");
}

TEST(CodebaseMap, NeverFollowsALinkOutOfTheCode) {
  files::TempDir dir("codemap-links-");
  const fs::path root = dir.path() / "code";
  const fs::path elsewhere = dir.path() / "elsewhere";
  // The folder outside holds four components with names found nowhere in the code, so following a
  // link there would change both the counts and the names in the map.
  for (const char* name : {"Alert", "Badge", "Chip", "Dialog"}) {
    write(elsewhere / "components" / (std::string(name) + ".tsx"), "");
  }
  write(elsewhere / "package.json", R"({"name":"not-this","dependencies":{"vue":"3"}})");
  write(root / "src" / "ui" / "Button.tsx", "");
  write(root / "src" / "ui" / "Card.tsx", "");
  write(root / "src" / "ui" / "Menu.tsx", "");
  fs::create_directory_symlink(elsewhere, root / "vendored");
  fs::create_directory_symlink(elsewhere / "components", root / "src" / "components");
  // Single files are covered as well as folders: reading through this link would add a package
  // name and Vue to the map.
  fs::create_symlink(elsewhere / "package.json", root / "package.json");
  fs::create_symlink(elsewhere / "components" / "Alert.tsx", root / "Alert.tsx");
  // A link that stays inside the code is followed.
  fs::create_directory_symlink(root / "src" / "ui", root / "ui");
  const std::string map = codebase_map(root);
  // The three files in src/ui are counted twice, once at their real path and once through the ui
  // link, which makes six. Alert.tsx, a link to a file outside, adds nothing.
  EXPECT_TRUE(map.starts_with("Size: about 6 source files\n")) << map;
  EXPECT_NE(map.find("Components in src/ui/ (3): Button, Card, Menu\n"), std::string::npos) << map;
  EXPECT_NE(map.find("Components in ui/ (3): Button, Card, Menu\n"), std::string::npos) << map;
  // Three lines are the size and the two component folders, which leaves no room for a Package or
  // Stack line or for src/components.
  EXPECT_EQ(std::count(map.begin(), map.end(), '\n'), 3) << map;
  EXPECT_EQ(map.find("not-this"), std::string::npos) << map;
  EXPECT_EQ(map.find("Vue"), std::string::npos) << map;
}

TEST(CodebaseMap, LargeNoteFrom3001SourceFiles) {
  files::TempDir dir("codemap-large-");
  // 3000 is the largest count without the note, so the one file added below tips it over. These
  // names end in .test.js, so they count towards the size but list no components.
  for (int i = 0; i < 3000; ++i) touch(dir.path() / ("f" + std::to_string(i) + ".test.js"));
  EXPECT_EQ(codebase_map(dir.path()), "Size: about 3000 source files\n");
  write(dir.path() / "one-more.js", "");
  EXPECT_EQ(codebase_map(dir.path()),
            "Size: about 3001 source files (large: search with Grep/Glob for what you need instead "
            "of listing folders)\n");
}

// A folder far larger than any code (/usr, /) is read only up to a bound of entries and time; the
// map then says it covers part of the folder, and the walk reports its progress as it goes, its
// last report saying why it stopped.
TEST(CodebaseMap, AFolderPastTheBoundsIsMappedInPartAndSaysSo) {
  files::TempDir dir("codemap-bounds-");
  // Folders count as entries too: 40 folders and 40 x 25 files make 1040 entries, of which 1000
  // are source files. The cases below rest on these numbers.
  for (int i = 0; i < 40; ++i) {
    fs::create_directory(dir.path() / ("d" + std::to_string(i)));
    for (int j = 0; j < 25; ++j) touch(dir.path() / ("d" + std::to_string(i)) / ("f" + std::to_string(j) + ".js"));
  }
  const std::string stop_note = "; the folder is larger than the map reads, so it covers part of it.\n";
  const struct {
    const char* name;
    std::uint64_t max_entries;
    std::chrono::milliseconds max_time;
    // For a bounded walk this is the whole last line with its newline. The bound on entries is
    // inclusive, so 1040 still reads everything, and a time bound of zero stops before the first
    // entry is counted.
    std::string last_line;  // empty: the map reads the whole folder
  } cases[] = {
      {"within both bounds", 2000, std::chrono::milliseconds(60000), ""},
      {"exactly at the entry bound", 1040, std::chrono::milliseconds(60000), ""},
      {"past the entry bound", 300, std::chrono::milliseconds(60000), "Map: stopped after reading 300 entries" + stop_note},
      {"past the time bound", 2000, std::chrono::milliseconds(0), "Map: stopped after 0 s of reading (0 entries)" + stop_note},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The subscription has to exist before the walk starts, or its reports would be missed. Each
    // case takes a new one, so reports from the case before can't be mistaken for its own.
    auto events = events::subscribe_events();
    const std::string map = codebase_map(dir.path(), c.max_entries, c.max_time);
    if (c.last_line.empty()) {
      EXPECT_EQ(map, "Size: about 1000 source files\n");
    } else {
      EXPECT_TRUE(map.ends_with(c.last_line)) << map;
      // A partial map is the size line plus the stop line. The size itself isn't checked, because
      // the order in which folders are read decides how many of the 300 entries are files.
      EXPECT_EQ(std::count(map.begin(), map.end(), '\n'), 2) << map;
    }
    std::optional<Json> last;
    // The queue is emptied without waiting, as the walk has already returned. Later reports
    // overwrite earlier ones, so what remains is the final one; other events and items that aren't
    // messages are passed over.
    while (auto item = events->try_next()) {
      if (item->kind != events::EventReceiver::Item::Kind::message) continue;
      Json e = Json::parse(item->text);
      if (e["name"] == "codebase-progress") last = e["payload"];
    }
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ((*last)["path"], dir.path().string());
    EXPECT_EQ((*last)["done"], true);
    if (c.last_line.empty()) {
      EXPECT_TRUE((*last)["stopped"].is_null());
      EXPECT_EQ((*last)["entries"], 1040);
      EXPECT_EQ((*last)["sourceFiles"], 1000);
    } else {
      // The report carries the same sentence as the map's last line, without the newline that ends
      // it there.
      EXPECT_EQ((*last)["stopped"], c.last_line.substr(0, c.last_line.size() - 1));
    }
  }
}

TEST(LinkedCode, LocalFoldersAreUsedInPlace) {
  // The runtime must be running before block_on can drive the coroutines that fetch_codebase
  // returns.
  core::start_runtime(2);
  files::TempDir dir("linked-local-");
  write(dir.path() / "app" / "main.ts", "");
  fs::path code_folder = dir.path() / "code";
  // Spaces and line breaks around the typed text are trimmed, so the stored source is the bare
  // path.
  auto cb = core::block_on(fetch_codebase("  " + (dir.path() / "app").string() + " \n", code_folder));
  EXPECT_EQ(cb.source, (dir.path() / "app").string());
  EXPECT_EQ(cb.path, dir.path() / "app");
  EXPECT_EQ(cb.map, std::optional<std::string>("Size: about 1 source files\n"));
  // A local folder is read where it lies, so not even the folder for copies gets created.
  EXPECT_FALSE(fs::exists(code_folder));

  auto home = paths::home_dir();
  ASSERT_TRUE(home);
  files::TempDir in_home(".linked-home-test-", *home);
  std::string rel = in_home.path().lexically_relative(*home).string();
  auto h = core::block_on(fetch_codebase("~/" + rel, code_folder));
  // The source keeps the "~/" form as typed while the path is the full one, so code that opens
  // files must use path and not source.
  EXPECT_EQ(h.source, "~/" + rel);
  EXPECT_EQ(h.path, *home / rel);

  // An absolute path is taken as a local folder even when nothing is there, so the error names the
  // path instead of asking for a repository. A file in that place gets the same answer.
  EXPECT_EQ(failure([&] { core::block_on(fetch_codebase((dir.path() / "nope").string(), code_folder)); }),
            (dir.path() / "nope").string() + " isn't a folder");
  write(dir.path() / "file.txt", "");
  EXPECT_EQ(failure([&] { core::block_on(fetch_codebase((dir.path() / "file.txt").string(), code_folder)); }),
            (dir.path() / "file.txt").string() + " isn't a folder");
  EXPECT_EQ(failure([&] { core::block_on(fetch_codebase("o/r/../x", code_folder)); }),
            "that path isn't allowed");
  // The refusals above come before anything is written, so a rejected source leaves no empty code
  // folder behind.
  EXPECT_FALSE(fs::exists(code_folder));
  // Local paths follow Linux rules: a path that doesn't begin with "/" is no local folder, and
  // "." or ".." never name the copy (it would replace the code folder or the one above it).
  write(code_folder / "owner__repo" / "keep.txt", "kept");
  for (const char* source : {".", "..", "./", "../"}) {
    EXPECT_EQ(failure([&] { core::block_on(fetch_codebase(source, code_folder)); }),
              "enter owner/repo, a git URL or a local folder")
        << source;
  }
  EXPECT_EQ(files::read_file(code_folder / "owner__repo" / "keep.txt"), "kept");
  EXPECT_TRUE(fs::exists(dir.path() / "app" / "main.ts"));
}

TEST(Lineage, DuplicatedVoiceNamesItsSource) {
  files::TempDir dir("lineage-");
  projects::Project source;
  source.name = "Warm \"Plain\"";
  source.kind = projects::Kind::voice;
  source.path = dir.path() / "warm";
  // The file has Windows line ends and two each of name and based_on. In the copy the first name
  // is replaced, the new based_on follows it, both old based_on lines are gone, the second name
  // stays, and the lines end in plain newlines.
  write(source.path / "voice" / "voice.yaml",
        "version: 1\r\nbased_on: \"Old\"\r\nname: \"Warm\"\r\nname: second\r\nbased_on: x\r\n");
  write(source.path / "voice" / "VOICE.md", "Write for {brand}. {brand}!");
  write(source.path / "voice" / "terms.yaml", "brand: {brand}\n");
  write(source.path / "voice" / "locales" / "de.md", "{brand}");
  write(source.path / "voice" / "notes.txt", "{brand}");
  write(source.path / "voice" / "UPPER.MD", "{brand}");
  write(source.path / "voice" / "CHANGELOG.md", "# Changelog\n\n## 1.0\n- First.\n");
  write(source.path / "voice" / ".copied", "");
  write(source.path / ".gitignore", "x");
  write(source.path / "uploads" / "big.bin", "x");
  // Only the node_modules at the top of the project is left out of the copy; the one below pages
  // is copied.
  write(source.path / "node_modules" / "m.js", "x");
  write(source.path / "pages" / "node_modules" / "kept.js", "x");
  fs::create_directories(source.path / ".git");

  fs::path copy = dir.path() / "copy";
  // The backslash and quotes show where the name is escaped. In the name line of voice.yaml it is
  // written as a quoted YAML string, while {brand} is replaced by the raw text, in terms.yaml too.
  const std::string name = "Bold \\ \"New\"";
  // This call makes the copy as well as recording the lineage; nothing has created the target
  // folder before it.
  record_based_on(source, copy, name);
  EXPECT_EQ(files::read_file(copy / "voice" / "voice.yaml"),
            "version: 1\nname: \"Bold \\\\ \\\"New\\\"\"\nbased_on: \"Warm \\\"Plain\\\"\"\nname: second\n");
  EXPECT_EQ(files::read_file(copy / "voice" / "VOICE.md"), "Write for " + name + ". " + name + "!");
  EXPECT_EQ(files::read_file(copy / "voice" / "terms.yaml"), "brand: " + name + "\n");
  EXPECT_EQ(files::read_file(copy / "voice" / "locales" / "de.md"), name);
  // {brand} is filled in only in files ending in .md or .yaml, at whatever depth they sit here.
  // The ending is matched by case, so UPPER.MD is copied as it is, like notes.txt.
  EXPECT_EQ(files::read_file(copy / "voice" / "notes.txt"), "{brand}");
  EXPECT_EQ(files::read_file(copy / "voice" / "UPPER.MD"), "{brand}");
  // The entry goes directly under the first version heading, ahead of the older entries, with a
  // blank line put in after the heading.
  EXPECT_EQ(files::read_file(copy / "voice" / "CHANGELOG.md"),
            "# Changelog\n\n## 1.0\n\n- Copied from the Warm \"Plain\" voice as " + name + ".\n- First.\n");
  EXPECT_FALSE(fs::exists(copy / "voice" / ".copied"));
  EXPECT_FALSE(fs::exists(copy / ".gitignore"));
  EXPECT_FALSE(fs::exists(copy / ".git"));
  EXPECT_FALSE(fs::exists(copy / "uploads"));
  EXPECT_FALSE(fs::exists(copy / "node_modules"));
  EXPECT_TRUE(fs::exists(copy / "pages" / "node_modules" / "kept.js"));
  // The source is untouched.
  EXPECT_EQ(files::read_file(source.path / "voice" / "VOICE.md"), "Write for {brand}. {brand}!");
}

TEST(Lineage, ChangelogAndNameLineCases) {
  files::TempDir dir("lineage-cases-");
  struct Case {
    // No value means the file isn't written at all, which differs from an empty file.
    std::optional<std::string> yaml, changelog;
    std::string want_yaml, want_changelog;
  };
  const std::string entry = "- Copied from the Src voice as New.";
  // Without a name line, name and based_on go at the top; without a changelog, one is created. A
  // "##" heading on the very first line isn't used as the insertion point: trailing blank lines
  // are dropped and the entry goes at the end. After "# Log" the heading is used, and since that
  // file had no final newline, the result has none either.
  const Case cases[] = {
      {"tone: calm\n", std::nullopt, "name: \"New\"\nbased_on: \"Src\"\ntone: calm\n",
       "# Changelog\n\n" + entry + "\n"},
      {"name: a", "## 1.0\n- x\n\n\n", "name: \"New\"\nbased_on: \"Src\"\n", "## 1.0\n- x\n\n" + entry + "\n"},
      {"name: a\n", "# Log\n## 2.0", "name: \"New\"\nbased_on: \"Src\"\n", "# Log\n## 2.0\n\n" + entry},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    projects::Project src;
    src.name = "Src";
    src.kind = projects::Kind::voice;
    src.path = dir.path() / ("src" + std::to_string(n));
    if (c.yaml) write(src.path / "voice" / "voice.yaml", *c.yaml);
    if (c.changelog) write(src.path / "voice" / "CHANGELOG.md", *c.changelog);
    // The number goes up only here, after the source path was built, so srcN and copyN belong to
    // the same case.
    fs::path copy = dir.path() / ("copy" + std::to_string(n++));
    record_based_on(src, copy, "New");
    EXPECT_EQ(files::read_file(copy / "voice" / "voice.yaml"), c.want_yaml);
    EXPECT_EQ(files::read_file(copy / "voice" / "CHANGELOG.md"), c.want_changelog);
  }
  // A voice without voice.yaml, and a design system: the copy only.
  projects::Project system;
  system.name = "Sys";
  // The kind decides, not the files: this project has a voice folder with both files, yet they
  // come through unchanged.
  system.kind = projects::Kind::system;
  system.path = dir.path() / "sys";
  write(system.path / "voice" / "voice.yaml", "name: v\n");
  write(system.path / "voice" / "CHANGELOG.md", "# Changelog\n");
  write(system.path / "index.html", "<p>");
  record_based_on(system, dir.path() / "sys-copy", "Other");
  EXPECT_EQ(files::read_file(dir.path() / "sys-copy" / "voice" / "voice.yaml"), "name: v\n");
  EXPECT_EQ(files::read_file(dir.path() / "sys-copy" / "voice" / "CHANGELOG.md"), "# Changelog\n");
  EXPECT_TRUE(fs::exists(dir.path() / "sys-copy" / "index.html"));
  // The result must fit on one line of YAML, so the newline is dropped, while the quote and the
  // backslash each gain a backslash in front.
  EXPECT_EQ(quote_yaml_string("a\n\"b\\c"), "\"a\\\"b\\\\c\"");
}
