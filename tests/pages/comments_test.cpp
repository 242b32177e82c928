/*
 * Checks how a project's comments are stored, listed, changed and deleted. The storage tests work
 * in a temporary folder, reading back through the same functions that wrote and also comparing the
 * files on disk. An unshared project keeps its comments in one JSON array under the data folder; a
 * shared one keeps a file per comment inside the project, named from time, author and id. The last
 * test moves comments from the first form to the second.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "context/git.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "pages/comments.hpp"
#include "projects/project.hpp"
#include "support/support.hpp"

namespace morvane::pages {
namespace {

namespace fs = std::filesystem;

Json parse(const std::string& text) { return *json::parse(text); }

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so sorting makes the lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

struct Store {
  files::TempDir dir{"comments-test-"};
  fs::path data;
  projects::Project project;
  // The argument picks the storage form under test. GIT_CONFIG_NOSYSTEM makes git skip the
  // machine-wide configuration, so settings there cannot affect the author.
  explicit Store(bool shared) {
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    data = dir.path() / "data";
    project.id = "c-" + dir.path().filename().string();
    project.path = dir.path() / "site";
    fs::create_directories(project.path);
    if (shared) project.shared = "me/site";
  }
  // Depends on the data folder and the id, not on project.shared, so it still names the old file
  // after a project is switched to shared.
  fs::path local() const { return data / "comments" / (project.id + ".json"); }
  fs::path folder() const { return project.path / ".morvane" / "comments"; }
  void put(const fs::path& file, const std::string& text) const {
    fs::create_directories(file.parent_path());
    files::write_file_atomic(file, text);
  }
};

TEST(CommentNames, AuthorPartAndKeys) {
  EXPECT_EQ(author_file_part("design team (\xc3\xa9)"), "designteam");
  EXPECT_EQ(author_file_part(std::string(50, 'a')), std::string(39, 'a'));
  EXPECT_EQ(author_file_part("\xc3\xa9 !"), "");
  EXPECT_EQ(comment_file_name(parse(R"j({"time":500,"author":"design team (é)","id":3})j")),
            "500-designteam-3.json");
  EXPECT_EQ(comment_file_name(parse(R"({"time":500,"id":3})")), "500-local-3.json");
  // Unusable values fall back instead of failing: -5 and 1.5 become 0, and the non-string author
  // becomes local.
  EXPECT_EQ(comment_file_name(parse(R"({"time":-5,"author":7,"id":1.5})")), "0-local-0.json");
  EXPECT_EQ(comment_sort_key(parse(R"({"time":"9","author":"x","id":2})")),
            std::make_tuple(std::uint64_t{0}, std::string("x"), std::uint64_t{2}));
  // Just ids 1 and 4 count. The string, negative, floating-point and non-object entries are passed
  // over, so the maximum is 4.
  std::vector<Json> list = {parse(R"({"id":1})"), parse(R"({"id":4})"), parse(R"({"id":"9"})"),
                            parse(R"({"id":-3})"), parse(R"({"id":7.0})"), parse("5")};
  EXPECT_EQ(max_comment_id(list), 4u);
  EXPECT_FALSE(max_comment_id({parse(R"({"id":"1"})")}));
  remove_comment_by_id(list, 4);
  EXPECT_EQ(list.size(), 5u);
}

TEST(LocalComments, AddListUpdateDelete) {
  Store s(false);
  EXPECT_EQ(list_comments(s.data, s.project), Json::array());
  const std::uint64_t before = clock::unix_now();
  // The id 99 and resolved true sent here are overridden: the store assigns the id and starts the
  // comment unresolved.
  Json first = add_comment(s.data, s.project,
                           parse(R"({"page":"index.html","selector":"h1","html":"<h1>x</h1>","text":"x",
                                     "note":"Bigger","id":99,"resolved":true})"));
  EXPECT_EQ(first["id"], 1);
  EXPECT_GE(first["time"].get<std::uint64_t>(), before);
  EXPECT_EQ(first["resolved"], false);
  EXPECT_FALSE(first.contains("author"));
  // Keys keep their places; new keys go last.
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  // id and resolved are replaced in place, while time was absent from the input and is appended.
  EXPECT_EQ(keys, (std::vector<std::string>{"page", "selector", "html", "text", "note", "id", "resolved", "time"}));
  EXPECT_EQ(files::read_whole_file(s.local()), json::pretty(Json::array({first})));

  Json second = add_comment(s.data, s.project, Json());
  EXPECT_EQ(second["id"], 2);
  update_comment(s.data, s.project, 1, parse(R"({"resolved":true,"extra":"kept"})"));
  // An unknown id changes nothing and does not throw; the same holds for the repeated delete
  // below.
  update_comment(s.data, s.project, 77, parse(R"({"resolved":true})"));
  Json list = list_comments(s.data, s.project);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["resolved"], true);
  EXPECT_EQ(list[0]["extra"], "kept");
  delete_comment(s.data, s.project, 1);
  delete_comment(s.data, s.project, 1);
  list = list_comments(s.data, s.project);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], 2);
  delete_comment(s.data, s.project, 2);
  EXPECT_EQ(files::read_whole_file(s.local()), "[]");
}

TEST(LocalComments, StoredOrderAndUnreadableFiles) {
  Store s(false);
  s.put(s.local(), R"([{"id":5,"note":"a"},{"id":2,"note":"b"},{"id":2,"note":"c"}])");
  Json list = list_comments(s.data, s.project);
  EXPECT_EQ(list[0]["id"], 5);
  // A new id is the highest stored one plus one, 5 + 1 = 6, whatever the order in the file.
  EXPECT_EQ(add_comment(s.data, s.project, Json::object())["id"], 6);
  update_comment(s.data, s.project, 2, parse(R"({"resolved":true})"));
  list = list_comments(s.data, s.project);
  EXPECT_EQ(list[1]["resolved"], true);
  EXPECT_EQ(list[2]["resolved"], true);

  // The first is valid JSON but not an array; the last has a second value after a complete array.
  for (const char* unreadable : {"{}", "not json", "[1] [2]"}) {
    Store t(false);
    t.put(t.local(), unreadable);
    EXPECT_EQ(list_comments(t.data, t.project), Json::array()) << unreadable;
    add_comment(t.data, t.project, Json::object());
    // The unreadable file was moved aside, not lost.
    EXPECT_EQ(files::read_whole_file(t.local().string() + ".unreadable"), unreadable);
    EXPECT_EQ(list_comments(t.data, t.project).size(), 1u);
  }
  Store none(false);
  // An empty data path reads as no comments, but adding has nowhere to write and throws.
  EXPECT_EQ(list_comments({}, none.project), Json::array());
  try {
    add_comment({}, none.project, Json::object());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "no app data folder");
  }
}

TEST(SharedComments, FilesSortingAndRenumbering) {
  Store s(true);
  // Both files claim id 2. Listing settles this on disk: the earlier one, at time 500, keeps it
  // and the later becomes 3. Since the id is part of the name, that file is replaced by
  // 600-dev2-3.json.
  s.put(s.folder() / "600-dev2-2.json", R"({"note":"b","time":600,"author":"dev2","id":2})");
  s.put(s.folder() / "500-dev1-2.json", R"({"note":"a","time":500,"author":"dev1","id":2})");
  s.put(s.folder() / "notes.txt", "keep");
  s.put(s.folder() / "x.JSON", "{}");
  s.put(s.folder() / "broken.json", "{");
  s.put(s.folder() / "list.json", "[1,2]");
  fs::create_directories(s.folder() / "sub.json");
  Json list = list_comments(s.data, s.project);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["author"], "dev1");
  EXPECT_EQ(list[0]["id"], 2);
  EXPECT_EQ(list[1]["author"], "dev2");
  EXPECT_EQ(list[1]["id"], 3);
  // Only files that hold comments are ever removed.
  EXPECT_EQ(names_in(s.folder()), (std::vector<std::string>{"500-dev1-2.json", "600-dev2-3.json", "broken.json",
                                                            "list.json", "notes.txt", "sub.json", "x.JSON"}));
  EXPECT_EQ(files::read_whole_file(s.folder() / "600-dev2-3.json"),
            "{\n  \"note\": \"b\",\n  \"time\": 600,\n  \"author\": \"dev2\",\n  \"id\": 3\n}");

  update_comment(s.data, s.project, 3, parse(R"({"resolved":true})"));
  EXPECT_NE(files::read_whole_file(s.folder() / "600-dev2-3.json").find("\"resolved\": true"), std::string::npos);
  // The time is part of the name too, so the file moves. The old one must go, or the comment would
  // be listed twice.
  update_comment(s.data, s.project, 3, parse(R"({"time":700})"));
  EXPECT_TRUE(fs::exists(s.folder() / "700-dev2-3.json"));
  EXPECT_FALSE(fs::exists(s.folder() / "600-dev2-3.json"));
  delete_comment(s.data, s.project, 2);
  EXPECT_FALSE(fs::exists(s.folder() / "500-dev1-2.json"));
  EXPECT_FALSE(fs::exists(s.local()));
}

TEST(SharedComments, AuthorFromTheRepository) {
  Store s(true);
  Json c = add_comment(s.data, s.project, Json::object());
  EXPECT_FALSE(c.contains("author"));  // no repository
  EXPECT_TRUE(fs::exists(s.folder() / (std::to_string(c["time"].get<std::uint64_t>()) + "-local-1.json")));
  context::init_project_repo(s.project.path);
  // The identity is set in the repository created just before. From here it supplies the author,
  // overriding the one in the input.
  context::set_commit_identity(s.project.path, "ada-l");
  Json d = add_comment(s.data, s.project, parse(R"({"author":"someone else"})"));
  EXPECT_EQ(d["author"], "ada-l");
  EXPECT_EQ(d["id"], 2);
}

TEST(SharedComments, MoveFromTheLocalFile) {
  Store s(false);
  add_comment(s.data, s.project, parse(R"({"note":"one"})"));
  add_comment(s.data, s.project, parse(R"({"note":"two"})"));
  s.project.shared = "me/site";
  move_comments_to_shared(s.data, s.project);
  EXPECT_FALSE(fs::exists(s.local()));
  Json list = list_comments(s.data, s.project);
  ASSERT_EQ(list.size(), 2u);
  // The sort key is time, author, then id, so ids 1 and 2 decide the order when both adds fall on
  // the same time.
  EXPECT_EQ(list[0]["note"], "one");
  EXPECT_EQ(list[1]["note"], "two");
}

}  // namespace
}  // namespace morvane::pages
