#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

using namespace morvane;

TEST(ErrorText, JoinsMessageAndCausesOutermostFirst) {
  EXPECT_EQ(error_text(Error("A")), "A");
  EXPECT_EQ(error_text(Error("A", {"B", "C"})), "A: B: C");
  Error inner("B", {"C"});
  EXPECT_EQ(error_text(Error::wrap("A", inner)), "A: B: C");
  std::runtime_error plain("boom");
  EXPECT_EQ(error_text(Error::wrap("A", plain)), "A: boom");
}

TEST(Json, KeepsKeyOrderAndParsesStrictly) {
  auto v = json::parse(R"({"b":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::compact(*v), R"({"b":1,"a":2})");
  EXPECT_EQ(json::pretty(*v), "{\n  \"b\": 1,\n  \"a\": 2\n}");
  EXPECT_TRUE(json::parse("{} \n\t "));
  EXPECT_FALSE(json::parse("{} {}"));
  EXPECT_FALSE(json::parse(""));
  EXPECT_FALSE(json::parse("\"\xff\""));
}

TEST(Json, ValuesReadBackAsTheTextWritesThem) {
  // Every kind of value, nested, comes back as the library itself reads it.
  const char* text = R"({"n":null,"t":true,"i":-3,"u":18446744073709551615,"f":1.5e3,"s":"\u00e9x",)"
                     R"("a":[[],{},[1,{"k":[2]}]],"o":{"p":{"q":"r"}}})";
  EXPECT_EQ(*json::parse(text), Json::parse(text));
  EXPECT_EQ(*json::parse("[1,2]"), Json::parse("[1,2]"));
  EXPECT_EQ(*json::parse("\"x\""), Json("x"));
  // A repeated key is one member, in the first one's place, with the last one's value.
  const char* twice = R"({"name":"A","x":{"k":1,"k":{"z":[1],"z":[2]}},"name":"B","y":0})";
  Json once = *json::parse(twice);
  EXPECT_EQ(json::compact(once), R"({"name":"B","x":{"k":{"z":[2]}},"y":0})");
  EXPECT_EQ(once, Json::parse(twice));
  // Read with its repeats, each stays a second member in its place; a lookup finds the first.
  Json repeated = *json::parse_keeping_repeats(twice);
  EXPECT_EQ(json::compact(repeated), twice);
  EXPECT_EQ(repeated.size(), 4u);
  EXPECT_EQ(json::text_member(repeated, "name"), "A");
  EXPECT_FALSE(json::parse(R"({"a":1,})"));
  EXPECT_FALSE(json::parse(R"([1,2)"));
}

TEST(Json, ALoneSurrogateEscapeReadsAsTheReplacementCharacter) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::pair<const char*, std::string> cases[] = {
      {R"("a\ud83d")", "a" + fffd},                        // a high half at the end
      {R"("\ud83db")", fffd + "b"},                        // a high half before a plain letter
      {R"("\ude00x")", fffd + "x"},                        // a low half alone
      {R"("\ud83d\ud83d\ude00")", fffd + "\xf0\x9f\x98\x80"},  // a lone half, then a whole pair
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},          // a pair in capitals stays the pair
      {R"("\\ud83d")", "\\ud83d"},                        // an escaped backslash, then text
      {R"("\\\ud83d")", "\\" + fffd},                    // an escaped backslash, then a lone half
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->get<std::string>(), value);
  }
  EXPECT_FALSE(json::mend_lone_surrogates(R"({"a":"\ud83d\ude00 plain \\u"})"));
  EXPECT_EQ(json::parse_keeping_repeats(R"({"k":"\udc00"})").value()["k"], fffd);
}

TEST(Json, MemberIsFoundOnlyInObjects) {
  Json doc = *json::parse(R"({"a":{"b":null},"list":["a"]})");
  ASSERT_NE(json::member(doc, "a"), nullptr);
  EXPECT_EQ(json::member(doc, "a"), &doc["a"]);
  ASSERT_NE(json::member(doc["a"], "b"), nullptr);  // a null member is still there
  EXPECT_EQ(json::member(doc, "missing"), nullptr);
  EXPECT_EQ(json::member(doc["list"], "a"), nullptr);
  EXPECT_EQ(json::member(Json("a"), "a"), nullptr);
}

TEST(Json, DescribesAFoundValueForTypeMismatches) {
  const std::pair<std::string, std::string> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e300", "floating point `1e+300`"},
      {"0.1", "floating point `0.1`"},
      {R"("x\"y")", R"(string "x\"y")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, described] : cases) EXPECT_EQ(json::describe(*json::parse(text)), described) << text;
}

TEST(Files, WholeFileReadsSayWhyTheyFailed) {
  files::TempDir dir;
  files::write_file_atomic(dir.path() / "a.txt", std::string("bytes\0and more", 14));
  EXPECT_EQ(files::read_whole_file(dir.path() / "a.txt"), std::string("bytes\0and more", 14));
  EXPECT_EQ(files::read_file(dir.path() / "a.txt"), std::string("bytes\0and more", 14));
  const std::pair<std::filesystem::path, std::string> failing[] = {
      {dir.path() / "missing", "there is no such file or folder"},
      {dir.path(), "it is a folder"},
  };
  for (const auto& [path, reason] : failing) {
    EXPECT_FALSE(files::read_file(path)) << path;
    try {
      files::read_whole_file(path);
      ADD_FAILURE() << path;
    } catch (const Error& e) {
      EXPECT_EQ(error_text(e), "couldn't read " + path.string() + ": " + reason);
    }
  }
}

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporaries) {
  files::TempDir dir;
  auto target = dir.path() / "store.json";
  files::write_file_atomic(target, "old");
  files::write_file_atomic(target, "new contents");
  EXPECT_EQ(files::read_file(target).value(), "new contents");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_THROW(files::write_file_atomic(dir.path() / "missing" / "x", "y"), Error);
  EXPECT_FALSE(files::read_file(dir.path()));  // a folder is not readable as a file
}

// The start-up sweep of the data folder takes the names earlier versions left before the run
// began, never a write of the run itself that is under way (it once removed the temporary file of
// a store being saved, whose rename then failed with "could not write").
TEST(Files, OldTemporariesSweepTakesOnlyNamesOlderThanTheRun) {
  files::TempDir dir;
  const auto& d = dir.path();
  namespace fs = std::filesystem;
  fs::create_directories(d / "pages");
  const auto crash = [](const fs::path& p) {
    // Left by a crash an hour before the run began.
    const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  files::write_file_atomic(d / ".store.json.tmp-Ab12Cd", "{\"half");
  crash(d / ".store.json.tmp-Ab12Cd");
  fs::create_directory(d / ".Harvest.tmp-Q1w2E3");
  files::write_file_atomic(d / ".Harvest.tmp-Q1w2E3" / "index.html", "<p>half");
  crash(d / ".Harvest.tmp-Q1w2E3");
  files::write_file_atomic(d / "pages" / ".big.html.tmp-Zx98Yw", "<p>half");
  crash(d / "pages" / ".big.html.tmp-Zx98Yw");
  const auto run_began = std::chrono::system_clock::now() - std::chrono::seconds(60);
  // Written by the run while the sweep goes: newer than its start.
  files::write_file_atomic(d / ".settings.json.tmp-Lm45No", "{\"being");
  files::write_file_atomic(d / "pages" / ".new.html.tmp-Rt67Uv", "<p>being");

  EXPECT_EQ(files::remove_old_temporaries(d, true, run_began), 3u);
  for (const char* gone : {".store.json.tmp-Ab12Cd", ".Harvest.tmp-Q1w2E3", "pages/.big.html.tmp-Zx98Yw"}) {
    EXPECT_FALSE(files::entry_exists(d / gone)) << gone;
  }
  for (const char* kept : {".settings.json.tmp-Lm45No", "pages/.new.html.tmp-Rt67Uv"}) {
    EXPECT_TRUE(files::entry_exists(d / kept)) << kept;
  }
}

TEST(Files, EntryExistsSeesLinksWithoutFollowingThem) {
  files::TempDir dir;
  const auto& d = dir.path();
  files::write_file_atomic(d / "file", "x");
  std::filesystem::create_directory(d / "folder");
  std::filesystem::create_symlink(d / "nowhere", d / "broken-link");
  std::filesystem::create_symlink(d / "file", d / "file-link");
  const std::pair<std::filesystem::path, bool> cases[] = {
      {d / "file", true},         {d / "folder", true},  {d / "broken-link", true},
      {d / "file-link", true},    {d / "missing", false}, {d / "file" / "below", false},
      {d / "missing" / "x", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(files::entry_exists(path), expected) << path;
}

// The texts of the system and its libraries never reach the user as they come ("No such file or
// directory (os error 2)", "filesystem error: ...", "[json.exception.parse_error.101] ..."): each
// kind an error helper meets, in the program's words.
TEST(ErrorText, SystemAndLibraryErrorsReadInTheProgramsWords) {
  const std::pair<int, const char*> errnos[] = {
      {ENOENT, "there is no such file or folder"}, {EACCES, "permission was refused"},
      {EISDIR, "it is a folder"},                  {ENOSPC, "the disk is full"},
      {EROFS, "the disk is read-only"},            {EPIPE, "the other side stopped reading"},
      {ENAMETOOLONG, "the name is too long"},      {ENOTEMPTY, "the folder isn't empty"},
  };
  for (const auto& [err, words] : errnos) EXPECT_EQ(os_error_text(err), words) << err;
  // A rarer reason keeps the system's sentence, without a number and begun in lower case.
  EXPECT_EQ(os_error_text(EDOM), "numerical argument out of domain");

  auto words_of = [](auto thrower) {
    try {
      thrower();
    } catch (const std::exception& e) {
      return std::make_pair(error_text(e), error_text(Error::wrap("couldn't go on", e)));
    }
    return std::make_pair(std::string("nothing thrown"), std::string());
  };
  files::TempDir dir;
  const std::pair<std::function<void()>, std::string> thrown[] = {
      {[&] { (void)std::filesystem::file_size(dir.path() / "gone.txt"); }, "gone.txt: there is no such file or folder"},
      {[] { throw std::system_error(EACCES, std::generic_category()); }, "permission was refused"},
      {[] { const Json j = Json::parse("{\"a\": "); (void)j; }, "the data isn't valid JSON"},
      {[] { (void)Json::parse("[1]").at(0).get<std::string>(); }, "type must be string, but is number"},
      {[] { throw std::runtime_error("plain words"); }, "plain words"},
  };
  for (const auto& [thrower, words] : thrown) {
    const auto [alone, wrapped] = words_of(thrower);
    EXPECT_EQ(alone, words);
    EXPECT_EQ(wrapped, "couldn't go on: " + words);
  }
}

TEST(ErrorText, FileSystemErrorCodesBecomeTheSystemText) {
  try {
    throw_os_error(std::make_error_code(std::errc::no_such_file_or_directory));
    FAIL() << "nothing thrown";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "there is no such file or folder");
  }
}
