// The thumbnail commands of the real program, headless (setup and web bridge, no window): the
// listings answer at once, the pictures are rendered in the background by the real headless
// browser from the projects' preview servers, each one is announced on the bridge's event stream
// and then served by its thumbnail route.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/files.hpp"
#include "core/json.hpp"
#include "render/image_reader.hpp"
#include "support/http_client.hpp"
#include "support/program_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The program gets this in its environment, and the event stream and commands send it back in a
// header. The picture route is asked without it.
const std::string kToken = "thumbs-token-0123456789";

const char* kCommandPage =
    "<!doctype html><html><head><style>html,body{margin:0;height:100%;background:#3050e0}"
    "</style></head><body></body></html>";

void write_page(const fs::path& folder, const std::string& rel) {
  fs::create_directories((folder / rel).parent_path());
  // The stream is a temporary, so the file is closed and complete when this statement ends.
  std::ofstream(folder / rel) << kCommandPage;
}

// Each test starts its own program, so its listings begin empty. The members are destroyed in
// reverse order, which closes the event connection before the program's run object goes.
class ThumbnailCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT inside start would only return from start itself; this wrapper also ends SetUp.
    ASSERT_NO_FATAL_FAILURE(run.start(
        {"MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kToken, "MORVANE_NO_SYSTEM_RENDERER"}, true));
    port = run.port;
    events = std::make_unique<test::HttpConnection>(port);
    // The stream is opened and its head read before any command is sent, so that no thumbnail
    // event can come before the test is listening.
    events->send(test::http_request("GET", "/__morvane/events", port,
                                    {"x-morvane-token: " + kToken}));
    ASSERT_EQ(events->read_head().status, 200);
  }

  Json call(const std::string& cmd, const Json& args = Json::object()) {
    auto a = run.call(cmd, json::compact(args),
                      {"x-morvane-token: " + kToken, "content-type: application/json"});
    EXPECT_EQ(a.status, 200) << cmd << ": " << a.body;
    return Json::parse(a.body);
  }

  // Reads the event stream until every key has had its "thumbnail" event (bounded); the
  // versions announced, by key.
  std::map<std::string, Json> await_thumbnails(std::vector<std::string> keys) {
    // Each wait for a frame lasts at most a second, so the deadline is looked at regularly even
    // when nothing arrives. On timeout the keys found so far are returned, and the caller has to
    // check for missing ones.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      bool all = true;
      for (const auto& k : keys) all = all && seen.count(k) > 0;
      if (all) break;
      auto frame = events->next_frame(1s);
      if (!frame || frame->rfind("data: ", 0) != 0) continue;
      // The six characters of "data: " are skipped and the JSON runs to the end of that line.
      Json e = Json::parse(frame->substr(6, frame->find('\n') - 6));
      if (e["name"] != "thumbnail") continue;
      const std::string key = e["payload"]["projectId"].get<std::string>();
      // The map belongs to the fixture, so a repeated event is noticed even across calls. Keys
      // that weren't asked for are recorded as well, which lets a test check that a project had
      // none.
      EXPECT_EQ(seen.count(key), 0u) << "a second event for " << key;
      EXPECT_EQ(json::compact(e["payload"]).rfind("{\"projectId\":", 0), 0u);
      seen[key] = e["payload"]["version"];
    }
    return seen;
  }

  std::string picture(const std::string& key) {
    auto a = test::http_exchange(port, test::http_request("GET", "/__morvane/thumb/" + key, port));
    EXPECT_EQ(a.status, 200) << key;
    EXPECT_EQ(a.header("content-type"), "image/jpeg");
    return a.body;
  }

  test::ProgramRun run;
  std::uint16_t port = 0;
  std::unique_ptr<test::HttpConnection> events;
  std::map<std::string, Json> seen;
};

TEST_F(ThumbnailCommands, EveryProjectWithPagesGetsItsPictureAndEvent) {
  Json alpha = call("create_project", {{"name", "Alpha"}});
  Json empty = call("create_project", {{"name", "Empty"}});
  Json brand = call("create_project", {{"name", "Brand"}, {"kind", "system"}});
  files::TempDir outside("morvane-thumbcmd-folder-");
  // This folder has a page but is opened from outside, not created as a project, and no thumbnail
  // is expected for it. Empty gets none because no page is written to it.
  write_page(outside.path(), "index.html");
  Json folder = call("open_folder", {{"path", outside.path().string()}});
  const std::string a = alpha["id"], b = brand["id"], e = empty["id"], f = folder["id"];
  write_page(alpha["path"].get<std::string>(), "index.html");
  write_page(alpha["path"].get<std::string>(), "about.html");
  write_page(brand["path"].get<std::string>(), "templates/hero.html");

  // Nothing exists yet: the answer is empty, and asking again starts nothing more.
  EXPECT_EQ(call("thumbnails"), Json::object());
  // If the second request queued the work again, a key would be announced twice and
  // await_thumbnails would report it.
  EXPECT_EQ(call("thumbnails"), Json::object());
  auto versions = await_thumbnails({a, b});
  for (const auto& key : {a, b}) {
    ASSERT_TRUE(versions.count(key)) << key;
    EXPECT_TRUE(versions[key].is_number_unsigned()) << key;
    EXPECT_EQ(test::jpeg_size(picture(key)), std::make_pair(640u, 400u)) << key;
  }
  EXPECT_EQ(versions.count(e), 0u);
  EXPECT_EQ(versions.count(f), 0u);

  // Now both are reported, most recently updated project first, and nothing renders again.
  Json listed = call("thumbnails");
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[a], versions[a]);
  EXPECT_EQ(listed[b], versions[b]);
  // Any frame within the 1.5 s fails this, whatever its kind, so a late picture for Empty or the
  // opened folder would show up here too.
  EXPECT_FALSE(events->next_frame(1500ms)) << "no more events";
}

TEST_F(ThumbnailCommands, DesignTemplatesListTemplatePagesAndRenderTheirPictures) {
  EXPECT_EQ(call("design_templates"), Json::array());
  Json brand = call("create_project", {{"name", "Brand"}, {"kind", "system"}});
  Json design = call("create_project", {{"name", "Plain"}});
  const fs::path folder = brand["path"].get<std::string>();
  // Three of these five pages count as templates: index.html lies outside the templates folder,
  // and notes.html sits beside a deck's index page.
  for (const char* page : {"index.html", "templates/hero.html", "templates/deck/index.html",
                           "templates/deck/notes.html", "templates/Big Deck.html"}) {
    write_page(folder, page);
  }
  // This project was created without the system kind, so its page must stay out of the listing
  // although it lies in a templates folder.
  write_page(design["path"].get<std::string>(), "templates/ignored.html");
  const std::string id = brand["id"];
  const std::string base = call("preview_base", {{"id", id}}).get<std::string>();

  Json updated_at;
  for (const auto& p : call("list_projects")) {
    if (p["id"] == id) updated_at = p["updatedAt"];
  }
  Json listed = call("design_templates");
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  // The space in the page's name becomes an underscore in the key, while the listed name and path
  // keep it.
  const std::string key_big = "tpl-" + id + "-Big_Deck";
  struct Want {
    // The pages directly in templates come first and the one in a subfolder last. A page named
    // index.html takes its folder's name, deck.
    std::string path, name, key;
  } want[] = {{"templates/Big Deck.html", "Big Deck", key_big},
              {"templates/hero.html", "hero", "tpl-" + id + "-hero"},
              {"templates/deck/index.html", "deck", "tpl-" + id + "-deck"}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].path);
    Json expected = Json::object();
    expected["systemId"] = id;
    expected["systemName"] = "Brand";
    expected["url"] = base + want[i].path + "?raw=1";
    expected["thumbKey"] = want[i].key;
    expected["path"] = want[i].path;
    expected["name"] = want[i].name;
    expected["updatedAt"] = updated_at;
    // The first listing doesn't wait for rendering, so thumb is null here. After the events it
    // must hold the same version number that was announced for the key.
    expected["thumb"] = nullptr;
    EXPECT_EQ(json::compact(listed[i]), json::compact(expected));
  }

  auto versions = await_thumbnails({want[0].key, want[1].key, want[2].key});
  Json again = call("design_templates");
  ASSERT_EQ(again.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(again[i]["thumb"], versions[want[i].key]) << want[i].key;
    EXPECT_TRUE(again[i]["thumb"].is_number_unsigned()) << want[i].key;
    EXPECT_EQ(test::jpeg_size(picture(want[i].key)), std::make_pair(640u, 400u));
  }
}

}  // namespace
