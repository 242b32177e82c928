// The page, edit, slot, tweak, comment and attachment commands of the real program through its web
// bridge, driven with curl: canvas edits land in the page byte for byte and are committed once,
// image slots, tweaks and comments round-trip, two clones of a shared project whose comments use
// the same id merge with real git and are renumbered, and a large folder with a FIFO is attached
// within the limits without hanging. The doors of the folder beside the pages (voice folder,
// comments, tweaks, uploads) are tried with links, FIFOs, oversized files and a kill mid-write.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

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
  std::ofstream((src / "launch.mp4").c_str()).close();
  fs::resize_file(src / "launch.mp4", 30u << 20);
  // What the limits left out is said, with the reason.
  EXPECT_EQ(ok("attach_folder", {{"id", project["id"]}, {"path", src.string()}}, 120),
            (Json{{"path", "uploads/Brand assets/"},
                  {"note", "1 file in Brand assets is larger than 25 MiB and was left out. 200 files in Brand "
                           "assets were left out: a folder brings at most 2,000 files."}}));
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

namespace {

// The doors of the project folder beside the pages: the voice folder, comments, tweaks and
// uploads, tried with what a teammate, another program or a crash may leave in the folder.
class FolderDoors : public PagesThroughTheBridge {
 protected:
  // A voice project with `files` files in voice/ (voice.yaml among them), answering its id.
  std::string make_voice(const std::string& name, int count) {
    Json voice = ok("create_project", {{"name", name}, {"kind", "voice"}});
    const fs::path folder = fs::path(voice["path"].get<std::string>()) / "voice";
    fs::create_directories(folder);
    files::write_file_atomic(folder / "voice.yaml", "name: " + name + "\n");
    for (int i = 1; i < count; ++i) {
      files::write_file_atomic(folder / (name + "-" + std::to_string(i) + ".md"), "example\n");
    }
    return voice["id"];
  }
};

// The names below a folder, relative to it, links not followed.
std::set<std::string> names_below(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.insert(it->path().lexically_relative(folder).string());
  }
  return out;
}

// "No voice" with a link standing where the voice folder goes: the outside folder is left as it
// was (its own marker too) and the project gets a voice folder of its own holding the marker.
TEST_F(FolderDoors, NoVoiceNeverWritesThroughALinkAtTheVoiceFolder) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string marker = "This project writes without a voice, even if its design system suggests one.\n";
  struct Case {
    const char* name;
    std::optional<std::string> outside_marker;  // a .none the outside folder holds already
  };
  for (const Case& c : {Case{"empty", std::nullopt}, Case{"marked", std::string("my own .none")}}) {
    SCOPED_TRACE(c.name);
    Json project = ok("create_project", {{"name", std::string("Voiceless ") + c.name}});
    const fs::path folder = project["path"].get<std::string>();
    const fs::path outside = run.home.path() / (std::string("outside-") + c.name);
    fs::create_directories(outside);
    if (c.outside_marker) files::write_file_atomic(outside / ".none", *c.outside_marker);
    fs::create_directory_symlink(outside, folder / "voice");

    ok("set_voice", {{"id", project["id"]}, {"voiceId", "none"}});
    EXPECT_EQ(files::read_file(outside / ".none"), c.outside_marker);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder / "voice")));
    EXPECT_EQ(files::read_file(folder / "voice" / ".none"), marker);

    // Clearing the choice with the link put back takes nothing out of the outside folder.
    fs::remove_all(folder / "voice");
    fs::create_directory_symlink(outside, folder / "voice");
    ok("set_voice", {{"id", project["id"]}});
    EXPECT_EQ(files::read_file(outside / ".none"), c.outside_marker);
    EXPECT_TRUE(fs::is_directory(outside));
  }
}

// Choosing a voice for a project that writes without one, killed outright in the middle of the
// copy: after the restart the voice folder holds the marker alone or the whole voice, never a
// part of it, and choosing a small voice next gives exactly the small voice, in folder and commit.
TEST_F(FolderDoors, AVoiceChosenFromNoVoiceIsNeverHalfCopiedNorMixed) {
  ASSERT_NO_FATAL_FAILURE(start());
  Json project = ok("create_project", {{"name", "Leaflet"}});
  const std::string id = project["id"];
  const fs::path folder = project["path"].get<std::string>();
  const std::string big = make_voice("Big Voice", 401);
  const std::string small = make_voice("Small Voice", 3);
  ok("set_voice", {{"id", id}, {"voiceId", "none"}});
  ASSERT_TRUE(fs::exists(folder / "voice" / ".none"));

  // The copy is cut off once it has begun: at the first entry made beside the voice folder, or
  // the fortieth made inside it.
  int in = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(in, 0);
  const int beside = ::inotify_add_watch(in, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  const int inside = ::inotify_add_watch(in, (folder / "voice").c_str(), IN_CREATE | IN_MOVED_TO);
  ASSERT_GE(beside, 0);
  ASSERT_GE(inside, 0);
  // Answered or cut off by the kill: only what the folder holds afterwards counts.
  const std::string body = json::compact(Json{{"id", id}, {"voiceId", big}});
  const std::string url = "http://127.0.0.1:" + std::to_string(run.port) + "/__morvane/call/set_voice";
  std::thread choose([&] {
    test::run_program({"curl", "-sS", "-m", "120", "-X", "POST", "-H", "x-morvane-token: " + kToken, "-H",
                       "Content-Type: application/json", "--data-binary", body, url});
  });
  int made_inside = 0;
  bool killed = false;
  while (!killed) {
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, 120000) != 1) break;
    alignas(inotify_event) char buf[8192];
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n && !killed;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->wd == beside || (ev->wd == inside && ++made_inside >= 40)) {
        ::kill(run.proc->pid(), SIGKILL);
        killed = true;
      }
    }
  }
  ::close(in);
  choose.join();
  ASSERT_TRUE(killed) << "the copy was never seen under way";
  ASSERT_TRUE(run.proc->wait_exit(std::chrono::seconds(30)).has_value());

  std::set<std::string> whole_big = {"voice.yaml"};
  for (int i = 1; i < 401; ++i) whole_big.insert("Big Voice-" + std::to_string(i) + ".md");
  const std::set<std::string> after_kill = names_below(folder / "voice");
  EXPECT_TRUE(after_kill == std::set<std::string>{".none"} || after_kill == whole_big)
      << after_kill.size() << " entries in the voice folder after the kill";

  ASSERT_NO_FATAL_FAILURE(start());
  ok("set_voice", {{"id", id}, {"voiceId", small}});
  const std::set<std::string> whole_small = {"voice.yaml", "Small Voice-1.md", "Small Voice-2.md"};
  EXPECT_EQ(names_below(folder / "voice"), whole_small);
  EXPECT_EQ(run_git(folder, {"log", "-1", "--format=%s"}), "Use voice Small Voice");
  std::set<std::string> committed;
  std::istringstream listing(run_git(folder, {"ls-tree", "-r", "--name-only", "HEAD", "--", "voice"}));
  for (std::string line; std::getline(listing, line);) committed.insert(line);
  EXPECT_EQ(committed,
            (std::set<std::string>{"voice/voice.yaml", "voice/Small Voice-1.md", "voice/Small Voice-2.md"}));
}


// An unshared project's comments are one file its reader holds to 8 MiB: the add that would make
// it larger is refused with a clear text, and every comment command keeps working.
TEST_F(FolderDoors, CommentsNeverGrowPastWhatTheirReaderTakes) {
  ASSERT_NO_FATAL_FAILURE(start());
  Json project = ok("create_project", {{"name", "Talkative"}});
  const std::string note(1800 * 1024, 'n');
  int added = 0;
  Answer refused;
  for (int i = 0; i < 6 && refused.status == 0; ++i) {
    // Too large for curl's command line: sent with the test's own HTTP client.
    const Json args = {{"id", project["id"]}, {"comment", {{"note", note}, {"page", nullptr}}}};
    test::HttpAnswer sent = run.call("add_comment", json::compact(args),
                                     {"x-morvane-token: " + kToken, "content-type: application/json"});
    Answer a{sent.status, sent.body};
    if (a.status == 200) {
      ++added;
    } else {
      refused = a;
    }
  }
  EXPECT_EQ(added, 4);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            "the comments would be larger than 8 MiB, more than a project can keep; shorten the note or "
            "delete comments first");
  Json list = ok("list_comments", {{"id", project["id"]}});
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3]["id"], 4);
  EXPECT_EQ(ok("delete_comment", {{"id", project["id"]}, {"commentId", 4}}), Json());
  EXPECT_EQ(ok("list_comments", {{"id", project["id"]}}).size(), 3u);
}

// A shared project's comments with one odd file among them (a link, a FIFO, a file over the
// bound): that file is passed over and left as it is, the others are listed, and adding works.
// A .morvane link out of the project is refused before anything is made through it.
TEST_F(FolderDoors, OneOddTeammateFileNeverTakesTheOtherCommentsAway) {
  const fs::path clone = run.home.path() / "team-site";
  fs::create_directories(clone / ".morvane" / "comments");
  run_git(clone, {"init", "-q", "-b", "main"});
  run_git(clone, {"config", "user.name", "ada"});
  const fs::path outside = run.home.path() / "outside";
  fs::create_directories(outside);
  files::write_file_atomic(outside / "secret.json", "{\"note\": \"not a comment of the project\"}");
  projects::Project shared;
  shared.id = "shared-site";
  shared.name = "Site";
  shared.path = clone;
  shared.shared = "team/site";
  shared.created_at = shared.updated_at = 1765000000;
  projects::Project linked = shared;
  linked.id = "shared-linked";
  linked.path = run.home.path() / "linked-site";
  fs::create_directories(linked.path);
  fs::create_directory_symlink(outside, linked.path / ".morvane");
  fs::create_directories(run.data_dir());
  files::write_file_atomic(run.data_dir() / "projects.json", projects::projects_to_json_text({shared, linked}));
  ASSERT_NO_FATAL_FAILURE(start());

  const fs::path comments = clone / ".morvane" / "comments";
  files::write_file_atomic(comments / "100-bob-1.json", R"({"note": "Bigger logo", "id": 1, "time": 100, "author": "bob"})");
  struct Odd {
    const char* name;
    std::function<void(const fs::path&)> place;
  };
  const std::vector<Odd> odd_files = {
      {"a link", [&](const fs::path& p) { fs::create_symlink(outside / "secret.json", p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a file over the bound",
       [](const fs::path& p) { files::write_file_atomic(p, "{\"note\": \"" + std::string(9 << 20, 'x') + "\"}"); }},
  };
  for (const Odd& odd : odd_files) {
    SCOPED_TRACE(odd.name);
    const fs::path file = comments / "200-carl-2.json";
    odd.place(file);
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    Json list = ok("list_comments", {{"id", "shared-site"}});
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["note"], "Bigger logo");
    Json added = ok("add_comment", {{"id", "shared-site"}, {"comment", {{"note", "Fine"}}}});
    EXPECT_EQ(added["id"], 2);
    EXPECT_EQ(ok("list_comments", {{"id", "shared-site"}}).size(), 2u);
    EXPECT_EQ(ok("delete_comment", {{"id", "shared-site"}, {"commentId", 2}}), Json());
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    fs::remove(file);
  }
  EXPECT_EQ(files::read_file(outside / "secret.json"), R"({"note": "not a comment of the project"})");

  Answer out = call("add_comment", {{"id", "shared-linked"}, {"comment", {{"note", "Hi"}}}});
  EXPECT_EQ(out.status, 400);
  EXPECT_EQ(out.body, "couldn't read the comments: " + (linked.path / ".morvane" / "comments").string() +
                          " leads out of the project");
  EXPECT_EQ(names_below(outside), std::set<std::string>{"secret.json"});
}

// tweaks.json is read within the bounds every JSON reader keeps, and only the expected document
// (an object with a tweaks list) is ever written back.
TEST_F(FolderDoors, TweaksNeverRewriteADocumentThatIsNoTweaksObject) {
  ASSERT_NO_FATAL_FAILURE(start());
  Json project = ok("create_project", {{"name", "Tokens"}});
  const fs::path folder = project["path"].get<std::string>();
  struct Case {
    const char* name;
    std::string document;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"deeply nested", std::string(2000, '[') + std::string(2000, ']'), 400,
       "tweaks.json isn't valid JSON: it nests deeper than 512 levels"},
      {"a list", "[1,2,3]", 200, "null"},
      {"no tweaks list", R"({"tweaks":{"--a":1},"other":[1]})", 200, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files::write_file_atomic(folder / "tweaks.json", c.document);
    Answer a = call("save_tweaks", {{"id", project["id"]}, {"values", {{"--a", 2}}}});
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_TRUE(files::read_file(folder / "tweaks.json") == c.document) << "tweaks.json was rewritten";
  }
  // The expected document is still rewritten in its pretty form.
  files::write_file_atomic(folder / "tweaks.json", R"({"tweaks":[{"var":"--a","value":1}]})");
  EXPECT_EQ(ok("save_tweaks", {{"id", project["id"]}, {"values", {{"--a", 2}}}}), Json());
  EXPECT_EQ(files::read_file(folder / "tweaks.json"),
            "{\n  \"tweaks\": [\n    {\n      \"var\": \"--a\",\n      \"value\": 2\n    }\n  ]\n}\n");
}


// Uploads named with a ".git" part (the interface sends a picked folder's files with their paths)
// are saved without it, so git never takes uploads/ for a repository of its own: the program's
// count of changes and real git's agree, and the next commit holds every upload. Each upload
// appears under its name whole, by a rename, never as an empty file first.
TEST_F(FolderDoors, UploadsNeverHideFromTheHistoryNorAppearHalfMade) {
  ASSERT_NO_FATAL_FAILURE(start());
  Json project = ok("create_project", {{"name", "Uploads"}});
  const fs::path folder = project["path"].get<std::string>();
  fs::create_directories(folder / "uploads");
  int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, (folder / "uploads").c_str(), IN_CREATE | IN_MOVED_TO), 0);
  const struct {
    const char* name;
    const char* saved;
  } uploads[] = {
      {".git/HEAD", "uploads/HEAD"},
      {".git/config", "uploads/config"},
      {"logo.png", "uploads/logo.png"},
      {"brand/photo.jpg", "uploads/brand/photo.jpg"},
  };
  for (const auto& u : uploads) {
    EXPECT_EQ(ok("attach_upload", {{"id", project["id"]}, {"name", u.name}, {"data", text::base64_encode("bytes")}}),
              u.saved);
  }
  std::vector<std::string> created_under_final_name;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      const std::string name = ev->len ? ev->name : "";
      if ((ev->mask & IN_CREATE) && !(ev->mask & IN_ISDIR) && (name == "HEAD" || name == "config" || name == "logo.png")) {
        created_under_final_name.push_back(name);
      }
    }
  }
  ::close(in);
  EXPECT_EQ(created_under_final_name, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(folder / "uploads" / ".git"));

  std::istringstream status(run_git(folder, {"status", "--porcelain", "-uall"}));
  std::size_t git_counts = 0;
  for (std::string line; std::getline(status, line);) ++git_counts;
  EXPECT_EQ(git_counts, 4u);
  EXPECT_EQ(ok("git_info", {{"id", project["id"]}})["changed"], 4);
  // The next commit (a new page's) holds every upload.
  EXPECT_EQ(ok("new_page", {{"id", project["id"]}, {"name", "About"}}), "about.html");
  EXPECT_EQ(run_git(folder, {"ls-tree", "-r", "--name-only", "HEAD", "--", "uploads"}),
            "uploads/HEAD\nuploads/brand/photo.jpg\nuploads/config\nuploads/logo.png");
}

}  // namespace
