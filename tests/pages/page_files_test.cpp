/*
 * Runs the operations that change pages on disk, creating, deleting, settling variants, saving
 * edits and filling image slots, along with the path checks that guard them. The tests work on
 * real files in a temporary project, with a real git repository unless the project is a plain
 * folder. They compare the whole commit log, so the order of calls within a test matters, and an
 * extra or missing commit fails it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "context/git.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "pages/page_files.hpp"
#include "pages/storage.hpp"
#include "projects/project.hpp"
#include "support/support.hpp"

namespace morvane::pages {
namespace {

namespace fs = std::filesystem;

// Turns both outcomes into text, so that success and a given error message can be compared the
// same way. Only Error is caught; another exception fails the test.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return error_text(e);
  }
  return "succeeded";
}

// Lists commit subjects only, newest first, so expected logs read from the last action back to the
// first.
std::string git_log(const fs::path& folder) {
  auto r = test::run_program({"git", "-C", folder.string(), "log", "--format=%s"});
  return r.out;
}

// A project in its own temporary folder. Starting the repository makes the "Create project" commit
// that ends the expected logs; a plain folder gets no repository.
struct Folder {
  files::TempDir dir{"pages-test-"};
  projects::Project project;
  explicit Folder(projects::Kind kind = projects::Kind::design) {
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    project.id = "p1";
    project.name = "Launch";
    // The project sits one level below the temporary folder, so a link to that folder leads
    // outside the project.
    project.path = dir.path() / "site";
    project.kind = kind;
    fs::create_directories(project.path);
    if (kind != projects::Kind::folder) context::init_project_repo(project.path);
  }
  fs::path at(const std::string& rel) const { return project.path / rel; }
  // Writes without committing, so a test that needs the file in the history must commit it itself.
  void put(const std::string& rel, const std::string& text) const {
    fs::create_directories(at(rel).parent_path());
    files::write_file_atomic(at(rel), text);
  }
  std::string read(const std::string& rel) const { return files::read_whole_file(at(rel)); }
};

TEST(PagePaths, AcceptedAndRefusedNames) {
  Folder f;
  const fs::path root = f.project.path;
  // None of these files exist: the check is about the path, not about what is on disk. Empty
  // segments and inner dots are dropped, and a backslash separates like a slash.
  for (const char* ok : {"index.html", "decks/a.html", "a//b.html", "a/./b.html", "a/", ""}) {
    EXPECT_EQ(failure([&] { resolve_page_path(root, ok); }), "succeeded") << ok;
  }
  EXPECT_EQ(resolve_page_path(root, "a//b.html"), root / "a" / "b.html");
  EXPECT_EQ(resolve_page_path(root, "a\\b.html"), root / "a" / "b.html");
  for (const char* bad : {"../x.html", "a/../b.html", "./a.html", "/a.html", "\\a.html", "C:x.html",
                          "C:\\x.html", "\\\\server\\share\\x.html"}) {
    EXPECT_EQ(failure([&] { resolve_page_path(root, bad); }), std::string("invalid path ") + bad);
  }
  // The name itself breaks no rule here, so the refusal must come from following the link.
  fs::create_directory_symlink(f.dir.path(), root / "out");
  EXPECT_EQ(failure([&] { resolve_page_path(root, "out/x.html"); }),
            "out/x.html points outside the project");
}

// This check is stricter than resolve_page_path: a segment starting with a dot is refused at any
// depth, even when the file ends in .html. The name .html alone therefore counts as hidden.
TEST(PagePaths, PagesToChangeAreHtmlFilesOutsideHiddenFolders) {
  Folder f;
  const fs::path root = f.project.path;
  EXPECT_EQ(resolve_page_to_change(root, "decks/a.html"), root / "decks" / "a.html");
  for (const char* hidden : {".git/config.html", "a/.hidden/b.html", ".morvane/comments/x.html",
                             ".html"}) {
    EXPECT_EQ(failure([&] { resolve_page_to_change(root, hidden); }),
              std::string("invalid path ") + hidden);
  }
  // The ending must be .html in lower case. The empty path and a/ pass resolve_page_path but name
  // no page.
  for (const char* not_page : {"notes.txt", "a.HTML", "a.htm", "a/", "", "tweaks.json"}) {
    EXPECT_EQ(failure([&] { resolve_page_to_change(root, not_page); }),
              std::string(not_page) + " isn't a page");
  }
}

// The file name is a lower-case slug of the title, while the page's title element keeps the
// trimmed text as typed, with markup characters escaped. A title with nothing usable, such as !!!,
// becomes untitled, and taken names are numbered from 2.
TEST(NewPage, TemplateNamesAndCommits) {
  Folder f;
  EXPECT_EQ(new_page(f.project, "  About Us! "), "about-us.html");
  EXPECT_EQ(f.read("about-us.html"),
            "<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"utf-8\" />\n"
            "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
            "    <title>About Us!</title>\n  </head>\n  <body></body>\n</html>\n");
  EXPECT_EQ(new_page(f.project, "!!!"), "untitled.html");
  EXPECT_EQ(new_page(f.project, "  "), "untitled-2.html");
  fs::create_directory(f.at("untitled-3.html"));  // a folder takes the name too
  EXPECT_EQ(new_page(f.project, ""), "untitled-4.html");
  // A new page links tweaks.css only if the project has that file, so it is created just before
  // the last page.
  f.put("tweaks.css", ":root {}\n");
  EXPECT_EQ(new_page(f.project, "Fish & <Chips>"), "fish-chips.html");
  EXPECT_NE(f.read("fish-chips.html")
                .find("<title>Fish &amp; &lt;Chips&gt;</title>\n    <link rel=\"stylesheet\" "
                      "href=\"tweaks.css\" />\n  </head>"),
            std::string::npos);
  EXPECT_EQ(git_log(f.project.path),
            "New page fish-chips.html\nNew page untitled-4.html\nNew page untitled-2.html\n"
            "New page untitled.html\nNew page about-us.html\nCreate project\n");
}

TEST(DeleteAndKeep, VariantsSettle) {
  Folder f;
  for (const char* p : {"about.html", "about.v2.html", "about.v3.html", "about.v10.html", "other.v2.html"}) {
    // Each file holds its own name, so the text of about.html shows later which file's content it
    // received.
    f.put(p, p);
  }
  context::commit_project(f.project.path, "pages");
  // Keeping v2 puts its content in about.html and removes the numbered variants of about, v10 with
  // its two digits included. Variants of other pages stay.
  EXPECT_EQ(keep_variant(f.project, "about.v2.html"), "about.html");
  EXPECT_EQ(f.read("about.html"), "about.v2.html");
  for (const char* gone : {"about.v2.html", "about.v3.html", "about.v10.html"}) {
    EXPECT_FALSE(fs::exists(f.at(gone))) << gone;
  }
  EXPECT_TRUE(fs::exists(f.at("other.v2.html")));
  EXPECT_EQ(failure([&] { keep_variant(f.project, "about.html"); }), "not a variant page");
  delete_page(f.project, "other.v2.html");
  EXPECT_FALSE(fs::exists(f.at("other.v2.html")));
  EXPECT_EQ(failure([&] { delete_page(f.project, "missing.html"); }),
            "there is no file named missing.html");
  EXPECT_EQ(failure([&] { delete_page(f.project, ".git/HEAD"); }), "invalid path .git/HEAD");
  EXPECT_EQ(failure([&] { delete_page(f.project, "tweaks.json"); }), "tweaks.json isn't a page");
  // The refused calls left no commits, and deleting a variant page is logged as a discard.
  EXPECT_EQ(git_log(f.project.path), "Discard variant\nKeep about.v2.html as about.html\npages\nCreate project\n");
}

TEST(SaveEdits, WritesKeepsModeAndCommits) {
  Folder f;
  f.put("index.html", "<html><head></head><body><h1>Hi</h1></body></html>");
  ::chmod(f.at("index.html").c_str(), 0664);
  // Committing the page first means that the next commit holds only the edit.
  context::commit_project(f.project.path, "page");
  std::vector<Edit> edits = {Edit{"h1", {{"color", "red"}}, TextChange{"Hi", "Hello"}},
                             Edit{"h1", {}, TextChange{"nowhere", "x"}}};
  // One change that can't be placed doesn't stop the rest: the style and the first text are still
  // written, and the failed change is returned.
  auto unapplied = save_edits(f.project, "index.html", edits);
  EXPECT_EQ(unapplied, (std::vector<TextChange>{{"nowhere", "x"}}));
  const std::string once = f.read("index.html");
  EXPECT_NE(once.find("<h1>Hello</h1>"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(f.at("index.html").c_str(), &st), 0);
  // Group write is often lost when a file is replaced by a new one, so this mode shows that the
  // old permissions are carried over.
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  // The same styles again: the same bytes, and no second commit.
  save_edits(f.project, "index.html", {Edit{"h1", {{"color", "red"}}, {}}});
  EXPECT_EQ(f.read("index.html"), once);
  EXPECT_EQ(git_log(f.project.path), "Edit index.html\npage\nCreate project\n");
  // Only the start of the message is compared, since the rest depends on the system. With no edits
  // at all, a page that can't be read is still an error.
  EXPECT_EQ(failure([&] { save_edits(f.project, "gone.html", {}); }).rfind("couldn't read ", 0), 0u);
  // A lone E9 byte isn't valid UTF-8, so the save is refused before writing and the file keeps its
  // bytes.
  f.put("latin1.html", std::string("caf\xe9"));
  EXPECT_EQ(failure([&] { save_edits(f.project, "latin1.html", {}); }),
            "couldn't read latin1.html: the file isn't valid UTF-8 text");
  EXPECT_EQ(f.read("latin1.html"), "caf\xe9");
}

TEST(ImageSlotCommand, WritesTheSlotOrLeavesThePage) {
  Folder f;
  f.put("decks/a.html", "<image-slot></image-slot>");
  // The source is given from the project root and written relative to the page, so a page in decks
  // gets a leading step up.
  set_image_slot(f.project, "decks/a.html", 0, "assets/x.png", "Image in decks/a.html");
  EXPECT_EQ(f.read("decks/a.html"), "<image-slot src=\"../assets/x.png\"></image-slot>");
  EXPECT_EQ(failure([&] { set_image_slot(f.project, "decks/a.html", 1, "y.png", "m"); }),
            "that image slot isn't in the page's source");
  // check_image_slot gives the same error as the write but changes nothing, which is why the log
  // below has a single image commit.
  EXPECT_EQ(failure([&] { check_image_slot(f.project, "decks/a.html", 1); }),
            "that image slot isn't in the page's source");
  EXPECT_EQ(failure([&] { check_image_slot(f.project, "decks/a.html", 0); }), "succeeded");
  EXPECT_EQ(git_log(f.project.path), "Image in decks/a.html\nCreate project\n");
}

TEST(PlainFolders, AreWrittenButNeverCommitted) {
  Folder f(projects::Kind::folder);
  // The empty .git folder is a probe: if it is still empty at the end, the project's kind decided
  // against committing, and the presence of .git didn't matter.
  fs::create_directory(f.at(".git"));
  f.put("index.html", "<p>x</p>");
  new_page(f.project, "More");
  save_edits(f.project, "index.html", {Edit{"p", {{"color", "red"}}, {}}});
  EXPECT_TRUE(fs::exists(f.at("more.html")));
  EXPECT_TRUE(fs::is_empty(f.at(".git")));
}

TEST(Storage, FreeNamesAreTakenExclusively) {
  files::TempDir dir;
  // Called with 1, 2 and so on until a name is free.
  auto name = [](int n) { return n == 1 ? std::string("a.txt") : "a-" + std::to_string(n) + ".txt"; };
  // An existence test follows the link and reports nothing there, and a plain write would then
  // create the file nowhere. Exclusive creation sees the link itself and moves on to a-2.txt.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "a.txt");  // a dangling link takes a name
  EXPECT_EQ(save_as_free_file(dir.path(), name, "two"), dir.path() / "a-2.txt");
  EXPECT_EQ(save_as_free_file(dir.path(), name, "three"), dir.path() / "a-3.txt");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(files::read_file(dir.path() / "a-3.txt"), "three");
}

}  // namespace
}  // namespace morvane::pages
