// The page, edit, slot, tweak, comment, upload and export commands through the dispatcher: the
// arguments each reads, in order, and the answers the interface's wrappers expect.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "account/credentials.hpp"
#include "account/stores.hpp"
#include "app_state/app_state.hpp"
#include "command_app.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "core/error.hpp"
#include "core/event_bus.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "pages/edits.hpp"
#include "projects/registry.hpp"
#include "support/keyring_lock.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Each test runs commands in-process against a project of its own, then checks the answer, the
// files in the project folder and the git history. PagesApp creates that project first and keeps
// its id and folder, which the later calls and file reads share. Arguments pass through with(),
// which adds the project id, and go to call() for an answer or fails() for an error text. The
// calls within a test build on each other: a page, slot or comment made by one is used by the
// next, so their order matters.
struct PagesApp : test::CommandApp {
  std::string id;
  fs::path folder;
  PagesApp() : CommandApp("pages-commands-") {
    Json p = call("create_project", {{"name", "Launch"}});
    id = p["id"];
    folder = p["path"].get<std::string>();
  }
  // The id goes in first and the arguments are copied over it, so an "id" among them would replace
  // the project's own. Empty arguments leave the id alone.
  Json with(Json args) const {
    Json out = {{"id", id}};
    for (auto it = args.begin(); it != args.end(); ++it) out[it.key()] = it.value();
    return out;
  }
  // One commit subject per line, newest first. The final newline stays, so expected texts end in
  // "\n".
  std::string log() const {
    return test::run_program({"git", "-C", folder.string(), "log", "--format=%s"}).out;
  }
};

// The result is dereferenced unchecked, so the text must be valid JSON.
Json parse(const char* text) { return *json::parse(text); }

TEST(EditsReader, ArrayOfEditsWithTheReadersMessages) {
  // An edit may come as an object or as an array read by position: here "p" is the selector, the
  // map its styles, and the closing null is accepted.
  auto edits = commands::read_edits_arg(parse(R"({"edits":[{"selector":"h1"},["p",{"color":"red"},null]]})"));
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[1].styles.at("color"), "red");
  // Gives the error text, or "read" when nothing was thrown, so an input accepted by mistake shows
  // up as a plain mismatch.
  auto message = [](const char* args) {
    try {
      commands::read_edits_arg(*json::parse(args));
    } catch (const Error& e) {
      return error_text(e);
    }
    return std::string("read");
  };
  // A missing `edits` is reported as null of the wrong type, not as a missing field.
  EXPECT_EQ(message("{}"), "missing or invalid argument `edits`: invalid type: null, expected a sequence");
  EXPECT_EQ(message(R"({"edits":{"selector":"p"}})"),
            "missing or invalid argument `edits`: invalid type: map, expected a sequence");
  // The first edit is valid, yet the second one's missing selector refuses the whole list.
  EXPECT_EQ(message(R"({"edits":[{"selector":"p"},{"styles":{}}]})"),
            "missing or invalid argument `edits`: missing field `selector`");
  EXPECT_EQ(message(R"({"edits":[true]})"),
            "missing or invalid argument `edits`: invalid type: boolean `true`, expected struct Edit");
}

TEST(PagesCommands, PagesEditsAndSlots) {
  PagesApp a;
  EXPECT_EQ(a.call("new_page", a.with({{"name", "About Us!"}})), "about-us.html");
  EXPECT_EQ(a.fails("new_page", a.with({{"name", 5}})),
            "missing or invalid argument `name`: invalid type: integer `5`, expected a string");
  // Written straight to disk, so the variant is uncommitted when it is kept. Its content replaces
  // the new page's, which is why the later calls find a slot and the heading "Two".
  files::write_file_atomic(a.folder / "about-us.v2.html", "<image-slot></image-slot><h1>Two</h1>");
  EXPECT_EQ(a.call("keep_variant", a.with({{"page", "about-us.v2.html"}})), "about-us.html");
  // The answer holds just the text changes that found no match, without their selectors. "Two"
  // becomes "Three" and is not listed, "gone" is, and the page is saved all the same.
  Json unapplied = a.call("save_edits", a.with({{"page", "about-us.html"},
                                                {"edits", parse(R"([{"selector":"h1","styles":{"color":"red"},
                                                  "text":{"from":"Two","to":"Three"}},
                                                  {"selector":"p","text":{"from":"gone","to":"x"}}])")}}));
  EXPECT_EQ(unapplied, parse(R"([{"from":"gone","to":"x"}])"));
  EXPECT_EQ(a.call("set_image_slot", a.with({{"page", "about-us.html"}, {"index", 0}, {"image", "uploads/a.png"}})),
            Json());
  EXPECT_EQ(a.fails("set_image_slot", a.with({{"page", "about-us.html"}, {"index", "0"}, {"image", "a"}})),
            "missing or invalid argument `index`: invalid type: string \"0\", expected usize");
  // Slots count from 0, so index 1 is already past the page's single slot.
  EXPECT_EQ(a.fails("set_image_slot", a.with({{"page", "about-us.html"}, {"index", 1}, {"image", "a"}})),
            "that image slot isn't in the page's source");
  const std::string page = files::read_whole_file(a.folder / "about-us.html");
  // This page has no head, so the style block lands at the very start.
  EXPECT_EQ(page,
            "<style id=\"morvane-edits\">\n/* Edits made in Morvane's Edit mode. */\n"
            "h1 { color: red !important; }\n</style><image-slot src=\"uploads/a.png\"></image-slot><h1>Three</h1>");
  EXPECT_EQ(a.fails("delete_page", a.with({{"page", "../outside.html"}})), "invalid path ../outside.html");
  EXPECT_EQ(a.call("delete_page", a.with({{"page", "about-us.html"}})), Json());
  // One subject for each command that succeeded, newest first; the refused calls between them left
  // no commit.
  EXPECT_EQ(a.log(),
            "Discard variant\nImage in about-us.html\nEdit about-us.html\nKeep about-us.v2.html as about-us.html\n"
            "New page about-us.html\nCreate project\n");
}

TEST(PagesCommands, GeneratedImagesCheckThePageFirst) {
  // The last answer needs the shared keyring without image provider keys: under the lock that
  // every test storing keys holds, none are there (a test run before may have left its own).
  test::hold_keyring_lock();
  PagesApp a;
  // Each deletion is waited for, so no key remains when the last call looks for a provider.
  for (const char* id : {"gemini", "openai", "fal"}) core::block_on(account::delete_secret(id));
  files::write_file_atomic(a.folder / "index.html", "<image-slot></image-slot>");
  EXPECT_EQ(a.fails("generate_slot_image", a.with({{"page", "index.html"}, {"index", 0}})),
            "missing or invalid argument `prompt`: invalid type: null, expected a string");
  EXPECT_EQ(a.fails("generate_slot_image", a.with({{"page", "index.html"}, {"index", 0}, {"prompt", "x"}, {"aspect", 3}})),
            "missing or invalid argument `aspect`: invalid type: integer `3`, expected a string");
  // No provider is connected here either, yet the slot is what gets reported: the page is checked
  // before a provider is looked for.
  EXPECT_EQ(a.fails("generate_slot_image", a.with({{"page", "index.html"}, {"index", 2}, {"prompt", "x"}})),
            "that image slot isn't in the page's source");
  EXPECT_EQ(a.fails("generate_slot_image", a.with({{"page", "../x.html"}, {"index", 0}, {"prompt", "x"}})),
            "invalid path ../x.html");
  EXPECT_EQ(a.fails("generate_slot_image", a.with({{"page", "index.html"}, {"index", 0}, {"prompt", "a fox"}})),
            "no image provider is connected. Connect Gemini, OpenAI or fal in Settings → Integrations, or use "
            "search_photos for real photos.");
  EXPECT_EQ(files::read_whole_file(a.folder / "index.html"), "<image-slot></image-slot>");
}

TEST(PagesCommands, TweaksAndComments) {
  PagesApp a;
  EXPECT_EQ(a.fails("save_tweaks", a.with({{"values", Json::array()}})),
            "missing or invalid argument `values`: invalid type: sequence, expected a map");
  // An empty map is a valid argument, so the call gets as far as the missing file. Just the start
  // of the message is compared.
  EXPECT_EQ(a.fails("save_tweaks", a.with({{"values", Json::object()}})).rfind("no tweaks.json: ", 0), 0u);
  files::write_file_atomic(a.folder / "tweaks.json", R"({"tweaks":[{"var":"--accent","label":"Accent","value":"#111"}]})");
  EXPECT_EQ(a.call("save_tweaks", a.with({{"values", {{"--accent", "#222"}}}})), Json());
  EXPECT_NE(files::read_whole_file(a.folder / "tweaks.css").find("--accent: #222;"), std::string::npos);

  EXPECT_EQ(a.call("list_comments", a.with({})), Json::array());
  Json c = a.call("add_comment", a.with({{"comment", parse(R"({"page":null,"selector":null,"text":"","note":"Warmer","html":""})")}}));
  EXPECT_EQ(c["id"], 1);
  EXPECT_EQ(a.fails("add_comment", a.with({{"comment", "text"}})),
            "missing or invalid argument `comment`: invalid type: string \"text\", expected a map");
  EXPECT_EQ(a.fails("update_comment", a.with({{"commentId", "1"}, {"patch", {{"resolved", true}}}})),
            "missing or invalid argument `commentId`: invalid type: string \"1\", expected u64");
  // A negative number is refused as an invalid value, whereas the string above is an invalid type.
  EXPECT_EQ(a.fails("delete_comment", a.with({{"commentId", -1}})),
            "missing or invalid argument `commentId`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(a.call("update_comment", a.with({{"commentId", 1}, {"patch", {{"resolved", true}}}})), Json());
  Json list = a.call("list_comments", a.with({}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["resolved"], true);
  EXPECT_EQ(a.call("delete_comment", a.with({{"commentId", 1}})), Json());
  EXPECT_EQ(a.call("list_comments", a.with({})), Json::array());
  // The comment commands committed nothing in this project, and the tweak's subject uses its
  // label, not its variable name.
  EXPECT_EQ(a.log(), "Tweaks: Accent\nCreate project\n");
}

TEST(PagesCommands, UploadsAndExportStart) {
  PagesApp a;
  EXPECT_EQ(a.call("attach_upload", a.with({{"name", "shots/hero.png"}, {"data", text::base64_encode("PNG")}})),
            "uploads/shots/hero.png");
  EXPECT_EQ(files::read_whole_file(a.folder / "uploads" / "shots" / "hero.png"), "PNG");
  // The decoder is strict: missing padding, a trailing newline, a data URL prefix and the URL
  // alphabet's "-" are each refused.
  for (const char* bad : {"aGk", "aGk=\n", "data:image/png;base64,aGk=", "aG-k"}) {
    EXPECT_NE(a.fails("attach_upload", a.with({{"name", "x.png"}, {"data", bad}})), "succeeded") << bad;
  }
  EXPECT_FALSE(fs::exists(a.folder / "uploads" / "x.png"));
  // Empty data is a valid upload and makes an empty file; the ".." below fails for its name.
  EXPECT_EQ(a.call("attach_upload", a.with({{"name", "empty.txt"}, {"data", ""}})), "uploads/empty.txt");
  EXPECT_EQ(a.fails("attach_upload", a.with({{"name", ".."}, {"data", ""}})), "empty file name");

  EXPECT_EQ(a.fails("export", a.with({{"format", "webp"}})), "unknown export format webp");
  EXPECT_EQ(a.fails("export", a.with({{"format", "pdf"}, {"page", 3}})),
            "missing or invalid argument `page`: invalid type: integer `3`, expected a string");
  // Subscribed before the export starts, so a quick finish can't go unnoticed.
  auto events = events::subscribe_events();
  EXPECT_EQ(a.call("export", a.with({{"format", "zip"}, {"page", nullptr}, {"selector", nullptr}})), Json());
  // The export goes on in the background and writes into the home: it ends before the home goes.
  auto finished = test::next_event(*events, "export-finished", std::chrono::seconds(60));
  // Stops the test on a timeout, before the empty result would be dereferenced.
  ASSERT_TRUE(finished);
  EXPECT_EQ((*finished)["ok"], true) << finished->dump();
}

}  // namespace
