// `copy_starter` and `voice_preset` through tool-server lines of the real binary, on project
// folders where the agent or a teammate placed links, and with the server killed outright in the
// middle of writing a voice: nothing is written outside the project, and a voice is always whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

#include <functional>
#include <map>
#include <set>

#include "core/files.hpp"
#include "core/json.hpp"
#include "mcp/mcp_process.hpp"
#include "support/support.hpp"

using namespace morvane;
using test::McpProcess;
namespace fs = std::filesystem;

namespace {

// The message has to stay on one line, because send() adds the line feed that ends it.
// result_text() never looks at the id, so a test sends one call and reads its answer before the
// next.
std::string call_line(int id, const std::string& tool, const Json& arguments) {
  Json msg = {{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", tool}, {"arguments", arguments}}}};
  return json::compact(msg);
}

// The text of a tool result line, with "ERROR " in front when the result is an error.
std::string result_text(const std::optional<std::string>& line) {
  // read_line() gives nothing both on a time-out and when the output ended. Handing that back as
  // text makes the caller's starts_with() check fail instead of throwing here.
  if (!line) return "no answer";
  auto v = json::parse(*line);
  if (!v) return "not JSON: " + *line;
  const Json& r = (*v)["result"];
  std::string text = r["content"][0]["text"].get<std::string>();
  return r.value("isError", false) ? "ERROR " + text : text;
}

// root comes first because project and outside are built from its path. They are siblings under
// one root, so a hard link between them stays on one file system, which hard links need.
struct Folders {
  files::TempDir root{"morvane-kit-files-"};
  fs::path project = root.path() / "project";
  fs::path outside = root.path() / "outside";
  Folders() {
    fs::create_directories(project);
    fs::create_directories(outside);
  }
};

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  files::write_file_atomic(file, text);
}

// Lists direct entries only and throws when the folder is missing. A set compares equal whatever
// order the directory is read in.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Temporary files and the cache go beside the project, not in it, so they cannot show up in the
// watch on the project or in the listings of outside.
McpProcess::Options server_for(const Folders& f) {
  McpProcess::Options o;
  o.args = {"--dir", f.project.string(), "--preview", "http://127.0.0.1:9/p/x/"};
  o.env = {"TMPDIR=" + f.root.path().string(), "XDG_CACHE_HOME=" + (f.root.path() / "cache").string()};
  return o;
}

// place runs before the server starts; check runs on its answer, while it is still alive.
struct LinkCase {
  const char* name;
  std::function<void(Folders&)> place;
  std::string tool;
  Json arguments;
  std::function<void(Folders&, const std::string& answer)> check;
};

const LinkCase kLinkCases[] = {
    {"a morvane-kit link is replaced by a real folder, its target untouched",
     [](Folders& f) {
       // A write that followed the link as morvane-kit/deck.js would land on this very file.
       write(f.outside / "deck.js", "their deck\n");
       fs::create_directory_symlink(f.outside, f.project / "morvane-kit");
     },
     "copy_starter", {{"kind", "all"}},
     [](Folders& f, const std::string& answer) {
       EXPECT_TRUE(answer.starts_with("Copied morvane-kit/canvas.js, morvane-kit/frames.js")) << answer;
       EXPECT_EQ(files::read_file(f.outside / "deck.js"), "their deck\n");
       // The exact listing also catches added files: a copied canvas.js here would mean the link
       // was followed.
       EXPECT_EQ(names_in(f.outside), (std::set<std::string>{"deck.js"}));
       // symlink_status() looks at the entry itself; status() would follow the link and report the
       // target folder.
       EXPECT_FALSE(fs::is_symlink(fs::symlink_status(f.project / "morvane-kit")));
       EXPECT_EQ(names_in(f.project / "morvane-kit"),
                 (std::set<std::string>{"canvas.js", "deck.js", "frames.js", "image-slot.js"}));
     }},
    {"a kit script hard-linked to a file outside is replaced, not written through",
     [](Folders& f) {
       write(f.outside / "deck.js", "their deck\n");
       fs::create_directories(f.project / "morvane-kit");
       // Both names now share one inode, and no link shows in the path. Truncating and rewriting
       // the project's name would change the outside bytes too; putting a new file under that name
       // does not.
       fs::create_hard_link(f.outside / "deck.js", f.project / "morvane-kit" / "deck.js");
     },
     "copy_starter", {{"kind", "deck"}},
     [](Folders& f, const std::string& answer) {
       EXPECT_TRUE(answer.starts_with("Copied morvane-kit/deck.js.")) << answer;
       EXPECT_EQ(files::read_file(f.outside / "deck.js"), "their deck\n");
       EXPECT_NE(files::read_file(f.project / "morvane-kit" / "deck.js"), "their deck\n");
     }},
    {"a voice link is replaced by the preset's own folder, its target untouched",
     [](Folders& f) {
       write(f.outside / "voice.yaml", "name: Theirs\n");
       fs::create_directory_symlink(f.outside, f.project / "voice");
     },
     "voice_preset", {{"preset", "host"}, {"brand", "Harbour"}},
     [](Folders& f, const std::string& answer) {
       EXPECT_TRUE(answer.starts_with("Wrote ")) << answer;
       EXPECT_EQ(names_in(f.outside), (std::set<std::string>{"voice.yaml"}));
       EXPECT_EQ(files::read_file(f.outside / "voice.yaml"), "name: Theirs\n");
       EXPECT_FALSE(fs::is_symlink(fs::symlink_status(f.project / "voice")));
       EXPECT_TRUE(fs::is_regular_file(f.project / "voice" / "voice.yaml"));
     }},
};

TEST(KitFilesThroughToolLines, LinksInTheProjectAreNeverWrittenThrough) {
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    // Declared before the server, so it is destroyed after it: the child is killed before its
    // folders go.
    Folders f;
    c.place(f);
    McpProcess server(server_for(f));
    server.send(call_line(1, c.tool, c.arguments));
    c.check(f, result_text(server.read_line(std::chrono::seconds(60))));
  }
}

// Every file of the voice folder, relative to it, with its bytes.
std::map<std::string, std::string> voice_files(const fs::path& voice) {
  std::map<std::string, std::string> out;
  // A missing voice gives an empty map, which in the kill test equals neither voice and so fails
  // there.
  if (!fs::exists(voice)) return out;
  for (const auto& e : fs::recursive_directory_iterator(voice)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), voice).string()] = files::read_file(e.path()).value_or("");
  }
  return out;
}

// The voice a preset call writes into a fresh project.
std::map<std::string, std::string> preset_voice(const std::string& preset, const std::string& brand) {
  // A project of its own keeps this reference run away from the folder under test. Comparing the
  // result later relies on the same preset and brand giving the same bytes in any project.
  Folders f;
  McpProcess server(server_for(f));
  server.send(call_line(1, "voice_preset", {{"preset", preset}, {"brand", brand}}));
  EXPECT_TRUE(result_text(server.read_line(std::chrono::seconds(60))).starts_with("Wrote "));
  return voice_files(f.project / "voice");
}


// Kills the server at the first entry made in the project once the call is sent (the first step
// of writing the new voice), or at the first entry made inside that, and reads what is left.
TEST(KitFilesThroughToolLines, AVoicePresetKilledMidWriteLeavesTheOldVoiceOrTheNew) {
  const auto new_voice = preset_voice("host", "New");
  Folders f;
  {
    // The inner scope ends this server before the watch is set, so its writes cannot be taken for
    // the second call's.
    McpProcess first(server_for(f));
    first.send(call_line(1, "voice_preset", {{"preset", "steward"}, {"brand", "Old"}}));
    ASSERT_TRUE(result_text(first.read_line(std::chrono::seconds(60))).starts_with("Wrote "));
  }
  const auto old_voice = voice_files(f.project / "voice");
  ASSERT_GT(old_voice.size(), 10u);
  // If both voices were equal, a folder half replaced could still pass as whole.
  ASSERT_NE(old_voice, new_voice);

  // The second round starts from whatever the first left, old voice or new; the final check
  // accepts both.
  for (int deeper = 0; deeper < 2; ++deeper) {
    SCOPED_TRACE(deeper ? "killed at the first file written" : "killed at the first folder made");
    test::InotifyEvents in;
    // Set before the call is sent, since inotify reports only what happens afterwards. It covers
    // direct entries of the project, not those deeper down.
    ASSERT_GE(in.watch(f.project, IN_CREATE | IN_MOVED_TO), 0);
    McpProcess server(server_for(f));
    server.send(call_line(2, "voice_preset", {{"preset", "host"}, {"brand", "New"}}));
    auto made = in.next_name(std::chrono::seconds(60));
    ASSERT_TRUE(made.has_value());
    if (deeper) {
      // The server keeps running while this watch is added, so the first file may already exist;
      // IN_MODIFY then still catches a write to it. If the entry is already gone, the kill follows
      // at once.
      const int inside = in.watch(f.project / *made, IN_CREATE | IN_MODIFY);
      if (inside >= 0) in.next_name(std::chrono::seconds(60), inside);
    }
    // SIGKILL cannot be caught, so the server gets no chance to tidy up.
    server.signal(SIGKILL);
    // The folder is read only after the process is reaped, when it can write nothing more.
    server.wait();
    in.close();
    const auto left = voice_files(f.project / "voice");
    EXPECT_TRUE(left == old_voice || left == new_voice) << "the voice holds " << left.size() << " files";
  }
}

}  // namespace
