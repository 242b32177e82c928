// The readers given damaged or hostile input: a chat log with a broken byte, a theme that names a
// field twice, voice files written for a brand with a line break and quotes. Each case reads the
// result back with the reader the program itself uses.
#include <gtest/gtest.h>

#include <functional>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "projects/chat_log.hpp"
#include "projects/registry.hpp"
#include "systems/design_system.hpp"
#include "systems/voice_presets.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Folds the outcomes into one text that a case can compare: "not JSON", the message of the Error
// thrown, or "read". The parser used here keeps both copies of a repeated key, without which
// theme_from_json could not notice the repeat. Exceptions of other types pass through to the
// test's own handler.
std::string theme_error(const char* text) {
  auto value = json::parse_keeping_repeats(text);
  if (!value) return "not JSON";
  try {
    systems::theme_from_json(*value);
  } catch (const Error& e) {
    return error_text(e);
  }
  return "read";
}

// One row of the table: the name labels its failures, and `run` gets a fresh temporary folder for
// itself.
struct ReaderCase {
  const char* name;
  std::function<void(const fs::path& dir)> run;
};

const ReaderCase kCases[] = {
    {"a chat log with one invalid UTF-8 byte shows every other record",
     [](const fs::path& dir) {
       auto registry = projects::open_project_store(dir / "data");
       const std::string id = "site-1";
       projects::append_chat_log(*registry, id, Json{{"type", "morvane_user"}, {"text", "first"}});
       // Written as raw bytes, past append_chat_log. 0xE9 opens a three-byte UTF-8 sequence, but a
       // quote follows it, so the byte is invalid; the reader is expected to put U+FFFD (EF BF BD)
       // in its place and keep the record.
       files::append_record(registry->chats_folder / (id + ".jsonl"),
                            "{\"type\":\"morvane_user\",\"text\":\"caf\xe9\"}\n");
       projects::append_chat_log(*registry, id, Json{{"type", "morvane_user"}, {"text", "after"}});
       // This line is no JSON even with its bad bytes replaced, so it must vanish without taking
       // its neighbours along: five lines written, four texts read.
       files::append_record(registry->chats_folder / (id + ".jsonl"), "\xff\xfe not a record\n");
       projects::append_chat_log(*registry, id, Json{{"type", "morvane_user"}, {"text", "last"}});
       std::vector<std::string> texts;
       for (const Json& r : projects::read_chat_log(*registry, id)) texts.push_back(r["text"]);
       EXPECT_EQ(texts, (std::vector<std::string>{"first", "caf\xef\xbf\xbd", "after", "last"}));
     }},
    {"a theme that names a field twice is refused",
     [](const fs::path&) {
       EXPECT_EQ(theme_error(R"({"name":"A","name":"B"})"), "duplicate field `name`");
       // The two copies need not stand next to each other to be noticed.
       EXPECT_EQ(theme_error(R"({"bg":"#fff","radius":4,"bg":"#000"})"), "duplicate field `bg`");
       // Keys that are no field may repeat; they are skipped like any other.
       EXPECT_EQ(theme_error(R"({"notes":"x","notes":"y","name":"A"})"), "read");
       EXPECT_EQ(theme_error(R"({"name":"A","band":"dark"})"), "read");
     }},
    {"voice files written for a brand with a line break and quotes read back whole",
     [](const fs::path& dir) {
       // As the program sees it: a real line break, two quotes and a single backslash. Only the
       // break may change, into a space; the quotes and the backslash have to survive.
       const std::string brand = "Acme\nCo \"Pro\" \\ Ltd";
       const std::string one_line = "Acme Co \"Pro\" \\ Ltd";
       for (const char* preset : {"plain", "editor"}) {
         SCOPED_TRACE(preset);
         const fs::path project = dir / preset;
         systems::voice_preset_files(project, preset, brand);
         Json overview = systems::load_voice_system(project);
         ASSERT_TRUE(overview.is_object());
         EXPECT_EQ(overview["name"], one_line);
         EXPECT_EQ(overview["preset"], preset);
         EXPECT_TRUE(overview["guide"].get<std::string>().starts_with("# " + one_line + " voice\n"));
         // The terms keep their list of entries and the brand's own entry names it.
         const Json& terms = overview["terms"];
         ASSERT_TRUE(terms.is_array());
         ASSERT_FALSE(terms.empty());
         bool named = false;
         // One matching term is enough. A term without "preferred" yields null, which doesn't
         // equal the name.
         for (const Json& t : terms) named = named || (t.value("preferred", Json()) == one_line);
         EXPECT_TRUE(named);
         // Parses the file directly as well, so the name is checked in voice.yaml itself and not
         // only in what load_voice_system makes of it.
         Json yaml = systems::parse_yaml(files::read_whole_file(project / "voice" / "voice.yaml"));
         EXPECT_EQ(yaml["name"], one_line);
       }
     }},
    {"a brand with quotes, a comment sign, backslashes or escape-like pairs reads back as typed",
     [](const fs::path& dir) {
       // Each text holds something that YAML could misread: " #" starts a comment in plain text, a
       // backslash at the end could escape a closing quote, and the backslash and n of the last
       // one are two characters that must not turn into a line break.
       const char* brands[] = {"Joe's \"Diner\" #2", "C:\\new\\tools", "Acme #1", "Ends in \\",
                               "\\\"Both\\\"", "\"Quoted\"", "Tab\\there: 50% # off", "\\n is not a break"};
       int n = 0;
       for (const std::string brand : brands) {
         SCOPED_TRACE(brand);
         // Numbered folders, 1 to 8, keep the brands' files apart without using their quotes and
         // backslashes in a path.
         const fs::path project = dir / std::to_string(++n);
         systems::voice_preset_files(project, "plain", brand);
         Json overview = systems::load_voice_system(project);
         ASSERT_TRUE(overview.is_object());
         // No brand here holds a real line break, so the name has to come back unchanged,
         // character for character.
         EXPECT_EQ(overview["name"], brand);
         bool named = false;
         for (const Json& t : overview["terms"]) named = named || (t.value("preferred", Json()) == brand);
         EXPECT_TRUE(named);
       }
     }},
};

// Runs the whole table in one test. A failed ASSERT inside a case returns from that case's
// function only, so the loop goes on to the next one.
TEST(ReadersBadInput, DamagedOrHostileInputReadsBackWholeOrIsRefused) {
  for (const ReaderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Made anew in each round and removed at its end, so no case sees the files of another.
    files::TempDir dir("bad-input-readers-");
    // A case that throws is reported as its own failure; the other cases still run.
    try {
      c.run(dir.path());
    } catch (const std::exception& e) {
      ADD_FAILURE() << "threw: " << error_text(e);
    }
  }
}

}  // namespace
