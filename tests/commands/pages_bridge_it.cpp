// The page, edit, slot, tweak, comment and attachment commands of the real program through its web
// bridge, driven with curl: canvas edits land in the page byte for byte and are committed once,
// image slots, tweaks and comments round-trip, two clones of a shared project whose comments use
// the same id merge with real git and are renumbered, and a large folder with a FIFO is attached
// within the limits without hanging.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "projects/project.hpp"
#include "support/program_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

const std::string kToken = "pages-token-0123456789";

struct Answer {
  int status = 0;
  std::string body;
  Json json() const { return json::parse(body).value_or(Json("<not json>")); }
};

std::string run_git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", folder.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test::run_program(argv, {}, {"GIT_CONFIG_NOSYSTEM=1"});
  EXPECT_EQ(r.exit_code, 0) << "git " << args[0] << ": " << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

class PagesThroughTheBridge : public ::testing::Test {
 protected:
  test::ProgramRun run;

  void start() { run.start({"GIT_CONFIG_NOSYSTEM=1", "MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kToken}, true); }

  Answer call(const std::string& cmd, const Json& args, int max_seconds = 60) {
    auto r = test::run_program({"curl", "-sS", "-m", std::to_string(max_seconds), "-X", "POST", "-H",
                                "x-morvane-token: " + kToken, "-H", "Content-Type: application/json",
                                "--data-binary", json::compact(args), "-w", "\n%{http_code}",
                                "http://127.0.0.1:" + std::to_string(run.port) + "/__morvane/call/" + cmd});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Answer a;
    size_t nl = r.out.rfind('\n');
    if (nl == std::string::npos) return a;
    a.status = std::stoi(r.out.substr(nl + 1));
    a.body = r.out.substr(0, nl);
    return a;
  }
  Json ok(const std::string& cmd, const Json& args, int max_seconds = 60) {
    Answer a = call(cmd, args, max_seconds);
    EXPECT_EQ(a.status, 200) << cmd << ": " << a.body;
    return a.json();
  }
};

// What the canvas sends when the user drags a heading and retypes it, as the interface turns the
// page bridge's "drag-styles" and "text-edited" messages into edits.
Json canvas_edits() {
  Json drag = {{"selector", "body > section:nth-of-type(1) > h1"},
               {"styles", {{"translate", "12px 4px"}, {"width", "320px"}}}};
  Json typed = {{"selector", "body > section:nth-of-type(1) > h1"},
                {"text", {{"from", "Harbour & Sea"}, {"to", "Harbour <Days>"}}}};
  return Json::array({drag, typed});
}

TEST_F(PagesThroughTheBridge, EditsSlotsTweaksAndComments) {
  ASSERT_NO_FATAL_FAILURE(start());
  Json project = ok("create_project", {{"name", "Festival"}});
  const std::string id = project["id"];
  const fs::path folder = project["path"].get<std::string>();
  const std::string page =
      "<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"utf-8\" />\n"
      "    <title>Harbour</title>\n  </head>\n  <body>\n"
      "    <section><h1>Harbour &amp; Sea</h1><image-slot label=\"Hero\"></image-slot></section>\n"
      "    <footer>Harbour &amp; Sea, since 1920</footer>\n  </body>\n</html>\n";
  files::write_file_atomic(folder / "index.html", page);
  ::chmod((folder / "index.html").c_str(), 0664);
  run_git(folder, {"add", "-A"});
  run_git(folder, {"-c", "user.name=t", "-c", "user.email=t@x", "commit", "-qm", "Page"});

  EXPECT_EQ(ok("save_edits", {{"id", id}, {"page", "index.html"}, {"edits", canvas_edits()}}), Json::array());
  const std::string edited =
      "<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"utf-8\" />\n"
      "    <title>Harbour</title>\n    <style id=\"morvane-edits\">\n"
      "/* Edits made in Morvane's Edit mode. */\n"
      "body > section:nth-of-type(1) > h1 { translate: 12px 4px !important; width: 320px !important; }\n"
      "</style>\n  </head>\n  <body>\n"
      "    <section><h1>Harbour &lt;Days&gt;</h1><image-slot label=\"Hero\"></image-slot></section>\n"
      "    <footer>Harbour &amp; Sea, since 1920</footer>\n  </body>\n</html>\n";
  EXPECT_EQ(files::read_whole_file(folder / "index.html"), edited);
  struct stat st {};
  ASSERT_EQ(::stat((folder / "index.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_EQ(run_git(folder, {"log", "--format=%s"}), "Edit index.html\nPage\nCreate project");
  // The same drag saved again: the same bytes, no second commit.
  Json again = Json::array({canvas_edits()[0]});
  EXPECT_EQ(ok("save_edits", {{"id", id}, {"page", "index.html"}, {"edits", again}}), Json::array());
  EXPECT_EQ(files::read_whole_file(folder / "index.html"), edited);
  EXPECT_EQ(run_git(folder, {"log", "--format=%s"}), "Edit index.html\nPage\nCreate project");
  Answer bad = call("save_edits", {{"id", id}, {"page", "index.html"}, {"edits", Json::array({{{"styles", Json::object()}}})}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "missing or invalid argument `edits`: missing field `selector`");
  EXPECT_EQ(call("save_edits", {{"id", id}, {"page", ".git/config"}, {"edits", Json::array()}}).body,
            "invalid path .git/config");

  // Image slots.
  EXPECT_EQ(ok("set_image_slot", {{"id", id}, {"page", "index.html"}, {"index", 0}, {"image", "uploads/hero.png"}}), Json());
  EXPECT_NE(files::read_whole_file(folder / "index.html").find("<image-slot label=\"Hero\" src=\"uploads/hero.png\">"),
            std::string::npos);
  EXPECT_EQ(call("set_image_slot", {{"id", id}, {"page", "index.html"}, {"index", 1}, {"image", "x.png"}}).body,
            "that image slot isn't in the page's source");

  // Tweaks.
  files::write_file_atomic(folder / "tweaks.json",
                           R"({"tweaks":[{"var":"--accent","label":"Accent","type":"color","value":"#e4572e"},)"
                           R"({"var":"--radius","label":"Corner radius","type":"range","value":8,"unit":"px"}]})");
  EXPECT_EQ(ok("save_tweaks", {{"id", id}, {"values", {{"--accent", "#123456"}, {"--radius", 8}}}}), Json());
  EXPECT_EQ(files::read_whole_file(folder / "tweaks.css"),
            "/* Written by Morvane from tweaks.json. Change values in the Tweaks panel or in tweaks.json. */\n"
            ":root {\n  --accent: #123456;\n  --radius: 8px;\n}\n");
  EXPECT_EQ(ok("save_tweaks", {{"id", id}, {"values", {{"--radius", 12}}}}), Json());
  EXPECT_EQ(run_git(folder, {"log", "--format=%s", "-2"}), "Tweaks: Corner radius\nImage in index.html");

  // Comments, with the ids as the interface now sends them.
  Json c = ok("add_comment", {{"id", id}, {"comment", {{"page", "index.html"}, {"selector", "h1"}, {"html", "<h1>x</h1>"},
                                                        {"text", "x"}, {"note", "Warmer colour"}}}});
  EXPECT_EQ(c["id"], 1);
  EXPECT_EQ(ok("update_comment", {{"id", id}, {"commentId", 1}, {"patch", {{"resolved", true}}}}), Json());
  Json list = ok("list_comments", {{"id", id}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["note"], "Warmer colour");
  EXPECT_EQ(list[0]["resolved"], true);
  EXPECT_TRUE(fs::exists(run.data_dir() / "comments" / (id + ".json")));
  EXPECT_EQ(call("delete_comment", {{"id", id}, {"commentId", "1"}}).body,
            "missing or invalid argument `commentId`: invalid type: string \"1\", expected u64");
  EXPECT_EQ(ok("delete_comment", {{"id", id}, {"commentId", 1}}), Json());
  EXPECT_EQ(ok("list_comments", {{"id", id}}), Json::array());
}

TEST_F(PagesThroughTheBridge, SharedCommentsOfTwoClonesMergeAndRenumber) {
  const fs::path remote = run.home.path() / "remote.git";
  const fs::path seed = run.home.path() / "seed";
  fs::create_directories(remote);
  run_git(remote, {"init", "-q", "--bare", "-b", "main"});
  fs::create_directories(seed);
  run_git(seed, {"init", "-q", "-b", "main"});
  files::write_file_atomic(seed / "index.html", "<p>shared</p>\n");
  run_git(seed, {"add", "-A"});
  run_git(seed, {"-c", "user.name=seed", "-c", "user.email=s@x", "commit", "-qm", "Start"});
  run_git(seed, {"push", "-q", remote.string(), "main"});
  const fs::path ada = run.home.path() / "ada", bob = run.home.path() / "bob";
  for (const auto& [clone, who] : {std::pair{ada, "ada"}, std::pair{bob, "bob"}}) {
    ASSERT_EQ(test::run_program({"git", "clone", "-q", remote.string(), clone.string()}).exit_code, 0);
    run_git(clone, {"config", "user.name", who});
    run_git(clone, {"config", "user.email", std::string(who) + "@x"});
  }
  std::vector<projects::Project> records;
  for (const auto& [pid, path] : {std::pair{"shared-ada", ada}, std::pair{"shared-bob", bob}}) {
    projects::Project p;
    p.id = pid;
    p.name = pid;
    p.path = path;
    p.shared = "team/site";
    p.created_at = p.updated_at = 1765000000;
    records.push_back(p);
  }
  fs::create_directories(run.data_dir());
  files::write_file_atomic(run.data_dir() / "projects.json", projects::projects_to_json_text(records));
  ASSERT_NO_FATAL_FAILURE(start());

  Json a = ok("add_comment", {{"id", "shared-ada"}, {"comment", {{"note", "From Ada"}}}});
  Json b = ok("add_comment", {{"id", "shared-bob"}, {"comment", {{"note", "From Bob"}}}});
  EXPECT_EQ(a["id"], 1);
  EXPECT_EQ(b["id"], 1);
  EXPECT_EQ(a["author"], "ada");
  EXPECT_EQ(b["author"], "bob");
  run_git(ada, {"add", "-A"});
  run_git(ada, {"commit", "-qm", "Comment"});
  run_git(ada, {"push", "-q", "origin", "main"});
  run_git(bob, {"add", "-A"});
  run_git(bob, {"commit", "-qm", "Comment"});
  run_git(bob, {"pull", "-q", "--no-rebase", "--no-edit", "origin", "main"});

  Json list = ok("list_comments", {{"id", "shared-bob"}});
  ASSERT_EQ(list.size(), 2u);
  // Sorted by time, then author: at the same second Ada's comes first and keeps id 1.
  const bool same_second = a["time"] == b["time"];
  const Json& first = same_second ? list[0] : (a["time"] < b["time"] ? list[0] : list[1]);
  EXPECT_EQ(first["note"], "From Ada");
  EXPECT_EQ(first["id"], 1);
  std::set<std::uint64_t> ids;
  for (const auto& c : list) ids.insert(c["id"].get<std::uint64_t>());
  EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 2}));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(bob / ".morvane" / "comments")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{std::to_string(a["time"].get<std::uint64_t>()) + "-ada-1.json",
                                          std::to_string(b["time"].get<std::uint64_t>()) + "-bob-2.json"}));
}

TEST_F(PagesThroughTheBridge, AttachingALargeFolderWithAFifoStaysWithinTheLimits) {
  ASSERT_NO_FATAL_FAILURE(start());
  Json project = ok("create_project", {{"name", "Assets"}});
  const fs::path folder = project["path"].get<std::string>();
  const fs::path src = run.home.path() / "Brand assets";
  int made = 0;
  for (int a = 0; a < 10; ++a) {
    for (int b = 0; b < 11; ++b) {
      const fs::path dir = src / ("group-" + std::to_string(a)) / ("set-" + std::to_string(b));
      fs::create_directories(dir);
      for (int f = 0; f < 20; ++f, ++made) std::ofstream((dir / ("icon-" + std::to_string(f) + ".svg")).c_str()) << "<svg/>";
    }
  }
  ASSERT_EQ(made, 2200);
  ASSERT_EQ(::mkfifo((src / "group-0" / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(ok("attach_folder", {{"id", project["id"]}, {"path", src.string()}}, 120),
            (Json{{"path", "uploads/Brand assets/"}, {"note", nullptr}}));
  std::size_t copied = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder / "uploads" / "Brand assets")) {
    copied += e.is_regular_file();
    EXPECT_FALSE(e.is_fifo()) << e.path();
  }
  EXPECT_EQ(copied, 2000u);
}

// An upload whose name ends in ".fig" goes on to the Figma import; a file that isn't one fails
// with the name as it was sent and the import's reason, and the saved upload stays.
TEST_F(PagesThroughTheBridge, AFigmaUploadGoesToTheImport) {
  ASSERT_NO_FATAL_FAILURE(start());
  Json project = ok("create_project", {{"name", "Figma"}});
  const fs::path folder = project["path"].get<std::string>();
  const std::string not_a_canvas = text::base64_encode("not a canvas at all, only text");
  Answer bad = call("attach_upload", {{"id", project["id"]}, {"name", "Landing.FIG"}, {"data", not_a_canvas}});
  EXPECT_EQ(bad.status, 400) << bad.body;
  EXPECT_EQ(bad.body.rfind("couldn't read Landing.FIG as a Figma file: ", 0), 0u) << bad.body;
  EXPECT_TRUE(fs::exists(folder / "uploads" / "Landing.FIG"));
  EXPECT_FALSE(fs::exists(folder / "uploads" / "Landing.FIG.json"));
  // Any other name is saved and answered as it is.
  EXPECT_EQ(ok("attach_upload", {{"id", project["id"]}, {"name", "notes.txt"}, {"data", not_a_canvas}}),
            "uploads/notes.txt");
}

}  // namespace

// The program itself writes a video: its video writer lives in the video module beside the
// executable, opened the first time a video is exported.
TEST_F(PagesThroughTheBridge, AVideoPageExportsThroughTheVideoModule) {
  ASSERT_NO_FATAL_FAILURE(start());
  fs::create_directories(run.home.path() / "Downloads");
  Json project = ok("create_project", {{"name", "Tide Clip"}});
  const fs::path folder = project["path"].get<std::string>();
  files::write_file_atomic(
      folder / "index.html",
      "<!doctype html><html><head><meta name=\"morvane:type\" content=\"video\">"
      "<meta name=\"morvane:duration\" content=\"1\"><meta name=\"morvane:size\" content=\"160x90\">"
      "<style>body{margin:0;background:#fff}.box{width:20px;height:20px;background:#c00;"
      "animation:go 1s linear forwards}@keyframes go{to{transform:translateX(120px)}}</style>"
      "</head><body><div class=box></div></body></html>");
  Json path = ok("export_now", {{"id", project["id"]}, {"format", "mp4"}, {"page", "index.html"}}, 240);
  ASSERT_TRUE(path.is_string()) << path.dump();
  EXPECT_EQ(fs::path(path.get<std::string>()).parent_path(), run.home.path() / "Downloads");
  auto probe = test::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                  "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                                  "-of", "csv=p=0", path.get<std::string>()});
  EXPECT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_EQ(probe.out, "h264,160,90,30\n");
}
