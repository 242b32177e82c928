/*
 * Exercises the project registry on real files: a list kept in memory and saved to
 * data/projects.json, with chat logs in a folder beside it. Each registry test opens its own store
 * in a temporary directory, changes it through the registry or helper functions, and often reads
 * the file back by itself, so that memory and disk are checked apart. Some tests write the file
 * behind the registry's back or call it from many threads. The rest cover name helpers, lookups
 * over plain lists, and reading, shortening and appending chat records.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "projects/chat_log.hpp"
#include "projects/create.hpp"
#include "projects/names.hpp"
#include "projects/registry.hpp"

using namespace morvane;
using namespace morvane::projects;

namespace {

// dir is declared before reg, so it is destroyed after it: the registry pointer is released before
// the folder goes.
struct Store {
  files::TempDir dir{"registry-test-"};
  std::shared_ptr<ProjectRegistry> reg;
  Store() { open(); }
  // Called again in the middle of a test, this stands for a restart: the list is loaded anew from
  // what is on disk. projects_folder is pointed into the temporary directory so that new projects
  // land there.
  void open() {
    reg = open_project_store(dir.path() / "data");
    reg->projects_folder = dir.path() / "Morvane";
  }
  fs::path file() const { return dir.path() / "data" / "projects.json"; }
  // A file that isn't there gives "<missing>", which is not the text of any list, so "not written
  // yet" and "empty" stay apart.
  std::string text() const { return files::read_file(file()).value_or("<missing>"); }
};

Project record(std::string id, std::uint64_t updated) {
  Project p;
  p.id = std::move(id);
  p.name = p.id;
  p.path = "/p/" + p.id;
  p.updated_at = updated;
  return p;
}

std::vector<std::string> ids(const std::vector<Project>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

}  // namespace

TEST(Registry, OpensEmptyAndCreatesTheChatsFolder) {
  Store s;
  EXPECT_TRUE(fs::is_directory(s.dir.path() / "data" / "chats"));
  EXPECT_TRUE(s.reg->list_projects().empty());
  EXPECT_EQ(s.text(), "<missing>");
  EXPECT_EQ(projects_to_value({}).dump(), "[]");
}

TEST(Registry, ListsNewestFirstKeepingFileOrderForEqualTimes) {
  Store s;
  // B and C share time 9, so only a stable order keeps B, added first, ahead of C.
  for (auto [id, t] : {std::pair{"A", 5}, {"B", 9}, {"C", 9}, {"D", 1}}) s.reg->add_project(record(id, t));
  EXPECT_EQ(ids(s.reg->list_projects()), (std::vector<std::string>{"B", "C", "A", "D"}));
  // The file keeps insertion order, and a fresh open reads the same records.
  auto text = s.text();
  s.open();
  EXPECT_EQ(ids(s.reg->list_projects()), (std::vector<std::string>{"B", "C", "A", "D"}));
  EXPECT_EQ(projects_to_json_text(projects_from_json_text(text)), text);
}

TEST(Registry, SaveLeavesNoTemporaryFile) {
  Store s;
  s.reg->add_project(record("A", 1));
  for (const auto& e : fs::directory_iterator(s.dir.path() / "data")) {
    auto name = e.path().filename().string();
    EXPECT_TRUE(name == "projects.json" || name == "chats") << name;
  }
}

TEST(Registry, OutsideWritesArePickedUpEvenInTheSameClockTick) {
  Store s;
  s.reg->add_project(record("A", 1));
  struct stat before {};
  ASSERT_EQ(::stat(s.file().c_str(), &before), 0);
  // Another process rewrites the file; its time is set back to the one this process saw.
  auto list = projects_from_json_text(s.text());
  list.push_back(record("B", 2));
  files::write_file_atomic(s.file(), projects_to_json_text(list));
  // Both times of the file are put back exactly, so the modification time alone can't tell the
  // registry that anything changed.
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, s.file().c_str(), times, 0), 0);
  EXPECT_FALSE(s.reg->find_project("B"));  // find does not reload
  EXPECT_EQ(ids(s.reg->list_projects()), (std::vector<std::string>{"B", "A"}));
  EXPECT_TRUE(s.reg->find_project("B"));
  // An update keeps the other writer's record.
  set_project_starred(*s.reg, "A", true);
  auto saved = projects_from_json_text(s.text());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved[0].starred);
}

TEST(Registry, UnreadableFileIsMovedAsideBeforeTheFirstSave) {
  Store s;
  const std::string broken = "[{\"id\":\"a\"},,]";
  // The bad text is written once the store has made its folder, and is met by the second open,
  // which starts with an empty list. Saving that list straight over the file would destroy what
  // could still be rescued by hand, hence the move to another name.
  files::write_file_atomic(s.file(), broken);
  s.open();
  EXPECT_TRUE(s.reg->list_projects().empty());
  EXPECT_EQ(s.text(), broken);  // listing writes nothing
  s.reg->add_project(record("A", 1));
  int aside = 0;
  for (const auto& e : fs::directory_iterator(s.dir.path() / "data")) {
    if (e.path().filename().string().starts_with("projects.json.unreadable-")) {
      ++aside;
      EXPECT_EQ(files::read_file(e.path()), broken);
    }
  }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(ids(projects_from_json_text(s.text())), std::vector<std::string>{"A"});
}

TEST(Registry, UnparsableFileAtReloadKeepsTheListInMemory) {
  Store s;
  s.reg->add_project(record("A", 1));
  files::write_file_atomic(s.file(), "[] x");
  // Unlike a failed read at opening, there is a good list in memory here, so it stays in use, and
  // the next save replaces the unreadable text with that list plus B.
  EXPECT_EQ(ids(s.reg->list_projects()), std::vector<std::string>{"A"});
  s.reg->add_project(record("B", 2));
  EXPECT_EQ(ids(projects_from_json_text(s.text())), (std::vector<std::string>{"A", "B"}));
}

TEST(Registry, RecordWithoutJsonFormIsNotKept) {
  Store s;
  s.reg->add_project(record("A", 1));
  auto bad = record("B", 2);
  bad.path = std::string("/p/\xff");
  // A path with the byte ff has no JSON form, so the save throws. The record has to leave memory
  // as well, or later saves would meet it and throw again.
  EXPECT_THROW(s.reg->add_project(bad), Error);
  EXPECT_FALSE(s.reg->find_project("B"));
  EXPECT_EQ(ids(projects_from_json_text(s.text())), std::vector<std::string>{"A"});
}

TEST(Registry, UnwritableChangeIsRevertedAndLaterSavesWork) {
  Store s;
  s.reg->add_project(record("A", 1));
  // The callback has already changed the record when the save fails, so the old one must be put
  // back. The star set afterwards shows that it was: with the bad path still in the list, that
  // save would throw too.
  EXPECT_THROW(s.reg->update_project("A", [](Project& p) { p.path = std::string("/\xfe"); }), Error);
  EXPECT_EQ(s.reg->find_project("A")->path, "/p/A");
  set_project_starred(*s.reg, "A", true);
  EXPECT_TRUE(projects_from_json_text(s.text())[0].starred);
}

TEST(Registry, UpdatesWriteOnlyRealChanges) {
  Store s;
  s.reg->add_project(record("A", 1));
  s.reg->add_project(record("A", 7));  // stored as A-2
  EXPECT_EQ(ids(projects_from_json_text(s.text())), (std::vector<std::string>{"A", "A-2"}));
  auto before = s.text();
  // The trimmed name equals the stored one, so the record counts as unchanged and nothing is
  // written. U+00A0 is trimmed like a space though it isn't ASCII.
  rename_project_record(*s.reg, "A", " \t A\u00a0");  // trims to the current name
  set_project_starred(*s.reg, "nope", true);
  EXPECT_EQ(s.text(), before);
  rename_project_record(*s.reg, "A", "  New name \n");
  auto saved = projects_from_json_text(s.text());
  EXPECT_EQ(saved[0].name, "New name");
  EXPECT_GT(saved[0].updated_at, 1u);
  EXPECT_EQ(saved[1].updated_at, 7u);
  rename_project_record(*s.reg, "A", " \u3000 ");
  EXPECT_EQ(s.reg->find_project("A")->name, "");
  set_project_model(*s.reg, "A", "opus", "high");
  // Model and effort are set as a pair: passing nullopt clears the "high" left by the call before
  // instead of keeping it.
  set_project_model(*s.reg, "A", "sonnet", std::nullopt);
  EXPECT_EQ(s.reg->find_project("A")->model, std::optional<std::string>("sonnet"));
  EXPECT_FALSE(s.reg->find_project("A")->effort);
}

TEST(Registry, TouchAndRemove) {
  Store s;
  s.reg->add_project(record("A", 1));
  s.reg->add_project(record("B", 1));
  auto before = s.text();
  s.reg->touch_project("nope");
  EXPECT_EQ(s.text(), before);
  s.reg->touch_project("B");
  auto saved = projects_from_json_text(s.text());
  // Both began at 1, and only B was touched. The saved list is in file order, so A is at index 0
  // even though B is now newer.
  EXPECT_EQ(saved[0].updated_at, 1u);
  EXPECT_GT(saved[1].updated_at, 1u);
  // The chat log goes with the project, and so do the files kept beside it (cost totals, context
  // size, the summary for the next chat); another project's files stay.
  const std::vector<std::string> kept_beside = {".jsonl", ".cost.json", ".session.json", ".context",
                                              ".summary.md"};
  for (const auto& suffix : kept_beside) {
    files::write_file_atomic(s.reg->chats_folder / ("A" + suffix), "{}\n");
    files::write_file_atomic(s.reg->chats_folder / ("B" + suffix), "{}\n");
  }
  s.reg->remove_project_entry("A");
  for (const auto& suffix : kept_beside) {
    EXPECT_FALSE(fs::exists(s.reg->chats_folder / ("A" + suffix))) << suffix;
    EXPECT_TRUE(fs::exists(s.reg->chats_folder / ("B" + suffix))) << suffix;
  }
  EXPECT_EQ(ids(projects_from_json_text(s.text())), std::vector<std::string>{"B"});
  // A file-name-unsafe id never reaches the file system.
  files::write_file_atomic(s.dir.path() / "data" / "x.jsonl", "{}\n");
  // Taken as part of a path, "../x" would lead from the chats folder to data/x.jsonl, the file
  // written just above.
  s.reg->remove_project_entry("../x");
  EXPECT_TRUE(fs::exists(s.dir.path() / "data" / "x.jsonl"));
}

TEST(Registry, FilterReferences) {
  Store s;
  s.reg->add_project(record("A", 1));
  s.reg->add_project(record("B", 1));
  EXPECT_EQ(filter_references("A", {"A", "zz", "B", "B"}, *s.reg),
            (std::vector<std::string>{"B", "B"}));
}

TEST(Registry, HundredConcurrentCreatesGetTheirOwnFoldersAndIds) {
  Store s;
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<Project> made;
  for (int i = 0; i < 100; ++i) {
    threads.emplace_back([&, i] {
      // Ten names are used ten times each, from threads started close together, so that folder
      // names and the times in the ids can collide. Finding a free name and taking it must be one
      // step as other threads see it, or two projects could share a folder or an id.
      auto p = make_project(*s.reg, "Name " + std::to_string(i % 10), Kind::design, std::nullopt);
      std::lock_guard lock(mu);
      made.push_back(p);
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> id_set, folders;
  for (const auto& p : made) {
    id_set.insert(p.id);
    folders.insert(p.path.string());
    EXPECT_TRUE(fs::is_directory(p.path));
  }
  EXPECT_EQ(id_set.size(), 100u);
  EXPECT_EQ(folders.size(), 100u);
  auto saved = projects_from_json_text(s.text());
  EXPECT_EQ(saved.size(), 100u);
}

TEST(Registry, MakeProjectFolders) {
  Store s;
  fs::create_directories(s.reg->projects_folder / "Design Systems");
  files::write_file_atomic(s.reg->projects_folder / "Design Systems" / "ledger", "a file");
  auto p = make_project(*s.reg, "  Ledger ", Kind::system, std::nullopt);
  // The plain file named ledger takes that name just as a folder would, so the folder gets -2. The
  // id is built from the name and the time, not from the folder, and so has no -2.
  EXPECT_EQ(p.path, s.reg->projects_folder / "Design Systems" / "ledger-2");
  EXPECT_TRUE(p.id.starts_with("ledger-"));
  EXPECT_EQ(p.name, "Ledger");
  EXPECT_EQ(p.id, "ledger-" + hex_time(p.created_at));
  EXPECT_EQ(p.created_at, p.updated_at);
  auto v = make_project(*s.reg, "My App", Kind::voice, Codebase{"o/r", "/c", "map"});
  EXPECT_EQ(v.path, s.reg->projects_folder / "Voices" / "my-app");
  EXPECT_EQ(v.codebase->map, std::optional<std::string>("map"));
  auto d = make_project(*s.reg, "my-app!", Kind::design, std::nullopt);
  EXPECT_EQ(d.path, s.reg->projects_folder / "my-app");
  // The id is the slug, a dash and the time in lower-case hex without leading zeros, so time 0
  // gives "x-0".
  EXPECT_EQ(project_id("My Poster!", 0x6933c340), "my-poster-6933c340");
  EXPECT_EQ(project_id("x", 0), "x-0");
}

// A name of one very long word (a prompt of 272 letters names the project) still gives a folder
// and an id that the file system takes, and the name itself stays whole.
TEST(Registry, LongNamesGiveShortFoldersAndIds) {
  Store s;
  std::string word(272, 'a');
  auto p = make_project(*s.reg, word, Kind::design, std::nullopt);
  EXPECT_EQ(p.name, word);
  EXPECT_EQ(p.path, s.reg->projects_folder / std::string(kMaxSlugLength, 'a'));
  EXPECT_TRUE(fs::is_directory(p.path));
  EXPECT_EQ(p.id, std::string(kMaxSlugLength, 'a') + "-" + hex_time(p.created_at));
  auto again = make_project(*s.reg, word + "b", Kind::design, std::nullopt);
  // The extra b falls beyond the cut, so both names give one slug. The number is added after
  // cutting, which makes this folder name two characters longer than the slug limit.
  EXPECT_EQ(again.path, s.reg->projects_folder / (std::string(kMaxSlugLength, 'a') + "-2"));
}

TEST(Registry, OpenFolder) {
  Store s;
  auto folder = s.dir.path() / "My Site";
  fs::create_directories(folder);
  auto first = s.reg->open_folder(folder.string());
  EXPECT_EQ(first.kind, Kind::folder);
  EXPECT_EQ(first.name, "My Site");
  EXPECT_TRUE(first.id.starts_with("my-site-"));
  auto before = s.text();
  auto again = s.reg->open_folder(folder.string() + "//");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(s.text(), before);
  EXPECT_FALSE(fs::exists(folder / ".git"));
  try {
    s.reg->open_folder((s.dir.path() / "missing").string());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), (s.dir.path() / "missing").string() + " is not a folder");
  }
  auto root = s.reg->open_folder("/");
  // The path "/" has no last component to take a name from, so the name is empty and the id falls
  // back to untitled.
  EXPECT_EQ(root.name, "");
  EXPECT_TRUE(root.id.starts_with("untitled-"));
  // Concurrent opens of one new folder add one record.
  auto other = s.dir.path() / "other";
  fs::create_directories(other);
  std::vector<std::thread> threads;
  // Looking for a record of this path and adding one must happen together; otherwise two threads
  // could both find none and add two.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { s.reg->open_folder(other.string()); });
  for (auto& t : threads) t.join();
  int count = 0;
  for (const auto& p : s.reg->list_projects()) count += p.path == other;
  EXPECT_EQ(count, 1);
}

TEST(Names, Table) {
  // Letters outside ASCII count as separators, and dashes at the ends are dropped, so Ü and é
  // vanish here while ï becomes a dash.
  EXPECT_EQ(slugify("Ünïcode Café"), "n-code-caf");
  EXPECT_EQ(slugify("  Hello, World!  "), "hello-world");
  EXPECT_EQ(slugify(""), "untitled");
  EXPECT_EQ(slugify("!!!"), "untitled");
  EXPECT_EQ(slugify("\u212A9"), "k9");  // the Kelvin sign lower-cases to k
  // Cut to the longest slug, with no dash left at the cut.
  EXPECT_EQ(slugify(std::string(63, 'a') + " bcd"), std::string(63, 'a'));
  EXPECT_EQ(slugify(std::string(62, 'a') + " bcd"), std::string(62, 'a') + "-b");
  EXPECT_EQ(slugify(std::string(300, 'x')).size(), kMaxSlugLength);
  // One dash for each character, not for each byte or run: the dot gives one and the two-byte é
  // gives one.
  EXPECT_EQ(dash_non_alphanumeric("Big Deck.é"), "Big-Deck--");
  EXPECT_EQ(underscore_non_alphanumeric("tpl-brand-1-Big Deck"), "tpl-brand-1-Big_Deck");
  EXPECT_EQ(dash_path_separators("a/b:c d"), "a-b-c d");
  for (const char* bad : {"", "a/b", "..", "a..b", "a\\b"}) EXPECT_FALSE(is_plain_file_id(bad)) << bad;
  // The length is given because a plain C string would end at the zero byte and test just "a".
  EXPECT_FALSE(is_plain_file_id(std::string_view("a\0b", 3)));
  EXPECT_TRUE(is_plain_file_id("poster-6933c340"));
  EXPECT_EQ(utf8_lossy("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(text::trim_white_space("\u2003 x y\u3000\n"), "x y");
}

TEST(Lookups, ByPathSharedAndSystem) {
  std::vector<Project> list = {record("A", 1), record("B", 1), record("C", 1)};
  list[1].shared = "octo/morvane-x";
  list[2].kind = Kind::system;
  EXPECT_EQ(find_project_by_path(list, "/p//B/")->id, "B");
  EXPECT_FALSE(find_project_by_path(list, "/p/b"));
  EXPECT_EQ(find_shared_project(list, "octo/morvane-x")->id, "B");
  EXPECT_FALSE(find_shared_project(list, "octo/morvane-X"));
  EXPECT_EQ(find_system_project(list)->id, "C");
  files::TempDir dir;
  EXPECT_EQ(shared_project_folder(dir.path(), "octo/morvane-morvane-x"), dir.path() / "x");
  fs::create_directories(dir.path() / "launch-site");
  EXPECT_EQ(shared_project_folder(dir.path(), "octo/morvane-launch-site"), dir.path() / "launch-site-2");
  EXPECT_EQ(shared_project_folder(dir.path(), "plain"), dir.path() / "plain");
}

TEST(Lookups, ExplainGithubError) {
  // This text holds "Not Found" too, so the access restriction has to win over it. The last
  // argument picks the wording for a plain "Not Found": true speaks of what the account can see,
  // false suggests connecting GitHub.
  EXPECT_EQ(*explain_github_error("Not Found; OAuth App access restrictions", "acme/site", true),
            "couldn't fetch the code: acme hasn't approved Morvane on GitHub. In Settings → "
            "Integrations, click Organization access next to GitHub, then Grant or Request next "
            "to acme. If you aren't an owner of acme, an owner then approves Morvane under acme's "
            "Settings → Third-party access.");
  EXPECT_EQ(*explain_github_error("{\"message\":\"Not Found\"}", "acme/site", true),
            "couldn't fetch the code: acme/site doesn't exist, or your GitHub account can't see it");
  EXPECT_EQ(*explain_github_error("Not Found", "acme/site", false),
            "couldn't fetch the code: acme/site doesn't exist, or it's private; connect GitHub in "
            "Settings → Integrations");
  EXPECT_FALSE(explain_github_error("not found", "acme/site", false));
}

TEST(ChatLog, ReadsRecordsSkippingBadLines) {
  Store s;
  files::write_file_atomic(s.reg->chats_folder / "p-1.jsonl",
                           "{\"a\":1}\n\n{\"cut\":\n{\"b\":2}\r\n");
  auto log = read_chat_log(*s.reg, "p-1");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].dump(), "{\"a\":1}");
  EXPECT_EQ(log[1].dump(), "{\"b\":2}");
  EXPECT_TRUE(read_chat_log(*s.reg, "missing").empty());
  // This log exists and would parse, so the empty result comes from the id being refused.
  files::write_file_atomic(s.dir.path() / "data" / "secret.jsonl", "{\"x\":1}\n");
  EXPECT_TRUE(read_chat_log(*s.reg, "../secret").empty());
  EXPECT_TRUE(read_chat_log(*s.reg, "a..b").empty());
  EXPECT_TRUE(read_chat_log(*s.reg, "a\\b").empty());
  // A byte that is not UTF-8 is read as U+FFFD; the record and those around it still show.
  files::write_file_atomic(s.reg->chats_folder / "bad.jsonl", "{\"a\":\"\xff\"}\n{\"b\":3}\n");
  auto bad = read_chat_log(*s.reg, "bad");
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0]["a"], "\xef\xbf\xbd");
  EXPECT_EQ(bad[1]["b"], 3);
}

// The log is read as a regular file beneath the chats folder, and of a log past the bound only its
// recent end: a link is never followed, a FIFO never waited on, and a log that grew past 64 MiB
// shows its last records, the line cut at the bound's edge left out.
TEST(ChatLog, ReadsOnlyARegularLogAndOfALongOneItsRecentEnd) {
  Store s;
  const fs::path outside = s.dir.path() / "outside.jsonl";
  files::write_file_atomic(outside, "{\"secret\":1}\n");
  // 66 MiB of records after the first one; each line's number says where it stood.
  std::string big = "{\"n\":0,\"first\":true}\n";
  const std::string pad(1000, 'p');
  // Most lines take 1021 bytes (1000 of padding and a five-digit number), so 64 MiB holds about
  // 65,700 of them. That is why more than 60000 records are expected and the first one is out of
  // reach.
  for (int n = 1; big.size() < (std::size_t{66} << 20); ++n) {
    big += "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + pad + "\"}\n";
  }
  big += "{\"n\":-1,\"last\":true}\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> place;
    std::function<void(const std::vector<Json>&)> expect;
  } cases[] = {
      {"a link to a log outside",
       [&](const fs::path& p) { fs::create_symlink(outside, p); },
       [](const std::vector<Json>& log) { EXPECT_TRUE(log.empty()); }},
      {"a FIFO",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       [](const std::vector<Json>& log) { EXPECT_TRUE(log.empty()); }},
      {"a log over the bound",
       [&](const fs::path& p) { files::write_file_atomic(p, big); },
       [](const std::vector<Json>& log) {
         ASSERT_FALSE(log.empty());
         EXPECT_FALSE(log.front().contains("first"));
         EXPECT_TRUE(log.back().value("last", false));
         // Every record from the first whole line within the last 64 MiB on, none cut.
         for (std::size_t i = 1; i + 1 < log.size(); ++i) {
           // The loop stops before the last record, whose n is -1 and would break the count.
           ASSERT_EQ(log[i]["n"].get<int>(), log[i - 1]["n"].get<int>() + 1);
         }
         EXPECT_GT(log.size(), 60000u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path log = s.reg->chats_folder / "p-2.jsonl";
    // The cases share one path, and remove takes away the link itself, not the log it points to.
    fs::remove(log);
    c.place(log);
    c.expect(read_chat_log(*s.reg, "p-2"));
  }
}

TEST(ChatLog, ShortensLongToolTexts) {
  std::string long_text(1499, 'x');
  long_text += "é";  // bytes 1499 and 1500: the cut may not split it
  long_text += "tail";
  Json rec = Json::object();
  rec["message"]["content"] = Json::array(
      {Json{{"type", "tool_result"}, {"content", Json::array({Json{{"text", long_text}}})}},
       Json{{"type", "tool_use"}, {"input", Json{{"cmd", long_text}}}},
       Json{{"type", "text"}, {"text", long_text}}});
  rec["tool_use_result"] = long_text;
  auto out = tool_result_text(rec);
  // The limit of 1500 bytes would fall between the two bytes of é, so the cut moves back to 1499
  // and the ellipsis follows.
  std::string cut = std::string(1499, 'x') + "…";
  EXPECT_EQ(out["message"]["content"][0]["content"][0]["text"], cut);
  EXPECT_EQ(out["message"]["content"][1]["input"]["cmd"], cut);
  // Tool results, tool inputs and the top-level tool_use_result are shortened; a plain text block
  // stays whole.
  EXPECT_EQ(out["message"]["content"][2]["text"], long_text);
  EXPECT_EQ(out["tool_use_result"], cut);
}

namespace {

// A chat-log record that cannot be written is never lost without a word: the append still does
// not fail its caller, and the failure, with the log's path, is reported on standard error.
TEST(ChatLog, AppendThatCannotWriteIsReported) {
  Store s;
  // A folder in the log's place makes the write fail for root as well, which taking away
  // permissions would not.
  fs::create_directories(s.reg->chats_folder / "A.jsonl");  // a folder where the log should be
  Json record = {{"type", "morvane_user"}, {"text", "hello"}};
  ::testing::internal::CaptureStderr();
  append_chat_log(*s.reg, "A", record);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[morvane] couldn't write the chat log " +
                     (s.reg->chats_folder / "A.jsonl").string() + ": "),
            std::string::npos)
      << err;
  // A log that can be written keeps the record and says nothing.
  ::testing::internal::CaptureStderr();
  append_chat_log(*s.reg, "B", record);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto log = read_chat_log(*s.reg, "B");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], record);
}

}  // namespace
