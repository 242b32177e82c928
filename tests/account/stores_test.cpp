/*
 * Checks the account stores (settings, usage record, session record) both through the command
 * dispatcher and through direct calls. Tests that need an app state build one over a temporary
 * folder, and loading the stores from that folder again stands for a restart of the program.
 * Changes are then compared in two places: the answer a command gives from memory and the exact
 * text of the file on disk. Dispatched commands are waited for with `block_on`, so the runtime has
 * to be started before the first test.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "account/stores.hpp"
#include "app_state/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

class RuntimeEnv : public ::testing::Environment {
 public:
  void SetUp() override { core::start_runtime(2); }
};
// Initialising this variable registers the environment before the tests run. Googletest takes
// ownership of the object, so it must not be deleted here.
auto* const runtime_env = ::testing::AddGlobalTestEnvironment(new RuntimeEnv);

// The fallback text makes a file that does not exist differ from an empty one in a failed
// comparison.
std::string file_text(const fs::path& p) { return files::read_file(p).value_or("<missing>"); }

// Binary mode keeps bytes such as `\xFF` and line breaks as given. The temporary stream is closed
// at the end of the statement, so the text is complete on disk before the next line reads it.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

Json call(app_state::AppState& state, const std::string& cmd, Json args = Json::object()) {
  return core::block_on(commands::dispatch(state, cmd, std::move(args)));
}

// `dir` is declared before `state` so that it is destroyed after it: the folder outlives the
// stores that were loaded from it. The constructor loads from a still empty folder, so a test that
// writes a file by hand calls `load()` again.
struct StateInDir {
  files::TempDir dir;
  app_state::AppState state;
  StateInDir() { load(); }
  void load() { state.stores = account::load_account_stores(dir.path()); }
  fs::path file(const char* name) const { return dir.path() / name; }
};

}  // namespace

TEST(ReadJsonStore, OneValueOrNull) {
  files::TempDir dir;
  struct Case {
    std::string text;
    // `nullptr` here becomes a JSON null, the one answer for all unusable content: two values in a
    // row, text after the value, a cut-off object, invalid UTF-8 and an empty file. Whitespace
    // after the value is accepted.
    Json expected;
  } cases[] = {
      {"{\"a\": 1}\n  \t", Json{{"a", 1}}},
      {"[1,2]", Json::array({1, 2})},
      {"\"text\"", "text"},
      {"{\"a\": 1}{\"b\": 2}", nullptr},
      {"{\"a\": 1} x", nullptr},
      {"{\"a\": ", nullptr},
      {"\"\xFF\"", nullptr},
      {"", nullptr},
  };
  // Opening the stream truncates the file, so one name can serve all the cases.
  for (const auto& c : cases) {
    write(dir.path() / "f.json", c.text);
    EXPECT_EQ(account::read_json_store(dir.path() / "f.json"), c.expected) << c.text;
  }
  EXPECT_EQ(account::read_json_store(dir.path() / "missing.json"), nullptr);
  EXPECT_EQ(account::read_json_store(dir.path()), nullptr);  // a folder
}

TEST(AccountStores, NoFilesAnswerNullAndCreateNothing) {
  StateInDir s;
  EXPECT_EQ(call(s.state, "settings"), nullptr);
  EXPECT_EQ(call(s.state, "usage"), nullptr);
  EXPECT_EQ(call(s.state, "session_info"), nullptr);
  // Reading must have no side effect on disk, such as writing default files.
  EXPECT_TRUE(fs::is_empty(s.dir.path()));
}

TEST(AccountStores, SettingsKeepOrderNullsAndOnlyTextCounts) {
  StateInDir s;
  write(s.file("settings.json"), R"({"theme": "light", "autoCheck": false, "defaultModel": "opus"})");
  s.load();
  EXPECT_EQ(account::setting(*s.state.stores, "theme"), "light");
  EXPECT_EQ(account::setting(*s.state.stores, "autoCheck"), std::nullopt);  // a boolean
  // Key lookup is case-sensitive.
  EXPECT_EQ(account::setting(*s.state.stores, "Theme"), std::nullopt);

  // Three kinds of change in a row: `theme` exists and keeps its first place, `imageProvider` is
  // new and goes to the end, and `defaultModel` set to null stays as a key instead of being
  // removed.
  Json after = call(s.state, "set_setting", {{"key", "theme"}, {"value", "dark"}});
  after = call(s.state, "set_setting", {{"key", "imageProvider"}, {"value", "fal"}});
  after = call(s.state, "set_setting", {{"key", "defaultModel"}, {"value", nullptr}});
  const char* expected = R"({
  "theme": "dark",
  "autoCheck": false,
  "defaultModel": null,
  "imageProvider": "fal"
})";
  EXPECT_EQ(json::pretty(after), expected);
  EXPECT_EQ(file_text(s.file("settings.json")), expected);  // pretty, no final line break
  // The key is still in the file, but null is not text, so the lookup answers as it does for a key
  // that is absent.
  EXPECT_EQ(account::setting(*s.state.stores, "defaultModel"), std::nullopt);
  EXPECT_EQ(call(s.state, "settings"), after);

  // What was written is what the next start reads.
  s.load();
  EXPECT_EQ(call(s.state, "settings"), after);
}

TEST(AccountStores, NonObjectSettingsBecomeAnObjectAtTheFirstWrite) {
  StateInDir s;
  write(s.file("settings.json"), "[1, 2]");
  s.load();
  EXPECT_EQ(call(s.state, "settings"), Json::array({1, 2}));
  // The stored value is an array at this point; "0" must not be taken as an index into it.
  EXPECT_EQ(account::setting(*s.state.stores, "0"), std::nullopt);
  call(s.state, "set_setting", {{"key", "theme"}, {"value", "dark"}});
  // The array is dropped, not merged: of `[1, 2]` nothing is left beside the new key.
  EXPECT_EQ(file_text(s.file("settings.json")), "{\n  \"theme\": \"dark\"\n}");
}

TEST(AccountStores, SetSettingArgumentsAreChecked) {
  StateInDir s;
  // An absent key, a number and a null all have to end in the same message.
  for (const Json& args : {Json::object(), Json{{"key", 5}}, Json{{"key", nullptr}}}) {
    try {
      call(s.state, "set_setting", args);
      ADD_FAILURE() << args.dump();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "missing or invalid argument `key`");
    }
  }
  // The arguments are refused before anything is written.
  EXPECT_FALSE(fs::exists(s.file("settings.json")));
  // A missing value stores null.
  EXPECT_EQ(call(s.state, "set_setting", {{"key", "k"}}), (Json{{"k", nullptr}}));
}

TEST(AccountStores, UnwritableFolderKeepsTheValueForTheRun) {
  StateInDir s;
  write(s.file("settings.json"), R"({"theme": "light"})");
  s.load();
  fs::path ro = s.dir.path();
  ::chmod(ro.c_str(), 0500);
  // Finds out whether mode 0500 really stops this process. The existence test has to come first,
  // because opening the stream creates the probe file when writing is possible.
  bool root_ignores_modes = ::access((ro / "probe").c_str(), F_OK) != 0 &&
                            std::ofstream(ro / "probe").good();
  if (root_ignores_modes) {
    fs::remove(ro / "probe");
    ::chmod(ro.c_str(), 0700);
    // Root writes anyway: make the folder unusable another way (the files' folder is gone).
    app_state::AppState gone;
    gone.stores = account::load_account_stores(ro / "missing-folder");
    EXPECT_EQ(call(gone, "set_setting", {{"key", "theme"}, {"value", "dark"}}),
              (Json{{"theme", "dark"}}));
    EXPECT_EQ(account::setting(*gone.stores, "theme"), "dark");
    EXPECT_FALSE(fs::exists(ro / "missing-folder"));
    return;
  }
  // The failed save is not reported to the caller: the command answers with the new value as if it
  // had been stored.
  EXPECT_EQ(call(s.state, "set_setting", {{"key", "theme"}, {"value", "dark"}}),
            (Json{{"theme", "dark"}}));
  EXPECT_EQ(account::setting(*s.state.stores, "theme"), "dark");
  ::chmod(ro.c_str(), 0700);
  // Loading again drops the value held in memory. The file was never changed, so `light` comes
  // back.
  s.load();
  EXPECT_EQ(account::setting(*s.state.stores, "theme"), "light");
}

TEST(ObserveStreamEvent, RateLimitEventsBecomeTheUsageRecord) {
  StateInDir s;
  auto& stores = *s.state.stores;
  // Whole seconds, taken before the call, give the lower bound for `at`; the upper bound leaves
  // five seconds for a slow machine.
  auto before = static_cast<std::uint64_t>(std::time(nullptr));
  auto got = account::observe_stream_event(
      stores, json::parse(R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed","resetsAt":17}})").value());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "usage");
  auto at = got->second["at"].get<std::uint64_t>();
  EXPECT_GE(at, before);
  EXPECT_LE(at, before + 5);
  // The record is the content of `rate_limit_info` without the event around it, with `at` added as
  // the last key.
  EXPECT_EQ(json::compact(got->second),
            R"({"status":"allowed","resetsAt":17,"at":)" + std::to_string(at) + "}");
  EXPECT_EQ(call(s.state, "usage"), got->second);
  EXPECT_EQ(file_text(s.file("usage.json")), json::pretty(got->second));

  // An `at` of its own is replaced in its place.
  got = account::observe_stream_event(
      stores, json::parse(R"({"type":"rate_limit_event","rate_limit_info":{"at":"x","b":1}})").value());
  // The incoming `at` stood first with the text "x"; the time takes over that position, so `b`
  // still follows it.
  EXPECT_EQ(json::compact(got->second), R"({"at":)" + std::to_string(got->second["at"].get<std::uint64_t>()) + R"(,"b":1})");
  EXPECT_TRUE(got->second["at"].is_number_unsigned());

  // Without rate_limit_info (or null there): only `at`.
  for (const char* e : {R"({"type":"rate_limit_event"})", R"({"type":"rate_limit_event","rate_limit_info":null})"}) {
    got = account::observe_stream_event(stores, json::parse(e).value());
    ASSERT_TRUE(got) << e;
    EXPECT_EQ(got->second.size(), 1u);
    EXPECT_TRUE(got->second.contains("at"));
  }

  // A rate_limit_info that is not an object stores and publishes nothing.
  Json kept = call(s.state, "usage");
  for (const char* e : {R"({"type":"rate_limit_event","rate_limit_info":"full"})",
                        R"({"type":"rate_limit_event","rate_limit_info":[1]})"}) {
    EXPECT_FALSE(account::observe_stream_event(stores, json::parse(e).value())) << e;
  }
  // `kept` is the record of the last accepted event, which holds only `at`; the two refused events
  // must not have replaced it.
  EXPECT_EQ(call(s.state, "usage"), kept);
}

TEST(ObserveStreamEvent, InitEventsBecomeTheSessionRecord) {
  StateInDir s;
  auto got = account::observe_stream_event(
      *s.state.stores, json::parse(R"({"type":"system","subtype":"init","model":"opus","cwd":"/x"})").value());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "session-info");
  std::vector<std::string> keys;
  for (auto it = got->second.begin(); it != got->second.end(); ++it) keys.push_back(it.key());
  // The keys are compared as a list because their order counts. `cwd` from the event is left out,
  // and fields the event lacks, such as `skills`, are still present as null.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "mcp_servers", "skills", "plugins", "agents",
                                            "claude_code_version", "at"}));
  EXPECT_EQ(got->second["model"], "opus");
  EXPECT_TRUE(got->second["skills"].is_null());
  EXPECT_EQ(call(s.state, "session_info"), got->second);
  std::string text = file_text(s.file("session.json"));
  EXPECT_EQ(text, json::pretty(got->second));
  EXPECT_NE(text.back(), '\n');
}

TEST(ObserveStreamEvent, OtherEventsChangeNothing) {
  StateInDir s;
  // The near misses cover another or absent subtype, a different letter case, a type that is not
  // text, no type at all, and events that are not objects.
  for (const char* e : {R"({"type":"system","subtype":"compact"})", R"({"type":"system"})",
                        R"({"type":"System","subtype":"init"})", R"({"type":"assistant"})",
                        R"({"type":5})", R"({"subtype":"init"})", R"([{"type":"system"}])", R"("x")"}) {
    EXPECT_FALSE(account::observe_stream_event(*s.state.stores, json::parse(e).value())) << e;
  }
  EXPECT_TRUE(fs::is_empty(s.dir.path()));
  EXPECT_EQ(call(s.state, "session_info"), nullptr);
}

TEST(AccountStores, ConcurrentWritersLoseNothing) {
  StateInDir s;
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs; the
    // rest is captured by reference, which holds since all threads are joined before `s` goes
    // away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        account::put_setting(*s.state.stores, "k" + std::to_string(t) + "_" + std::to_string(i), i);
      }
    });
  }
  for (auto& t : threads) t.join();
  Json mem = call(s.state, "settings");
  // The keys are all different, so 8 threads with 25 writes each must leave 200 entries. A change
  // built on an outdated copy would show as a smaller number.
  EXPECT_EQ(mem.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(account::read_json_store(s.file("settings.json")), mem);
  // No temporary file is left behind.
  size_t files = 0;
  // Each regular file adds 1. From its declaration on, the local `files` hides the namespace of
  // the same name.
  for (const auto& e : fs::directory_iterator(s.dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}
