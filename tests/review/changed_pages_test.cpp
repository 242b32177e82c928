// The pages a turn changed, read from commits that the git program made in real repositories.
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "review/changed_pages.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// A real git repository in a temporary folder. Every command names that folder with -C, so the
// test's own working directory doesn't matter.
class Repo {
 public:
  // Naming the branch keeps the result independent of the default branch in the user's git
  // settings.
  Repo() { git({"init", "-q", "-b", "main"}); }
  fs::path path() const { return dir_.path(); }

  void write(const std::string& name, const std::string& text = "<!doctype html><title>x</title>") {
    // Creates the parent folders first, so names such as "work/page.html" can be written directly.
    fs::create_directories((path() / name).parent_path());
    files::write_file_atomic(path() / name, text);
  }
  void remove(const std::string& name) { fs::remove(path() / name); }

  // Commits everything; the new commit's full id.
  std::string commit(const std::string& message) {
    // The -A also stages deletions, which the test needs for old.html.
    git({"add", "-A"});
    // The identity is given on the command line, so the commit works where git has no user
    // configured.
    git({"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "commit", "-q", "-m", message});
    auto r = test::run_program({"git", "-C", path().string(), "rev-parse", "HEAD"});
    // Cuts off the newline that rev-parse prints after the 40 digits.
    return r.out.substr(0, 40);
  }

 private:
  // Returns void because ASSERT_EQ requires it. A failure leaves only this function, so the caller
  // still runs on.
  void git(std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", path().string()});
    auto r = test::run_program(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  files::TempDir dir_{"morvane-review-repo-"};
};

TEST(ChangedPages, AddedAndModifiedPagesOfTheCommitInDiffOrder) {
  Repo repo;
  repo.write("index.html");
  repo.write("old.html");
  repo.write("styles.css", "body{}");
  std::string first = repo.commit("first");
  // The first commit of a repository: every file counts as added.
  EXPECT_EQ(review::commit_changed_files(repo.path(), first),
            (std::vector<std::string>{"index.html", "old.html", "styles.css"}));

  repo.write("index.html", "<!doctype html><title>changed</title>");
  repo.write("about.html");
  repo.remove("old.html");
  std::string second = repo.commit("second");
  auto changed = review::commit_changed_files(repo.path(), second);
  // The deleted old.html and the untouched styles.css are both absent, and the order is git's by
  // path, not that of the writes above.
  EXPECT_EQ(changed, (std::vector<std::string>{"about.html", "index.html"}));
  EXPECT_EQ(review::select_check_pages(changed, repo.path()), changed);

  repo.write("styles.css", "body{color:red}");
  repo.write("hero.png", "png");
  std::string styles = repo.commit("styles only");
  // The commit did change files, but a stylesheet and an image are not pages, so there is nothing
  // to check.
  EXPECT_TRUE(review::select_check_pages(review::commit_changed_files(repo.path(), styles), repo.path()).empty());

  // Over a run of commits: what any of them added or modified since the first one's parent.
  EXPECT_EQ(review::commits_changed_files(repo.path(), second, styles),
            (std::vector<std::string>{"about.html", "hero.png", "index.html", "styles.css"}));
  EXPECT_EQ(review::commits_changed_files(repo.path(), styles, styles),
            review::commit_changed_files(repo.path(), styles));

  // What names no commit of this repository gives nothing.
  EXPECT_TRUE(review::commit_changed_files(repo.path(), "0123456789012345678901234567890123456789").empty());
  EXPECT_TRUE(review::commit_changed_files(repo.path(), "not a revision").empty());
  EXPECT_TRUE(review::commit_changed_files(repo.path() / "missing", second).empty());
  // The repository is the folder itself, never a parent's.
  fs::create_directories(repo.path() / "sub");
  // git itself would search upwards from "sub" and find the repository, so an empty result shows
  // that the function prevents this.
  EXPECT_TRUE(review::commit_changed_files(repo.path() / "sub", second).empty());
}

TEST(ChangedPages, SelectionKeepsThreeCheckablePages) {
  files::TempDir dir("morvane-review-pages-");
  // The files have to exist, because selection also drops names that are not on disk; "gone.html"
  // below is deliberately not created.
  for (const char* name : {"a.html", "b.html", "c.html", "d.html", "work/case study.html", "Uploads/x.html",
                           "design-system/preview.html", "morvane-kit/demo.html", "uploads/a.html",
                           "node_modules/pkg/index.html", "page.HTML", "page.htm"}) {
    fs::create_directories((dir.path() / name).parent_path());
    files::write_file_atomic(dir.path() / name, "x");
  }
  struct Case {
    std::vector<std::string> changed;
    std::vector<std::string> pages;
  };
  // The first case shows the limit of three. In the second, seven names are passed over and d.html
  // is still chosen, so skipped names don't use up the limit. The third shows that "Uploads" is
  // not "uploads" and that a space in a name is allowed.
  const std::vector<Case> cases = {
      {{"a.html", "b.html", "c.html", "d.html"}, {"a.html", "b.html", "c.html"}},
      {{"gone.html", "design-system/preview.html", "morvane-kit/demo.html", "uploads/a.html",
        "node_modules/pkg/index.html", "page.HTML", "page.htm", "d.html"},
       {"d.html"}},
      {{"Uploads/x.html", "work/case study.html"}, {"Uploads/x.html", "work/case study.html"}},
  };
  for (const auto& c : cases) EXPECT_EQ(review::select_check_pages(c.changed, dir.path()), c.pages);
}

// Each space becomes its own %20, so two in a row give "%20%20", while slashes and the UTF-8 bytes
// of "ü" go through as they are.
TEST(ChangedPages, CheckAddressWritesSpacesOnly) {
  const std::string base = "http://127.0.0.1:4100/p/p1/";
  EXPECT_EQ(review::page_check_address(base, "work/case study.html"),
            base + "work/case%20study.html?raw=1");
  EXPECT_EQ(review::page_check_address(base, "index.html"), base + "index.html?raw=1");
  EXPECT_EQ(review::page_check_address(base, "a  b/ü.html"), base + "a%20%20b/ü.html?raw=1");
}

}  // namespace
