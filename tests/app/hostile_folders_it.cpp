// The hostile-folder matrix: every door through which the program writes or reads in a folder the
// user owns (a project, an opened folder, a code folder, the Downloads folder) has a row in kDoors
// below, and each row runs through the real door (a command to the real program's web bridge, a
// tool call to a real `morvane --mcp`) against every layout of kLayouts it can meet: a link at the
// target (to a folder outside, a file outside, /dev/zero), a hard link to a file outside, a FIFO
// at the target, a file over the reader's bound, names that look like the program's temporary
// names, a file saved under the final name while the write runs, and kill -9 in the middle (looked
// at after a restart). Each case asserts that nothing outside the target changed, that nothing of
// the user's is lost, and that the call answered within seconds.
//
// EVERY WRITER AND READER OF USERS' FOLDERS HAS A ROW HERE: a door added without one is the gap
// the next look finds. A row says which layouts don't apply to it and why.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "account/credentials.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/user_folder.hpp"
#include "mcp/mcp_process.hpp"
#include "render/zip_writer.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/git_host.hpp"
#include "support/http_client.hpp"
#include "support/keyring_lock.hpp"
#include "support/program_run.hpp"
#include "support/page_pictures.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kHostileToken = "hostile-token-0123456789";
// The most a call may take before it counts as hanging (a FIFO opened for writing, a device read).
constexpr auto kAnswersWithin = 20s;

// What a user holds beside a target, which no call may take: names like the program's temporary
// names (of this version and the earlier one), and a plain file.
const std::map<std::string, std::string> kUsersOwnFiles = {
    {".draft.md.tmp-abc123", "the user's draft"},
    {".notes.morvane-tmp-Zz9999", "the user's notes"},
    {"keep.txt", "the user's file"},
};

enum class Layout {
  link_to_folder_outside,
  link_to_file_outside,
  link_to_dev_zero,
  hard_link_to_file_outside,
  fifo_at_target,
  file_over_bound,
  look_alike_names,
  saved_meanwhile,
  killed_midway,
};

const std::pair<Layout, const char*> kLayouts[] = {
    {Layout::link_to_folder_outside, "a link at the target to a folder outside"},
    {Layout::link_to_file_outside, "a link at the target to a file outside"},
    {Layout::link_to_dev_zero, "a link at the target to /dev/zero"},
    {Layout::hard_link_to_file_outside, "a hard link at the target to a file outside"},
    {Layout::fifo_at_target, "a FIFO at the target"},
    {Layout::file_over_bound, "a file over the reader's bound at the target"},
    {Layout::look_alike_names, "names like the program's temporary names beside the target"},
    {Layout::saved_meanwhile, "a file saved under the final name while the write runs"},
    {Layout::killed_midway, "kill -9 in the middle, looked at after a restart"},
};

// Waits until `done` holds, looking again as the state may have changed; false after `limit`.
bool hostile_eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Every entry below `root` (links not followed) with its kind and, for files, its bytes.
std::map<std::string, std::string> hostile_snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code sec;
    const auto st = it->symlink_status(sec);
    if (sec) continue;  // gone while looked at
    std::string what = fs::is_symlink(st) ? "link" : fs::is_directory(st) ? "folder" : fs::is_fifo(st) ? "fifo" : "file";
    if (what == "file") what += ":" + files::read_file(it->path()).value_or("<unreadable>");
    out[it->path().lexically_relative(root).string()] = what;
  }
  return out;
}

// The program's marked temporary names anywhere below `root`, the user's look-alike left out.
std::vector<std::string> hostile_temporaries_below(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path().filename() == ".git") it.disable_recursion_pending();
    if ((files::is_temporary_name(name) || name.starts_with(".morvane-partial-")) && !kUsersOwnFiles.count(name)) {
      out.push_back(it->path().lexically_relative(root).string());
    }
  }
  return out;
}

struct HostileAnswer {
  int status = 0;
  std::string body;
  std::chrono::milliseconds took{0};
  Json json() const { return json::parse(body).value_or(Json("<not json>")); }
};

// Where a door writes: the folder that holds the target, and the target's name in it.
struct HostileTarget {
  fs::path folder;
  std::string name;
  // The program's own data folder: there the names of its earlier versions' temporaries are its
  // own, and a start removes them (only there).
  bool data_folder = false;
  fs::path path() const { return folder / name; }
};

// The real program, a folder outside every target, and a tool server on demand.
struct HostileWorld {
  test::ProgramRun run;
  fs::path outside;
  fs::path downloads;
  std::map<std::string, std::string> outside_before;
  // Calls started without waiting for their answers (they end with the program's end or kill).
  std::vector<std::thread> pending;
  // What every start of the program adds to its environment (a row's outside services).
  std::vector<std::string> env;
  // A loopback git host a row serves its team's repository from.
  std::unique_ptr<test::LoopbackGitHost> git_host;
  // The outside services' loopback fakes, for a row that hands a project to one.
  std::unique_ptr<test::FakeServices> services;
  // The keys a row stored in the test keyring, removed again at the end.
  std::vector<std::string> stored_keys;

  ~HostileWorld() {
    stop_hard();
    for (auto& t : pending) t.join();
    for (const auto& key : stored_keys) core::block_on(account::delete_secret(key));
  }

  HostileWorld() {
    outside = run.home.path() / "outside";
    downloads = run.home.path() / "Downloads";
    fs::create_directories(outside / "folder");
    fs::create_directories(downloads);
    files::write_file_atomic(outside / "secret.txt", "outside bytes");
    files::write_file_atomic(outside / "folder" / "DESIGN.md", "# not the program's\n");
    outside_before = hostile_snapshot(outside);
    // The agent program is the scripted fake, run with the variables a row puts in agent_env()
    // (read at each run of it, so a row chooses them without a restart). The program looks the
    // agent program up once, at its start.
    const fs::path bin = run.home.path() / ".local" / "bin";
    fs::create_directories(bin);
    files::write_file_atomic(bin / "claude",
                             "#!/usr/bin/env bash\n[[ -f '" + agent_env().string() + "' ]] && . '" + agent_env().string() +
                                 "'\nexec '" + (fs::path(MORVANE_SOURCE_DIR) / "tests/fakes/fake_claude.sh").string() +
                                 "' \"$@\"\n");
    fs::permissions(bin / "claude", fs::perms::owner_all);
  }

  // The file of `export NAME=value` lines the fake agent program reads at each run.
  fs::path agent_env() const { return run.home.path() / "fake-agent.env"; }

  void start() {
    std::vector<std::string> all = {"GIT_CONFIG_NOSYSTEM=1", "MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kHostileToken};
    all.insert(all.end(), env.begin(), env.end());
    run.start(all, true);
  }
  void stop_hard() {
    if (!run.proc) return;
    ::kill(run.proc->pid(), SIGCONT);
    ::kill(run.proc->pid(), SIGKILL);
    run.proc->wait_exit(10s);
  }
  int program_pid() const { return run.proc->pid(); }

  HostileAnswer call(const std::string& cmd, const Json& args) { return call_at(run.port, cmd, args); }
  // The same to the program listening on `port` (for a call on a thread of its own while the
  // program may be restarted).
  // No answer (the program was killed, or it hung past the limit) is status 0.
  static HostileAnswer call_at(std::uint16_t port, const std::string& cmd, const Json& args) {
    const auto began = std::chrono::steady_clock::now();
    HostileAnswer out;
    try {
      auto a = test::http_exchange(
          port,
          test::http_request("POST", "/__morvane/call/" + cmd, port,
                             {"x-morvane-token: " + kHostileToken, "Content-Type: application/json"}, json::compact(args)),
          std::chrono::duration_cast<std::chrono::milliseconds>(kAnswersWithin + 10s));
      out.status = a.status;
      out.body = a.body;
    } catch (const std::exception& e) {
      out.body = e.what();
    }
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    return out;
  }
  Json ok(const std::string& cmd, const Json& args) {
    HostileAnswer a = call(cmd, args);
    EXPECT_EQ(a.status, 200) << cmd << ": " << a.body;
    return a.json();
  }

  // A tool server for `dir` that keeps its records in the program's data folder.
  std::unique_ptr<test::McpProcess> tool_server(const fs::path& dir) {
    auto p = std::make_unique<test::McpProcess>(test::McpProcess::Options{
        .args = {"--dir", dir.string()},
        .env = {"HOME=" + run.home.path().string(), "XDG_DATA_HOME=" + (run.home.path() / "data").string(),
                "TMPDIR=" + run.home.path().string()}});
    p->send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    auto line = p->read_line();
    EXPECT_TRUE(line && line->find("serverInfo") != std::string::npos) << line.value_or("");
    return p;
  }
  static void send_tool_call(test::McpProcess& p, const std::string& tool, const Json& args) {
    p.send(json::compact(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                              {"params", {{"name", tool}, {"arguments", args}}}}));
  }
  HostileAnswer tool(const fs::path& dir, const std::string& tool_name, const Json& args) {
    auto p = tool_server(dir);
    const auto began = std::chrono::steady_clock::now();
    send_tool_call(*p, tool_name, args);
    auto line = p->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(kAnswersWithin + 10s));
    HostileAnswer a;
    a.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    a.body = line.value_or("");
    const Json reply = json::parse(a.body).value_or(Json::object());
    a.status = reply.contains("result") && !reply["result"].value("isError", false) ? 200 : 400;
    p->close_stdin();
    p->wait(10s);
    return a;
  }
};

// How a door is driven: the call itself, and for kill -9 the process that makes the write and
// the call started without waiting for its answer.
enum class Process { program, tool_server };

struct Door {
  const char* name;
  // Makes what the door needs through the program; answers the target.
  std::function<HostileTarget(HostileWorld&)> prepare;
  // The call through the real door; for an export, answers once the file has its name.
  std::function<HostileAnswer(HostileWorld&, const HostileTarget&)> call;
  Process process;
  // For kill -9: starts the call and answers the process to stop (the program, or a tool server
  // kept alive in `server`), without waiting for the answer.
  std::function<int(HostileWorld&, const HostileTarget&, std::unique_ptr<test::McpProcess>& server)> start;
  // Layouts that can't reach the door, each with the reason in the row's comment.
  std::set<Layout> not_met;
  // For Downloads: the name of the file a second export of the same thing would take.
  std::function<std::string(const HostileTarget&)> next_name;
  // For kill -9: what the door must answer and leave once the program was restarted (a retry).
  std::function<void(HostileWorld&, const HostileTarget&)> after_restart = nullptr;
  // For kill -9: which of the door's temporaries the kill waits for (any, when unset).
  std::function<bool(const std::string& temporary)> kill_at = nullptr;
  // For kill -9, in place of kill_at: the name, the program's temporary or not, whose appearance
  // the kill waits for (a door whose old form wrote its files in place made no temporary).
  std::function<bool(const std::string& name)> kill_on = nullptr;
  // For a file saved meanwhile, in place of the export's case: the whole case, for a door that
  // takes no free name.
  std::function<void(HostileWorld&, const HostileTarget&)> saved_meanwhile = nullptr;
};

// A project of `kind` named `name` through the bridge; its folder.
std::pair<std::string, fs::path> hostile_project(HostileWorld& w, const std::string& name, const std::string& kind) {
  Json p = w.ok("create_project", {{"name", name}, {"kind", kind}});
  return {p.value("id", ""), fs::path(p.value("path", ""))};
}

// A design system with enough files that building its kit takes a moment.
std::pair<std::string, fs::path> hostile_system(HostileWorld& w, const std::string& name) {
  auto [id, folder] = hostile_project(w, name, "system");
  files::write_file_atomic(folder / "DESIGN.md", "# " + name + "\n");
  files::write_file_atomic(folder / "tokens.css", ":root { --ink: #111; }\n");
  fs::create_directories(folder / "components");
  for (int i = 0; i < 400; ++i) {
    files::write_file_atomic(folder / "components" / ("c" + std::to_string(i) + ".css"),
                             ".c" + std::to_string(i) + " {}\n" + std::string(20000, ' '));
  }
  return {id, folder};
}

// Waits for the export's file (the target's name or a later one of its series) to appear whole.
HostileAnswer hostile_wait_download(HostileWorld& w, const std::function<HostileAnswer()>& start,
                                    const std::set<std::string>& before) {
  HostileAnswer a = start();
  if (a.status != 200) return a;
  const auto began = std::chrono::steady_clock::now();
  std::string made;
  // Done once a new name stands and no hidden file of the export is left.
  hostile_eventually([&] {
    std::string found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(w.downloads, ec)) {
      const std::string n = e.path().filename().string();
      if (n.starts_with(".morvane-partial-")) return false;
      if (!before.count(n) && !n.starts_with(".")) found = n;
    }
    made = found;
    return !made.empty();
  }, kAnswersWithin);
  a.took += std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  if (made.empty()) a.status = 0;
  a.body = made;
  return a;
}

std::set<std::string> hostile_names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// The first rows: the kit, voices and starters, exports into Downloads, uploads.
std::vector<Door> kit_and_download_doors() {
  std::vector<Door> doors = {
      // The project's ZIP through the export job into the Downloads folder. A reader's bound
      // doesn't apply (it writes).
      {"export (zip) into Downloads",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Race", "design");
         files::write_file_atomic(folder / "index.html", "<h1>Race</h1>");
         files::write_file_atomic(folder / "big.bin", std::string(40 << 20, 'r'));
         return HostileTarget{w.downloads, "Race.zip"};
       },
       [](HostileWorld& w, const HostileTarget&) {
         const auto id = w.ok("list_projects", Json::object());
         std::string project;
         for (const auto& p : id) if (p.value("name", "") == "Race") project = p.value("id", "");
         const auto before = hostile_names_in(w.downloads);
         return hostile_wait_download(w, [&] { return w.call("export", {{"id", project}, {"format", "zip"}}); }, before);
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget&, std::unique_ptr<test::McpProcess>&) {
         std::string project;
         for (const auto& p : w.ok("list_projects", Json::object())) if (p.value("name", "") == "Race") project = p.value("id", "");
         w.call("export", {{"id", project}, {"format", "zip"}});
         return w.program_pid();
       },
       {Layout::file_over_bound},
       [](const HostileTarget&) { return std::string("Race 2.zip"); }},
      // A design system's kit archive into the Downloads folder.
      {"export_kit into Downloads",
       [](HostileWorld& w) {
         hostile_system(w, "Race");
         return HostileTarget{w.downloads, "Race design system.zip"};
       },
       [](HostileWorld& w, const HostileTarget&) {
         std::string project;
         for (const auto& p : w.ok("list_projects", Json::object())) if (p.value("name", "") == "Race") project = p.value("id", "");
         const auto before = hostile_names_in(w.downloads);
         HostileAnswer answer;
         return hostile_wait_download(w, [&] { return answer = w.call("export_kit", {{"id", project}}); }, before);
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget&, std::unique_ptr<test::McpProcess>&) {
         std::string project;
         for (const auto& p : w.ok("list_projects", Json::object())) if (p.value("name", "") == "Race") project = p.value("id", "");
         w.pending.emplace_back([project, port = w.run.port] { HostileWorld::call_at(port, "export_kit", {{"id", project}}); });
         return w.program_pid();
       },
       {Layout::file_over_bound},
       [](const HostileTarget&) { return std::string("Race design system 2.zip"); }},
      // A design system's kit installed into the user's code folder (design-system/, swapped in
      // whole). No file is saved under a folder's name by the user while it runs.
      {"install_kit into a code folder",
       [](HostileWorld& w) {
         hostile_system(w, "Brand");
         const fs::path code = w.run.home.path() / "code";
         fs::create_directories(code);
         return HostileTarget{code, "design-system"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         std::string project;
         for (const auto& p : w.ok("list_projects", Json::object())) if (p.value("name", "") == "Brand") project = p.value("id", "");
         return w.call("install_kit", {{"id", project}, {"folder", t.folder.string()}});
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget& t, std::unique_ptr<test::McpProcess>&) {
         std::string project;
         for (const auto& p : w.ok("list_projects", Json::object())) if (p.value("name", "") == "Brand") project = p.value("id", "");
         const std::string folder = t.folder.string();
         w.pending.emplace_back([project, folder, port = w.run.port] {
           HostileWorld::call_at(port, "install_kit", {{"id", project}, {"folder", folder}});
         });
         return w.program_pid();
       },
       {Layout::file_over_bound, Layout::saved_meanwhile},
       nullptr},
      // The agent's voice preset: voice/ replaced as a whole through the tool server.
      {"voice_preset through the tool server",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Cafe", "design");
         return HostileTarget{folder, "voice"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         return w.tool(t.folder, "voice_preset", {{"preset", "host"}, {"brand", "Cafe"}});
       },
       Process::tool_server,
       [](HostileWorld& w, const HostileTarget& t, std::unique_ptr<test::McpProcess>& server) {
         server = w.tool_server(t.folder);
         HostileWorld::send_tool_call(*server, "voice_preset", {{"preset", "host"}, {"brand", "Cafe"}});
         return server->pid();
       },
       {Layout::file_over_bound, Layout::saved_meanwhile},
       nullptr},
      // The starter kit's scripts through the tool server (morvane-kit/canvas.js among them).
      {"copy_starter through the tool server",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Deck", "design");
         fs::create_directories(folder / "morvane-kit");
         return HostileTarget{folder / "morvane-kit", "canvas.js"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         return w.tool(t.folder.parent_path(), "copy_starter", {{"kind", "all"}});
       },
       Process::tool_server,
       [](HostileWorld& w, const HostileTarget& t, std::unique_ptr<test::McpProcess>& server) {
         server = w.tool_server(t.folder.parent_path());
         HostileWorld::send_tool_call(*server, "copy_starter", {{"kind", "all"}});
         return server->pid();
       },
       {Layout::file_over_bound, Layout::saved_meanwhile},
       nullptr},
      // Choosing a voice: the project's voice/ built beside and swapped in whole, with a copy of
      // a voice of 400 files. It writes (no reader's bound), and no user saves a folder under
      // voice/'s name while it runs.
      {"set_voice into the project's voice folder",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Cafe", "design");
         auto [voice_id, voice] = hostile_project(w, "Big Voice", "voice");
         fs::create_directories(voice / "voice");
         files::write_file_atomic(voice / "voice" / "voice.yaml", "name: Big Voice\n");
         for (int i = 0; i < 400; ++i) {
           files::write_file_atomic(voice / "voice" / ("example-" + std::to_string(i) + ".md"), "example\n");
         }
         return HostileTarget{folder, "voice"};
       },
       [](HostileWorld& w, const HostileTarget&) {
         std::string project, voice;
         for (const auto& p : w.ok("list_projects", Json::object())) {
           if (p.value("name", "") == "Cafe") project = p.value("id", "");
           if (p.value("name", "") == "Big Voice") voice = p.value("id", "");
         }
         return w.call("set_voice", {{"id", project}, {"voiceId", voice}});
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget&, std::unique_ptr<test::McpProcess>&) {
         std::string project, voice;
         for (const auto& p : w.ok("list_projects", Json::object())) {
           if (p.value("name", "") == "Cafe") project = p.value("id", "");
           if (p.value("name", "") == "Big Voice") voice = p.value("id", "");
         }
         w.pending.emplace_back([project, voice, port = w.run.port] {
           HostileWorld::call_at(port, "set_voice", {{"id", project}, {"voiceId", voice}});
         });
         return w.program_pid();
       },
       {Layout::file_over_bound, Layout::saved_meanwhile},
       nullptr},
      // An upload saved into uploads/: written whole under a temporary name, then given the
      // first free name with a rename that never replaces what stands there. It writes (no
      // reader's bound); a name saved meanwhile is the rename's own case, met in every layout
      // that puts something at the name.
      {"attach_upload into uploads",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Shop", "design");
         fs::create_directories(folder / "uploads");
         return HostileTarget{folder / "uploads", "logo.png"};
       },
       [](HostileWorld& w, const HostileTarget&) {
         std::string project;
         for (const auto& p : w.ok("list_projects", Json::object())) if (p.value("name", "") == "Shop") project = p.value("id", "");
         return w.call("attach_upload", {{"id", project}, {"name", "logo.png"}, {"data", text::base64_encode("png")}});
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget&, std::unique_ptr<test::McpProcess>&) {
         std::string project;
         for (const auto& p : w.ok("list_projects", Json::object())) if (p.value("name", "") == "Shop") project = p.value("id", "");
         // As large as a call may carry (2 MiB once in Base64), so the write takes a moment.
         const std::string data = text::base64_encode(std::string(1400 << 10, 'p'));
         w.pending.emplace_back([project, data, port = w.run.port] {
           HostileWorld::call_at(port, "attach_upload", {{"id", project}, {"name", "logo.png"}, {"data", data}});
         });
         return w.program_pid();
       },
       {Layout::file_over_bound, Layout::saved_meanwhile},
       nullptr},
  };
  return doors;
}

// The rows are kept in groups by the kind of folder they write or read; hostile_doors() below is
// the one table made of all of them.

// The id of the project named `name`.
std::string hostile_project_id(HostileWorld& w, const std::string& name) {
  for (const auto& p : w.ok("list_projects", Json::object())) {
    if (p.value("name", "") == name) return p.value("id", "");
  }
  return {};
}

// A folder of `count` files of `bytes` each under `folder` (made), written without a sync each.
void hostile_fill(const fs::path& folder, int count, std::size_t bytes) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    std::ofstream(folder / ("f" + std::to_string(i) + ".css")) << std::string(bytes, 'c');
  }
}

// The worst of several answers: none when one had none, else the first failure; the times add.
HostileAnswer hostile_worst(const std::vector<HostileAnswer>& answers) {
  HostileAnswer out;
  out.status = 200;
  for (const auto& a : answers) {
    out.took += a.took;
    if (a.status == 0 || (a.status != 200 && out.status == 200)) {
      out.status = a.status;
      out.body = a.body;
    }
  }
  return out;
}

// What a design project holds: pages and edits, tweaks, the design system and guides, attached
// folders and uploads beyond the one above.
std::vector<Door> project_content_doors() {
  return {
      // The page commands on a page in a sub-folder, read and written beneath the project's
      // handle. The folder's place takes the layouts; a page like the one asked for waits in the
      // outside folder. Not met: /dev/zero and a hard link at a folder's place are refused as
      // the link to a file is (no folder there); the bound is a page's, at no folder's place; the
      // commands make no new name (saved meanwhile) and their page write is the room's write,
      // whose kill attach_upload's row covers. A folder swapped for a link while the command
      // runs is the test below the rows.
      {"page commands in a sub-folder",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Site", "design");
         files::write_file_atomic(w.outside / "folder" / "a.html", "<p>outside</p><img data-slot src=\"x.png\">");
         files::write_file_atomic(w.outside / "folder" / "a.v2.html", "<p>outside variant</p>");
         w.outside_before = hostile_snapshot(w.outside);
         return HostileTarget{folder, "decks"};
       },
       [](HostileWorld& w, const HostileTarget&) {
         const std::string id = hostile_project_id(w, "Site");
         return hostile_worst({
             w.call("save_edits", {{"id", id}, {"page", "decks/a.html"},
                                   {"edits", Json::array({{{"selector", "p"}, {"styles", {{"color", "red"}}}}})}}),
             w.call("set_image_slot", {{"id", id}, {"page", "decks/a.html"}, {"index", 0}, {"image", "assets/y.png"}}),
             w.call("keep_variant", {{"id", id}, {"page", "decks/a.v2.html"}}),
             w.call("delete_page", {{"id", id}, {"page", "decks/a.html"}}),
         });
       },
       Process::program,
       nullptr,
       {Layout::link_to_dev_zero, Layout::hard_link_to_file_outside, Layout::file_over_bound,
        Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // A new page under the first free name. Not met: the name's bound (it writes); a name taken
      // meanwhile is the rename's own case (never replacing), met by every layout that puts
      // something at the name, and a link to a file, /dev/zero or a hard link take the name as
      // the folder link does; the page is a few hundred bytes, so its temporary lives too briefly
      // for a kill, and it is the write of attach_upload's kill row.
      {"new_page into the project",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Pages", "design");
         return HostileTarget{folder, "about.html"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         const bool taken = files::entry_exists(t.path());
         HostileAnswer a = w.call("new_page", {{"id", hostile_project_id(w, "Pages")}, {"name", "About"}});
         EXPECT_EQ(a.status, 200) << a.body;
         if (a.status == 200) {
           const std::string made = a.json().get<std::string>();
           EXPECT_EQ(made, taken ? "about-2.html" : "about.html");
           EXPECT_NE(files::read_file(t.folder / made).value_or("").find("<title>About</title>"), std::string::npos);
         }
         return a;
       },
       Process::program,
       nullptr,
       {Layout::link_to_file_outside, Layout::link_to_dev_zero, Layout::hard_link_to_file_outside,
        Layout::file_over_bound, Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // save_tweaks reads tweaks.json (the layouts stand there) and writes tweaks.json and
      // tweaks.css. Not met: nothing is saved under a new name (saved meanwhile), and both files
      // are a few hundred bytes written by the room's write, whose kill attach_upload's row covers.
      {"save_tweaks reading tweaks.json",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Tweaked", "design");
         return HostileTarget{folder, "tweaks.json"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         HostileAnswer a = w.call("save_tweaks", {{"id", hostile_project_id(w, "Tweaked")}, {"values", {{"--ink", "#000"}}}});
         EXPECT_EQ(a.status, 400) << a.body;  // no layout leaves a tweaks document to save
         EXPECT_FALSE(files::entry_exists(t.folder / "tweaks.css"));
         return a;
       },
       Process::program,
       nullptr,
       {Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // attach_folder with uploads/ itself taking the layouts: nothing is made through a link
      // there. The source holds links out and a FIFO, none of which is copied or waited on.
      // Not met: /dev/zero and a hard link at a folder's place are refused as the link to a file
      // is; the bound is a reader's (it writes); the copy's own temporary, free name and kill are
      // met inside uploads/ by the next row.
      {"attach_folder with uploads taking the layouts",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Shop", "design");
         const fs::path source = w.run.home.path() / "Brand";
         hostile_fill(source / "icons", 3, 100);
         fs::create_directory_symlink(w.outside / "folder", source / "escape");
         fs::create_symlink(w.outside / "secret.txt", source / "secret-link.txt");
         EXPECT_EQ(::mkfifo((source / "pipe.png").c_str(), 0644), 0);
         return HostileTarget{folder, "uploads"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         const fs::path source = w.run.home.path() / "Brand";
         HostileAnswer a = w.call("attach_folder", {{"id", hostile_project_id(w, "Shop")}, {"path", source.string()}});
         if (a.status == 200) {
           const fs::path copy = t.folder / a.json().value("path", "");
           std::set<std::string> names;
           for (const auto& [name, what] : hostile_snapshot(copy)) names.insert(name);
           EXPECT_EQ(names, (std::set<std::string>{"icons", "icons/f0.css", "icons/f1.css", "icons/f2.css"}));
         }
         return a;
       },
       Process::program,
       nullptr,
       {Layout::link_to_dev_zero, Layout::hard_link_to_file_outside, Layout::file_over_bound,
        Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // The attached folder's copy inside uploads/: built whole under the program's marked name
      // and given the first free name. Not met: whatever stands at the name (a link to a file,
      // /dev/zero, a hard link, a FIFO) only takes it, as the folder link does, and a folder saved
      // there meanwhile is the rename's own never-replacing case; the bound is a reader's.
      {"attach_folder's copy inside uploads",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Store", "design");
         fs::create_directories(folder / "uploads");
         // Large enough that the copy takes a moment to be killed in.
         hostile_fill(w.run.home.path() / "Brand" / "icons", 200, 64 << 10);
         return HostileTarget{folder / "uploads", "Brand"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         HostileAnswer a = w.call("attach_folder", {{"id", hostile_project_id(w, "Store")},
                                                    {"path", (w.run.home.path() / "Brand").string()}});
         EXPECT_EQ(a.status, 200) << a.body;
         if (a.status == 200) {
           const std::string made = a.json().value("path", "");
           EXPECT_EQ(made, fs::is_symlink(fs::symlink_status(t.path())) ? "uploads/Brand-2/" : "uploads/Brand/");
           EXPECT_EQ(files::read_file(t.folder.parent_path() / made / "icons" / "f199.css"), std::string(64 << 10, 'c'));
         }
         return a;
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget&, std::unique_ptr<test::McpProcess>&) {
         const std::string id = hostile_project_id(w, "Store");
         const std::string source = (w.run.home.path() / "Brand").string();
         w.pending.emplace_back([id, source, port = w.run.port] {
           HostileWorld::call_at(port, "attach_folder", {{"id", id}, {"path", source}});
         });
         return w.program_pid();
       },
       {Layout::link_to_file_outside, Layout::link_to_dev_zero, Layout::hard_link_to_file_outside,
        Layout::fifo_at_target, Layout::file_over_bound, Layout::saved_meanwhile},
       nullptr},
      // Choosing a design system: design-system/ built beside and swapped in whole. Not met: a
      // link to a file or /dev/zero at the name is replaced as the folder link is; the bound is a
      // reader's (it writes); no user saves a folder under design-system's name while it runs.
      {"set_design_system into the project",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Cafe", "design");
         auto [system_id, system] = hostile_project(w, "Brand", "system");
         files::write_file_atomic(system / "DESIGN.md", "# Brand\n");
         hostile_fill(system / "components", 150, 16 << 10);
         return HostileTarget{folder, "design-system"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         HostileAnswer a = w.call("set_design_system", {{"id", hostile_project_id(w, "Cafe")},
                                                        {"systemId", hostile_project_id(w, "Brand")}});
         EXPECT_EQ(a.status, 200) << a.body;
         EXPECT_EQ(files::read_file(t.path() / "DESIGN.md"), "# Brand\n");
         EXPECT_EQ(files::read_file(t.path() / "components" / "f149.css"), std::string(16 << 10, 'c'));
         return a;
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget&, std::unique_ptr<test::McpProcess>&) {
         const std::string id = hostile_project_id(w, "Cafe");
         const std::string system = hostile_project_id(w, "Brand");
         w.pending.emplace_back([id, system, port = w.run.port] {
           HostileWorld::call_at(port, "set_design_system", {{"id", id}, {"systemId", system}});
         });
         return w.program_pid();
       },
       {Layout::link_to_file_outside, Layout::link_to_dev_zero, Layout::file_over_bound, Layout::saved_meanwhile},
       nullptr},
      // duplicate_project reads a design system's files (the layouts stand among them) into a new
      // project: links are never followed, a FIFO never waited on. Not met: a copy takes files of
      // any size (the bound is a reader's of one file); it makes no name the user could save
      // meanwhile, and its copy goes into the folder the new project's record names, made first.
      {"duplicate_project reading a system's files",
       [](HostileWorld& w) {
         auto [id, system] = hostile_project(w, "Brand", "system");
         files::write_file_atomic(system / "DESIGN.md", "# Brand\n");
         return HostileTarget{system, "tokens.css"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         HostileAnswer a = w.call("duplicate_project", {{"id", hostile_project_id(w, "Brand")}, {"name", "Brand Copy"}});
         EXPECT_EQ(a.status, 200) << a.body;
         if (a.status == 200) {
           const fs::path copy = a.json().value("path", "");
           EXPECT_EQ(files::read_file(copy / "DESIGN.md"), "# Brand\n");
           const auto st = fs::symlink_status(copy / t.name);
           EXPECT_TRUE(!fs::exists(st) || fs::is_regular_file(st)) << t.name;
         }
         return a;
       },
       Process::program,
       nullptr,
       {Layout::file_over_bound, Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // A voice's kit (install_kit of a voice project) reads the voice beneath the project's
      // folder: a `voice` that is a link (to a folder outside holding a voice.yaml) or a FIFO is
      // no voice folder, never followed, and nothing of the outside reaches the code folder. Not
      // met: a link to a file or /dev/zero and a hard link are no folder either, as the FIFO
      // shows; no file is read at a folder's place (no bound); no user saves a folder meanwhile;
      // the kit's build in the code folder, and a kill in it, is the row "install_kit into a code
      // folder".
      {"install_kit reading a voice project's voice",
       [](HostileWorld& w) {
         auto [id, voice] = hostile_project(w, "Cafe Voice", "voice");
         fs::remove_all(voice / "voice");
         files::write_file_atomic(w.outside / "folder" / "voice.yaml", "name: Outside\n");
         w.outside_before = hostile_snapshot(w.outside);
         fs::create_directories(w.run.home.path() / "code");
         return HostileTarget{voice, "voice"};
       },
       [](HostileWorld& w, const HostileTarget&) {
         const fs::path code = w.run.home.path() / "code";
         HostileAnswer a = w.call("install_kit", {{"id", hostile_project_id(w, "Cafe Voice")}, {"folder", code.string()}});
         EXPECT_EQ(a.status, 400) << a.body;
         EXPECT_NE(a.body.find("has no voice.yaml yet"), std::string::npos) << a.body;
         for (const auto& [name, what] : hostile_snapshot(code)) {
           EXPECT_EQ(what.find("Outside"), std::string::npos) << name << " came from outside the project";
         }
         return a;
       },
       Process::program,
       nullptr,
       {Layout::link_to_file_outside, Layout::link_to_dev_zero, Layout::hard_link_to_file_outside,
        Layout::file_over_bound, Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // The design-system generator through the tool server writes its five files beneath one
      // handle on the project: a link or FIFO at tokens.css is replaced, never written through or
      // opened; a hard link keeps the outside's bytes. Not met: a link to a folder or /dev/zero is
      // a link replaced as the one to a file is; it writes (no bound); its files are a few KiB,
      // each written under a temporary as the room writes any file (copy_starter's row meets a
      // kill there), and no user saves tokens.css meanwhile.
      {"generate_design_system through the tool server",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Gen", "design");
         return HostileTarget{folder, "tokens.css"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         HostileAnswer a = w.tool(t.folder, "generate_design_system",
                                  {{"name", "Gen"}, {"bg", "#ffffff"}, {"text", "#111111"}, {"accent", "#3355ff"},
                                   {"heading_font", "Inter"}, {"body_font", "Inter"}});
         EXPECT_EQ(a.status, 200) << a.body;
         struct stat st {};
         EXPECT_TRUE(::lstat(t.path().c_str(), &st) == 0 && S_ISREG(st.st_mode));
         EXPECT_NE(files::read_file(t.path()).value_or("").find(":root"), std::string::npos);
         return a;
       },
       Process::tool_server,
       nullptr,
       {Layout::link_to_folder_outside, Layout::link_to_dev_zero, Layout::file_over_bound,
        Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // The voice page's overview reads the project's voice beneath the project's handle: a
      // voice/ that is a link to a voice outside is no voice of the project's, a FIFO there is
      // never waited on. Not met: a link to a file or /dev/zero and a hard link at a folder's place
      // are no folder, as the FIFO is; the bound is a voice file's, not the folder's place; it
      // only reads, so it makes no temporary to be looked like, saved over or killed in.
      {"voice_overview reading voice/",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Spoken", "design");
         files::write_file_atomic(w.outside / "folder" / "voice.yaml", "name: Outside voice\nsource_locale: en\n");
         fs::create_directories(w.outside / "folder" / "locales");
         files::write_file_atomic(w.outside / "folder" / "locales" / "en.md", "---\naddress: outside\n---\n");
         w.outside_before = hostile_snapshot(w.outside);
         return HostileTarget{folder, "voice"};
       },
       [](HostileWorld& w, const HostileTarget&) {
         HostileAnswer a = w.call("voice_overview", {{"id", hostile_project_id(w, "Spoken")}});
         EXPECT_EQ(a.status, 200) << a.body;
         EXPECT_EQ(a.body.find("utside"), std::string::npos) << a.body;
         return a;
       },
       Process::program,
       nullptr,
       {Layout::link_to_file_outside, Layout::link_to_dev_zero, Layout::hard_link_to_file_outside,
        Layout::file_over_bound, Layout::look_alike_names, Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
  };
}

// Stops the program once `folder` reports an event of `mask` on a named entry; false when none
// came. The caller lets it go on with SIGCONT.
bool hostile_stop_at(HostileWorld& w, const std::vector<fs::path>& folders, std::uint32_t mask,
                     const std::function<void()>& start) {
  test::InotifyEvents in;
  for (const auto& f : folders) EXPECT_GE(in.watch(f, mask), 0) << f;
  start();
  std::optional<std::string> name;
  while ((name = in.next_name(kAnswersWithin)) && name->empty()) {
  }
  in.close();
  if (name) ::kill(w.program_pid(), SIGSTOP);
  return name.has_value();
}

// The page commands read a page and write it back: a folder on the page's way swapped for a link
// to an outside folder in between (the program stopped right after the read) never has the page
// written where the link points.
TEST(HostileFolderSwap, APageFolderSwappedForALinkMidwayIsNeverWrittenThrough) {
  HostileWorld w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  auto [id, folder] = hostile_project(w, "Site", "design");
  // Large enough that the edit still runs when the program is stopped.
  const std::string page = "<html><head></head><body>" + std::string(24 << 20, 'x') + "<p>x</p></body></html>";
  fs::create_directories(folder / "decks");
  files::write_file_atomic(folder / "decks" / "a.html", page);
  files::write_file_atomic(w.outside / "folder" / "a.html", "<p>outside</p>");
  w.outside_before = hostile_snapshot(w.outside);
  HostileAnswer answer;
  std::thread call;
  ASSERT_TRUE(hostile_stop_at(w, {folder / "decks"}, IN_CLOSE_NOWRITE, [&] {
    call = std::thread([&, port = w.run.port, id = id] {
      answer = HostileWorld::call_at(port, "save_edits", {{"id", id}, {"page", "decks/a.html"},
                                                          {"edits", Json::array({{{"selector", "p"}, {"styles", {{"color", "red"}}}}})}});
    });
  })) << "the page was never read";
  fs::rename(folder / "decks", w.run.home.path() / "decks-moved");
  fs::create_directory_symlink(w.outside / "folder", folder / "decks");
  ::kill(w.program_pid(), SIGCONT);
  call.join();
  // Compared by hand: a page written there would be printed whole.
  const auto outside_now = hostile_snapshot(w.outside);
  EXPECT_TRUE(outside_now == w.outside_before) << "the page was written outside, "
                                               << (outside_now.count("folder/a.html") ? outside_now.at("folder/a.html").size() : 0) << " bytes";
  EXPECT_NE(answer.status, 0) << answer.body;
  if (answer.status != 200) EXPECT_NE(answer.body.find("it is a link"), std::string::npos) << answer.body;
}

// An attached folder's copy walks the source beneath handles: sub-folders swapped for links to an
// outside folder while the copy runs (the program stopped at its first file) never bring the
// outside's files into the project.
TEST(HostileFolderSwap, ASourceFolderSwappedForALinkMidwayNeverLeadsTheCopyOut) {
  HostileWorld w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  auto [id, folder] = hostile_project(w, "Shop", "design");
  const fs::path source = w.run.home.path() / "Brand";
  std::vector<fs::path> subs;
  for (int i = 0; i < 8; ++i) {
    subs.push_back(source / ("s" + std::to_string(i)));
    hostile_fill(subs.back(), 8, 256 << 10);
  }
  HostileAnswer answer;
  std::thread call;
  ASSERT_TRUE(hostile_stop_at(w, subs, IN_OPEN, [&] {
    call = std::thread([&, port = w.run.port, id = id] {
      answer = HostileWorld::call_at(port, "attach_folder", {{"id", id}, {"path", source.string()}});
    });
  })) << "no source file was ever opened";
  fs::create_directories(w.run.home.path() / "moved");
  for (const auto& sub : subs) {
    fs::rename(sub, w.run.home.path() / "moved" / sub.filename());
    fs::create_directory_symlink(w.outside / "folder", sub);
  }
  ::kill(w.program_pid(), SIGCONT);
  call.join();
  EXPECT_EQ(answer.status, 200) << answer.body;
  for (const auto& [name, what] : hostile_snapshot(folder / "uploads")) {
    EXPECT_FALSE(name.ends_with("DESIGN.md")) << name << " came from outside the source";
  }
  EXPECT_EQ(hostile_snapshot(w.outside), w.outside_before);
}

// What a project keeps of its people and its history, and the program's own stores: comments,
// the chat log, thumbnails, the account stores, the built-ins, the Figma import.

fs::path hostile_data(HostileWorld& w) { return w.run.home.path() / "data" / "morvane"; }

// A design project named `project` and, as the target, the record the program keeps of it in
// the data folder's `sub` folder: "<project id><suffix>".
HostileTarget hostile_record_of(HostileWorld& w, const std::string& project, const std::string& sub,
                                const std::string& suffix) {
  auto [id, folder] = hostile_project(w, project, "design");
  const fs::path records = hostile_data(w) / sub;
  fs::create_directories(records);
  return HostileTarget{records, id + suffix, true};
}

// The project id of such a record.
std::string hostile_record_id(const HostileTarget& t, std::string_view suffix) {
  return t.name.substr(0, t.name.size() - suffix.size());
}

// A Figma file of a canvas and `images` pictures of `image_bytes` each that don't compress, so
// writing its assets takes a moment.
std::string hostile_fig(int images, std::size_t image_bytes) {
  // The fuzzer's seed of a bare canvas, after its first byte (the fuzzer's own choice of form).
  const std::string canvas =
      files::read_whole_file(fs::path(MORVANE_SOURCE_DIR) / "tests/fuzz/fig/seeds/bare_canvas_fig").substr(1);
  std::vector<test::Entry> entries = {{"canvas.fig", test::Entry::file, 0644, canvas},
                                      {"thumbnail.png", test::Entry::file, 0644, "\x89PNG\r\n\x1a\n"}};
  std::uint32_t x = 2463534242u;
  for (int i = 0; i < images; ++i) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    while (bytes.size() < image_bytes) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      bytes += static_cast<char>(x & 0xff);
    }
    entries.push_back({"images/picture" + std::to_string(i), test::Entry::file, 0644, bytes});
  }
  files::TempDir dir("morvane-hostile-fig-");
  test::write_zip(dir.path() / "big.fig", entries);
  return files::read_whole_file(dir.path() / "big.fig");
}

const std::string& hostile_big_fig() {
  static const std::string fig = hostile_fig(12, 100 << 10);
  return fig;
}

Json hostile_fig_upload() {
  return {{"name", "big.fig"}, {"data", text::base64_encode(hostile_big_fig())}};
}

// Chooses the variables of the fake agent program's next runs.
void hostile_agent_env(HostileWorld& w, const std::map<std::string, std::string>& env) {
  std::string text;
  for (const auto& [name, value] : env) text += "export " + name + "='" + value + "'\n";
  files::write_file_atomic(w.agent_env(), text);
}

// One turn of the project's agent: the message sent through the bridge, done once the project's
// agent is idle again.
HostileAnswer hostile_turn(HostileWorld& w, const std::string& id, const std::string& text = "Make it bolder") {
  HostileAnswer a = w.call("send_message", {{"id", id}, {"text", text}});
  if (a.status != 200) return a;
  const auto began = std::chrono::steady_clock::now();
  if (!hostile_eventually([&] { return w.call("is_busy", {{"id", id}}).body == "false"; }, kAnswersWithin)) a.status = 0;
  a.took += std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  return a;
}

// Sends a message to the project's agent without waiting for the answer (for a kill in the turn
// or its after-turn work); the program's pid.
int hostile_send_unwaited(HostileWorld& w, const std::string& id) {
  w.pending.emplace_back([id, port = w.run.port] {
    HostileWorld::call_at(port, "send_message", {{"id", id}, {"text", "Make it bolder"}});
  });
  return w.program_pid();
}

// Empties a folder of the program's own records but for the user's files placed beside the
// target, so that the next agent start writes them all again.
void hostile_clear_but_users(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (!kUsersOwnFiles.count(e.path().filename().string())) fs::remove_all(e.path());
  }
}

const std::string kHostileSummary = "The poster is blue, with a bold headline.";
// A page of one colour, whose picture is that colour all over.
const std::string kHostilePicturePage =
    "<!doctype html><html><head><style>html,body{margin:0;height:100%;background:#c03030}</style></head>"
    "<body></body></html>";

std::vector<Door> kept_record_doors() {
  std::vector<Door> doors = {
      // The guides an agent start writes into the data folder's harness/guides (the agent reads
      // them from there; they belong with the project content the agent is given, kept here with
      // the records of a turn): each replaces whatever stands at its name, never written through,
      // and a FIFO there never holds the start. No user saves a guide under its name meanwhile.
      {"the guides written at an agent start",
       [](HostileWorld& w) {
         hostile_project(w, "Guided", "design");
         const fs::path guides = hostile_data(w) / "harness" / "guides";
         fs::create_directories(guides);
         return HostileTarget{guides, "web.md", true};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         HostileAnswer a = hostile_turn(w, hostile_project_id(w, "Guided"));
         struct stat st {};
         EXPECT_TRUE(::lstat(t.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                     st.st_size > 0 && st.st_size < (1 << 20))
             << "the guide isn't the program's own file";
         EXPECT_NE(files::read_file(t.path()).value_or("").find('#'), std::string::npos);
         return a;
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget& t, std::unique_ptr<test::McpProcess>&) {
         // Guides that are up to date are not written again: the folder starts empty each try.
         hostile_clear_but_users(t.folder);
         const std::string id = hostile_project_id(w, "Guided");
         return hostile_send_unwaited(w, id);
       },
       {Layout::saved_meanwhile},
       nullptr,
       [](HostileWorld& w, const HostileTarget& t) {
         // The next start writes the guides whole.
         HostileAnswer again = hostile_turn(w, hostile_project_id(w, "Guided"));
         EXPECT_EQ(again.status, 200) << again.body;
         EXPECT_GT(files::read_file(t.path()).value_or("").size(), 0u);
       }},
      // A new chat's summary of the last one, kept in the data folder's chats/ until the next
      // message takes it (project content of the next chat, kept here with the turn's records):
      // written whole over whatever stands at its name, never through it. The summary is the fake
      // agent's answer to the summary run. No user saves the summary meanwhile.
      {"new_chat writing the chat summary",
       [](HostileWorld& w) {
         hostile_agent_env(w, {{"FAKE_CLAUDE_SUMMARY", kHostileSummary}});
         return hostile_record_of(w, "Summed", "chats", ".summary.md");
       },
       [](HostileWorld& w, const HostileTarget& t) {
         const std::string id = hostile_record_id(t, ".summary.md");
         HostileAnswer turn = hostile_turn(w, id);
         if (turn.status != 200) return turn;
         HostileAnswer a = w.call("new_chat", {{"id", id}});
         EXPECT_EQ(a.json(), kHostileSummary) << a.body;
         EXPECT_EQ(files::read_file(t.path()), kHostileSummary);
         a.took += turn.took;
         return a;
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget& t, std::unique_ptr<test::McpProcess>&) {
         const std::string id = hostile_record_id(t, ".summary.md");
         // A session to sum up (the turn's own records are written meanwhile; the kill waits for
         // the summary's temporary).
         hostile_turn(w, id);
         w.pending.emplace_back([id, port = w.run.port] { HostileWorld::call_at(port, "new_chat", {{"id", id}}); });
         return w.program_pid();
       },
       {Layout::saved_meanwhile},
       nullptr,
       nullptr,
       [](const std::string& temporary) { return temporary.find(".summary.md.morvane-tmp-") != std::string::npos; }},
      // A project's chat log as a turn appends to it: one write at the end of a regular file of
      // the data folder's own, never through a link, never into a file that has other hard links
      // (one outside grows no record), never waiting on a FIFO; a log over the reader's bound gets
      // its records at the end, where get_chat reads them back. Nothing is saved under the log's
      // name meanwhile; an append makes no temporary for a kill to meet: a kill mid-append is
      // HostileChatLog.AKillMidAppendLeavesWholeLinesAfterARestart's case.
      {"a turn appending to the chat log",
       [](HostileWorld& w) { return hostile_record_of(w, "Chatty", "chats", ".jsonl"); },
       [](HostileWorld& w, const HostileTarget& t) {
         const std::string id = hostile_record_id(t, ".jsonl");
         HostileAnswer a = hostile_turn(w, id, "Make it bolder");
         HostileAnswer chat = w.call("get_chat", {{"id", id}});
         struct stat st {};
         const bool own = ::lstat(t.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
         // A log the program can write holds the message and the turn's answer, read back; what
         // stands there as no file of its own (a link, a FIFO) holds nothing it wrote.
         std::set<std::string> types;
         for (const auto& r : chat.json()) types.insert(r.value("type", ""));
         if (own) {
           EXPECT_TRUE(types.count("assistant") && types.count("result")) << chat.body.substr(0, 300);
         } else {
           EXPECT_EQ(chat.json(), Json::array()) << chat.body.substr(0, 300);
         }
         a.took += chat.took;
         return a;
       },
       Process::program,
       nullptr,
       {Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // A project's picture, rendered after a turn that committed a page: the page read through
      // the preview server (a regular file of the project, within the pages' bound), the picture
      // written whole into the data folder's thumbs/ over whatever stands at its name. The
      // picture is read back as pixels: the page's one colour. No user saves a picture there
      // meanwhile.
      {"the thumbnail rendered after a turn",
       [](HostileWorld& w) {
         w.ok("set_setting", {{"key", "autoCheck"}, {"value", "off"}});
         HostileTarget t = hostile_record_of(w, "Painted", "thumbs", ".jpg");
         // The page is the turn's change: the turn commits it, and the picture follows.
         for (const auto& p : w.ok("list_projects", Json::object())) {
           if (p.value("name", "") == "Painted") files::write_file_atomic(fs::path(p.value("path", "")) / "index.html", kHostilePicturePage);
         }
         return t;
       },
       [](HostileWorld& w, const HostileTarget& t) {
         HostileAnswer a = hostile_turn(w, hostile_record_id(t, ".jpg"));
         if (a.status != 200) return a;
         const auto began = std::chrono::steady_clock::now();
         const auto is_picture = [&] {
           struct stat st {};
           return ::lstat(t.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                  st.st_size < (16 << 20) && files::read_file(t.path()).value_or("").starts_with("\xff\xd8\xff");
         };
         if (!hostile_eventually(is_picture, kAnswersWithin)) a.status = 0;
         a.took += std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
         if (a.status == 200) {
           const test::Pixels px = test::pixels_of(t.path(), 4, 4);
           for (int y = 0; y < px.h; ++y) {
             for (int x = 0; x < px.w; ++x) {
               EXPECT_NEAR(px.at(x, y, 0), 0xc0, 24);
               EXPECT_NEAR(px.at(x, y, 1), 0x30, 24);
               EXPECT_NEAR(px.at(x, y, 2), 0x30, 24);
             }
           }
         }
         return a;
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget& t, std::unique_ptr<test::McpProcess>&) {
         // A turn that commits nothing makes the picture only when there is none.
         fs::remove(t.path());
         const std::string id = hostile_record_id(t, ".jpg");
         return hostile_send_unwaited(w, id);
       },
       {Layout::saved_meanwhile},
       nullptr,
       [](HostileWorld& w, const HostileTarget& t) {
         // The next turn's picture is made whole.
         HostileAnswer again = hostile_turn(w, hostile_record_id(t, ".jpg"));
         EXPECT_EQ(again.status, 200) << again.body;
         EXPECT_TRUE(hostile_eventually([&] {
           return files::read_file(t.path()).value_or("").starts_with("\xff\xd8\xff");
         }, kAnswersWithin)) << "no picture after the restart";
       },
       [](const std::string& temporary) { return temporary.find(".jpg.morvane-tmp-") != std::string::npos; }},
      // An unshared project's comments, kept as one list in the data folder's comments/: read
      // within the bound its writer keeps to, an unreadable entry moved aside under a free name,
      // the list replaced whole. No file is saved under the list's name by the user meanwhile.
      {"add_comment into the kept comments",
       [](HostileWorld& w) { return hostile_record_of(w, "Notes", "comments", ".json"); },
       [](HostileWorld& w, const HostileTarget& t) {
         const std::string id = hostile_record_id(t, ".json");
         HostileAnswer a = w.call("add_comment", {{"id", id}, {"comment", {{"note", "Bigger logo"}}}});
         if (a.status != 200) return a;
         HostileAnswer list = w.call("list_comments", {{"id", id}});
         EXPECT_EQ(list.json().size(), 1u) << list.body;
         list.took += a.took;
         return list;
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget& t, std::unique_ptr<test::McpProcess>&) {
         const std::string id = hostile_record_id(t, ".json");
         // Large enough that the list's write takes a moment. Each try starts from an empty list:
         // a try whose kill came after the write keeps its comment, and a few such tries grew the
         // list past the 8 MiB a project keeps, which the next add refused without a temporary.
         std::error_code ec;
         fs::remove(t.path(), ec);
         const std::string note(1800 << 10, 'n');
         w.pending.emplace_back([id, note, port = w.run.port] {
           HostileWorld::call_at(port, "add_comment", {{"id", id}, {"comment", {{"note", note}}}});
         });
         return w.program_pid();
       },
       {Layout::saved_meanwhile},
       nullptr},
      // A shared project's comments, one file per comment in the project's .morvane/comments
      // (teammates' files beside them): a link there is refused before anything is made through
      // it, the record written whole. The folder is no file a reader's bound applies to (the
      // comment files' bound is FolderDoors' case), and no user saves a folder under its name
      // meanwhile.
      {"add_comment into a shared project's comments",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Team Notes", "design");
         const fs::path registry = hostile_data(w) / "projects.json";
         Json list = json::parse(files::read_whole_file(registry)).value_or(Json::array());
         for (auto& p : list) if (p.value("id", "") == id) p["shared"] = "team/notes";
         files::write_file_atomic(registry, json::pretty(list));
         fs::create_directories(folder / ".morvane");
         return HostileTarget{folder / ".morvane", "comments"};
       },
       [](HostileWorld& w, const HostileTarget&) {
         const std::string id = hostile_project_id(w, "Team Notes");
         HostileAnswer a = w.call("add_comment", {{"id", id}, {"comment", {{"note", "Bigger logo"}}}});
         if (a.status != 200) return a;
         HostileAnswer list = w.call("list_comments", {{"id", id}});
         EXPECT_EQ(list.json().size(), 1u) << list.body;
         list.took += a.took;
         return list;
       },
       Process::program,
       nullptr,
       // A kill meets the write of one comment file beneath the target, the same write as the
       // kept comments' row above.
       {Layout::file_over_bound, Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // The settings store as a start reads it and set_model replaces it (with the registry):
      // read as a regular file within its bound, never through a link, and replaced whole. No
      // user saves the program's store meanwhile.
      {"set_model into the settings store",
       [](HostileWorld& w) {
         hostile_project(w, "Model", "design");
         // The layout takes the store's place (the program keeps its values in memory meanwhile).
         fs::remove(hostile_data(w) / "settings.json");
         return HostileTarget{hostile_data(w), "settings.json", true};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         // The store is read at the start, with the layout in its place.
         w.stop_hard();
         w.start();
         HostileAnswer a = w.call("set_model", {{"id", hostile_project_id(w, "Model")}, {"model", "opus"}});
         const Json settings = json::parse(files::read_file(t.path()).value_or("")).value_or(Json());
         EXPECT_EQ(settings.value("defaultModel", ""), "opus") << files::read_file(t.path()).value_or("").substr(0, 100);
         return a;
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget&, std::unique_ptr<test::McpProcess>&) {
         const std::string id = hostile_project_id(w, "Model");
         w.pending.emplace_back([id, port = w.run.port] {
           for (int i = 0; i < 200; ++i) {
             if (HostileWorld::call_at(port, "set_model", {{"id", id}, {"model", "m" + std::to_string(i)}}).status != 200) break;
           }
         });
         return w.program_pid();
       },
       {Layout::saved_meanwhile},
       nullptr,
       nullptr,
       [](const std::string& temporary) { return temporary.starts_with(".settings.json."); }},
      // The project registry as each command reads it again and create_project replaces it:
      // what can't be read as the registry (a link, a FIFO, an oversized or foreign file) is
      // moved aside under a free name, never written through, and the list is written whole.
      // No user saves the program's registry meanwhile.
      {"create_project into the registry",
       [](HostileWorld& w) {
         hostile_project(w, "First", "design");
         const fs::path data = hostile_data(w);
         // The layout takes the registry's place; the program keeps its list in memory.
         fs::remove(data / "projects.json");
         return HostileTarget{data, "projects.json", true};
       },
       [](HostileWorld& w, const HostileTarget&) {
         HostileAnswer a = w.call("create_project", {{"name", "Second"}, {"kind", "design"}});
         std::set<std::string> names;
         for (const auto& p : w.ok("list_projects", Json::object())) names.insert(p.value("name", ""));
         EXPECT_TRUE(names.count("First") && names.count("Second")) << testing::PrintToString(names);
         return a;
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget&, std::unique_ptr<test::McpProcess>&) {
         w.pending.emplace_back([port = w.run.port] {
           for (int i = 0; i < 200; ++i) {
             const Json args = {{"name", "Many " + std::to_string(i)}, {"kind", "design"}};
             if (HostileWorld::call_at(port, "create_project", args).status != 200) break;
           }
         });
         return w.program_pid();
       },
       {Layout::saved_meanwhile},
       nullptr,
       nullptr,
       [](const std::string& temporary) { return temporary.starts_with(".projects.json."); }},
      // The built-ins' installer at a start: a built-in design system missing from the registry
      // is built in a marked folder of its own and takes the first free name beside what stands
      // at its name, never replacing or writing through it. It writes (no reader's bound); no user
      // saves a folder under its name meanwhile; a kill mid-install is
      // CrashLeftovers.ABuiltinCutOffMidWriteIsListedOnceAfterTheNextStart's case (the start that
      // installs answers only once it is done, so no call here can be cut off).
      {"the built-ins' installer at a start",
       [](HostileWorld& w) {
         // The next start installs the built-ins (the test runs otherwise mark them as done).
         w.stop_hard();
         w.run.builtins = true;
         const fs::path settings_file = hostile_data(w) / "settings.json";
         Json settings = json::parse(files::read_file(settings_file).value_or("{}")).value_or(Json::object());
         settings.erase("builtinSystems");
         files::write_file_atomic(settings_file, json::pretty(settings));
         const fs::path systems = w.run.home.path() / "Morvane" / "Design Systems";
         fs::create_directories(systems);
         return HostileTarget{systems, "ledger"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         const bool taken = files::entry_exists(t.path());
         const auto began = std::chrono::steady_clock::now();
         w.start();
         HostileAnswer a;
         std::vector<std::string> ledgers;
         for (const auto& p : w.ok("list_projects", Json::object())) {
           if (p.value("name", "") == "Ledger" && p.value("builtin", false)) ledgers.push_back(p.value("path", ""));
         }
         a.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
         a.status = ledgers.size() == 1 ? 200 : 400;
         EXPECT_EQ(ledgers, std::vector<std::string>{(t.folder / (t.name + (taken ? "-2" : ""))).string()});
         if (!ledgers.empty()) EXPECT_TRUE(files::entry_exists(fs::path(ledgers[0]) / "DESIGN.md"));
         return a;
       },
       Process::program,
       nullptr,
       // Whatever stands at the name is passed over alike, so the other layouts that put
       // something there only repeat the link to a folder, at some ten seconds of installing each;
       // names like the program's temporaries beside it are the start sweep test's case.
       {Layout::link_to_file_outside, Layout::link_to_dev_zero, Layout::hard_link_to_file_outside,
        Layout::fifo_at_target, Layout::file_over_bound, Layout::look_alike_names, Layout::saved_meanwhile,
        Layout::killed_midway},
       nullptr},
      // A project's cost totals and context size as project_cost and context_size read them back:
      // a regular file only, within its bound; what can't be read is no total. They read (kill -9
      // meets no write of theirs; nothing is saved under their names meanwhile).
      {"project_cost reading the kept totals",
       [](HostileWorld& w) { return hostile_record_of(w, "Costs", "chats", ".cost.json"); },
       [](HostileWorld& w, const HostileTarget& t) {
         const std::string id = hostile_record_id(t, ".cost.json");
         HostileAnswer a = w.call("project_cost", {{"id", id}});
         EXPECT_EQ(a.json().value("turns", -1), 0) << a.body.substr(0, 200);
         HostileAnswer size = w.call("context_size", {{"id", id}});
         EXPECT_EQ(size.json(), 0) << size.body.substr(0, 200);
         a.took += size.took;
         return a;
       },
       Process::program,
       nullptr,
       {Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // A project's picture as the web bridge serves it from the data folder's thumbs/: a regular
      // file only, within what a picture can hold, never through a link. It reads (the render
      // that writes it needs the browser, whose writes are write_file_atomic's; kill -9 and a file
      // saved meanwhile meet no write here).
      {"the thumbnail route reading thumbs",
       [](HostileWorld& w) { return hostile_record_of(w, "Picture", "thumbs", ".jpg"); },
       [](HostileWorld& w, const HostileTarget& t) {
         const auto began = std::chrono::steady_clock::now();
         const std::string id = hostile_record_id(t, ".jpg");
         HostileAnswer a;
         try {
           auto got = test::http_exchange(w.run.port, test::http_request("GET", "/__morvane/thumb/" + id, w.run.port,
                                                                          {"x-morvane-token: " + kHostileToken}));
           a.status = got.status;
           a.body = got.body;
         } catch (const std::exception& e) {
           a.body = e.what();
         }
         a.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
         // Only the program's own picture is served: never what a link leads to, nor more than
         // a picture holds. A hard link is a file of the folder itself.
         struct stat st {};
         const bool own = ::lstat(t.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (16 << 20);
         EXPECT_EQ(a.status, own ? 200 : 404) << a.body.substr(0, 100);
         return a;
       },
       Process::program,
       nullptr,
       {Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // A project's chat log as get_chat reads it back: a regular file only, of a log over the
      // bound only its end, never waiting on a FIFO. It reads (kill -9 meets no write of its, and
      // nothing is saved under the log's name meanwhile); the append is the FakeAgent tests'.
      {"get_chat reading the chat log",
       [](HostileWorld& w) { return hostile_record_of(w, "Talk", "chats", ".jsonl"); },
       [](HostileWorld& w, const HostileTarget& t) {
         HostileAnswer a = w.call("get_chat", {{"id", hostile_record_id(t, ".jsonl")}});
         EXPECT_EQ(a.json(), Json::array()) << a.body.substr(0, 200);
         return a;
       },
       Process::program,
       nullptr,
       {Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // A Figma upload: the file saved into uploads/, its pictures into big-assets/ built beside
      // and swapped in whole, the layer file beside. The upload is read within 1 GiB (a file over
      // that bound is the reader's, not this folder's); no user saves a folder under the assets'
      // name meanwhile. After kill -9 and a restart, the retry of the same upload imports the file
      // the first try saved and leaves no second copy.
      {"attach_upload of a Figma file into uploads",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Figma", "design");
         fs::create_directories(folder / "uploads");
         return HostileTarget{folder / "uploads", "big-assets"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         Json args = hostile_fig_upload();
         args["id"] = hostile_project_id(w, "Figma");
         HostileAnswer a = w.call("attach_upload", args);
         EXPECT_EQ(a.json(), "uploads/big.fig.json") << a.body;
         EXPECT_EQ(hostile_names_in(t.folder / "big-assets" / "images").size(), 12u);
         return a;
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget&, std::unique_ptr<test::McpProcess>&) {
         Json args = hostile_fig_upload();
         args["id"] = hostile_project_id(w, "Figma");
         w.pending.emplace_back([args, port = w.run.port] { HostileWorld::call_at(port, "attach_upload", args); });
         return w.program_pid();
       },
       {Layout::file_over_bound, Layout::saved_meanwhile},
       nullptr,
       [](HostileWorld& w, const HostileTarget& t) {
         Json args = hostile_fig_upload();
         args["id"] = hostile_project_id(w, "Figma");
         HostileAnswer again = w.call("attach_upload", args);
         EXPECT_EQ(again.status, 200) << again.body;
         EXPECT_EQ(again.json(), "uploads/big.fig.json") << again.body;
         EXPECT_FALSE(files::entry_exists(t.folder / "big-2.fig"));
         EXPECT_EQ(files::read_file(t.folder / "big.fig"), hostile_big_fig());
         EXPECT_EQ(hostile_names_in(t.folder / "big-assets" / "images").size(), 12u);
       },
       // While the import builds the assets, after the upload was saved.
       [](const std::string& temporary) { return temporary.starts_with(".big-assets."); }},
  };
  return doors;
}

// export_now of the project Race's index page as `format` into the Downloads folder: the command
// waits for the whole file and answers its path; the file is read back and must be what the
// format writes (`magic` at its start).
Door hostile_export_now_door(const char* name, std::string format, std::string ext, std::string magic,
                             std::set<Layout> not_met) {
  return {name,
          [ext](HostileWorld& w) {
            auto [id, folder] = hostile_project(w, "Race", "design");
            files::write_file_atomic(folder / "index.html",
                                     "<!doctype html><title>Race</title><h1 style=\"color:#a00\">Race day</h1>");
            return HostileTarget{w.downloads, "Race." + ext};
          },
          [format, magic](HostileWorld& w, const HostileTarget& t) {
            HostileAnswer a = w.call("export_now", {{"id", hostile_project_id(w, "Race")}, {"format", format}});
            if (a.status != 200) return a;
            const fs::path made(a.json().is_string() ? a.json().get<std::string>() : std::string());
            EXPECT_EQ(made.parent_path(), t.folder) << a.body;
            const auto bytes = files::read_file(made);
            EXPECT_TRUE(bytes && bytes->starts_with(magic)) << made << " isn't a whole " << magic << " file";
            return a;
          },
          Process::program,
          [format](HostileWorld& w, const HostileTarget&, std::unique_ptr<test::McpProcess>&) {
            const std::string project = hostile_project_id(w, "Race");
            w.pending.emplace_back([project, format, port = w.run.port] {
              HostileWorld::call_at(port, "export_now", {{"id", project}, {"format", format}});
            });
            return w.program_pid();
          },
          std::move(not_met),
          [ext](const HostileTarget&) { return "Race 2." + ext; }};
}

// Every export format through export_now and the export job, and the readers of a project's
// files with what is over their bound.
std::vector<Door> export_and_reader_doors() {
  std::vector<Door> doors;
  // A document format: a link, a FIFO or a hard link standing at the name makes the export take
  // the next free name, and nothing is written through it. A reader's bound doesn't apply (it
  // writes).
  doors.push_back(hostile_export_now_door("export_now (pdf) into Downloads", "pdf", "pdf", "%PDF-",
                                          {Layout::file_over_bound}));
  // A page picture: the name is chosen and taken as for the PDF above, so only what differs in
  // how the file is written is met here (the file saved meanwhile, the kill).
  doors.push_back(hostile_export_now_door("export_now (png) into Downloads", "png", "png", "\x89PNG",
                                          {Layout::link_to_folder_outside, Layout::link_to_file_outside,
                                           Layout::link_to_dev_zero, Layout::hard_link_to_file_outside,
                                           Layout::fifo_at_target, Layout::file_over_bound}));
  // The readers below write nothing: a file saved meanwhile and a kill have nothing to meet.

  // The project's preview server answering a page (the same responder reads for the tool
  // server's page server, the headless browser's door to a project). A link leading out of the
  // project, a FIFO and a file over the bound are refused at once and said in words naming the
  // file; what it serves is the file's own bytes.
  doors.push_back({"the preview server reading a page",
                   [](HostileWorld& w) {
                     auto [id, folder] = hostile_project(w, "Shop", "design");
                     return HostileTarget{folder, "page.html"};
                   },
                   [](HostileWorld& w, const HostileTarget& t) {
                     const std::string base = w.ok("preview_base", {{"id", hostile_project_id(w, "Shop")}});
                     const std::string prefix = "http://127.0.0.1:";
                     const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(prefix.size())));
                     const std::string path = base.substr(base.find('/', prefix.size())) + t.name + "?raw=1";
                     const auto began = std::chrono::steady_clock::now();
                     HostileAnswer a;
                     try {
                       auto got = test::http_exchange(port, test::http_request("GET", path, port), kAnswersWithin + 10s);
                       a.status = got.status;
                       a.body = got.body;
                     } catch (const std::exception& e) {
                       a.body = e.what();
                     }
                     a.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
                     // What was answered, shown whole only when short (never 65 MiB of it).
                     const std::string said = a.body.size() < 200 ? a.body : std::to_string(a.body.size()) + " bytes";
                     struct stat st {};
                     const bool present = ::lstat(t.path().c_str(), &st) == 0;
                     if (!present) {
                       EXPECT_EQ(a.status, 404) << said;
                     } else if (S_ISREG(st.st_mode) && st.st_size <= (64 << 20)) {
                       EXPECT_EQ(a.status, 200);
                       EXPECT_TRUE(a.body == files::read_file(t.path())) << said;
                     } else if (S_ISREG(st.st_mode)) {
                       EXPECT_EQ(a.status, 403);
                       EXPECT_EQ(said, "couldn't read page.html: it is larger than 64 MiB");
                     } else if (S_ISFIFO(st.st_mode)) {
                       EXPECT_EQ(a.status, 403);
                       EXPECT_EQ(said, "couldn't read page.html: it isn't a regular file");
                     } else {
                       EXPECT_EQ(a.status, 403) << said;
                       EXPECT_LT(a.body.size(), 200u);
                     }
                     return a;
                   },
                   Process::program,
                   nullptr,
                   {Layout::saved_meanwhile, Layout::killed_midway},
                   nullptr});
  // package.json read for the folder's dev script (the dev server's status and its start): a
  // link is followed only while it stays in the folder; whatever can't be read is named with its
  // cause when the start is asked for, within seconds.
  doors.push_back({"the dev script's package.json reader",
                   [](HostileWorld& w) {
                     auto [id, folder] = hostile_project(w, "App", "design");
                     return HostileTarget{folder, "package.json"};
                   },
                   [](HostileWorld& w, const HostileTarget& t) {
                     const std::string id = hostile_project_id(w, "App");
                     const Json status = w.ok("dev_server", {{"id", id}});
                     EXPECT_TRUE(status.contains("detected") && status["detected"].is_null()) << status.dump();
                     HostileAnswer a = w.call("dev_server_start", {{"id", id}});
                     EXPECT_EQ(a.status, 400) << a.body;
                     struct stat st {};
                     if (::lstat(t.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > (8 << 20)) {
                       EXPECT_EQ(a.body, "couldn't read package.json: it is larger than 8 MiB");
                     } else if (::lstat(t.path().c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
                       EXPECT_EQ(a.body, "couldn't read package.json: it isn't a regular file");
                     }
                     return a;
                   },
                   Process::program,
                   nullptr,
                   {Layout::saved_meanwhile, Layout::killed_midway},
                   nullptr});
  // The project's ZIP reads every file of the project beneath handles: a link is never packed
  // (nor followed), a FIFO or device never opened, a regular file (a hard link too) packed with
  // its own bytes. Not met: a link is left out whatever it leads to (the folder and /dev/zero
  // links meet that); 65 MiB is within a design export's 1 GiB a file, packed as index.html is;
  // the export makes no temporary beside the project's files (look-alikes are packed as
  // keep.txt is); what it writes, and a kill in the middle, is the row "export (zip) into
  // Downloads".
  doors.push_back({"export (zip) reading the project's files",
                   [](HostileWorld& w) {
                     auto [id, folder] = hostile_project(w, "Pack", "design");
                     files::write_file_atomic(folder / "index.html", "<h1>Pack</h1>");
                     return HostileTarget{folder, "about.html"};
                   },
                   [](HostileWorld& w, const HostileTarget& t) {
                     const std::string id = hostile_project_id(w, "Pack");
                     const auto before = hostile_names_in(w.downloads);
                     HostileAnswer a = hostile_wait_download(w, [&] { return w.call("export", {{"id", id}, {"format", "zip"}}); }, before);
                     EXPECT_EQ(a.status, 200) << a.body;
                     if (a.status != 200) return a;
                     const fs::path zip = w.downloads / a.body;
                     // The archive's top folder is the project folder's name.
                     const std::string top = t.folder.filename().string() + "/";
                     const auto listed = test::run_program({"unzip", "-Z1", zip.string()});
                     EXPECT_EQ(listed.exit_code, 0) << listed.err;
                     std::set<std::string> entries;
                     for (const auto& line : text::split_lines(listed.out)) entries.insert(line);
                     EXPECT_TRUE(entries.count(top + "index.html")) << listed.out;
                     struct stat st {};
                     if (::lstat(t.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                       EXPECT_EQ(test::run_program({"unzip", "-p", zip.string(), top + t.name}).out, files::read_file(t.path()));
                     } else {
                       EXPECT_FALSE(entries.count(top + t.name)) << listed.out;
                     }
                     for (const auto& e : entries) EXPECT_FALSE(e.starts_with(top + t.name + "/")) << e;
                     return a;
                   },
                   Process::program,
                   nullptr,
                   {Layout::link_to_file_outside, Layout::file_over_bound, Layout::look_alike_names,
                    Layout::saved_meanwhile, Layout::killed_midway},
                   nullptr});
  // The page list (list_pages, and what shows pages: the pages menu, thumbnails, page_info) walks
  // the project beneath handles: only a regular file is a page and only a real folder is
  // entered, so a link to a folder outside lists none of its pages and a link or FIFO at a
  // page's name is no page. Not met: it reads no file (no bound), hidden names are never pages
  // (the look-alikes), and it writes nothing (nothing to save meanwhile or to kill).
  doors.push_back({"the page list (list_pages)",
                   [](HostileWorld& w) {
                     auto [id, folder] = hostile_project(w, "Pages", "design");
                     files::write_file_atomic(folder / "index.html", "<h1>Pages</h1>");
                     files::write_file_atomic(w.outside / "folder" / "x.html", "<p>outside</p>");
                     w.outside_before = hostile_snapshot(w.outside);
                     return HostileTarget{folder, "decks.html"};
                   },
                   [](HostileWorld& w, const HostileTarget& t) {
                     HostileAnswer a = w.call("list_pages", {{"id", hostile_project_id(w, "Pages")}});
                     EXPECT_EQ(a.status, 200) << a.body;
                     std::set<std::string> pages;
                     for (const auto& p : a.json()) if (p.is_string()) pages.insert(p.get<std::string>());
                     EXPECT_TRUE(pages.count("index.html")) << a.body;
                     struct stat st {};
                     const bool page = ::lstat(t.path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
                     EXPECT_EQ(pages.count(t.name) == 1, page) << a.body;
                     for (const auto& p : pages) EXPECT_FALSE(p.starts_with(t.name + "/")) << a.body;
                     return a;
                   },
                   Process::program,
                   nullptr,
                   {Layout::file_over_bound, Layout::look_alike_names, Layout::saved_meanwhile, Layout::killed_midway},
                   nullptr});
  return doors;
}

// ---- shared projects ----

const std::string kTeamToken = "hostile-team-token-5e1f0a";
const std::string kTeamNews = "<h1>The team's news</h1>";

fs::path hostile_team_repo(HostileWorld& w) { return w.run.home.path() / "host" / "team" / "site.git"; }
fs::path hostile_teammate(HostileWorld& w) { return w.run.home.path() / "teammate"; }

void hostile_teammate_pushes(HostileWorld& w, const std::string& message) {
  const fs::path mate = hostile_teammate(w);
  test::git(mate, {"add", "-A"});
  test::git(mate, {"-c", "user.name=Mate", "-c", "user.email=mate@localhost", "commit", "-q", "-m", message});
  test::git(mate, {"push", "-q", "origin", "main"});
}

// The project "Team Site" shared as team/site: its repository on a loopback git host that the
// program, restarted, takes as GitHub's web host, the GitHub token in the keyring, and a
// teammate's clone that adds news.html and pushes it. The target is the page the pull brings in.
// Stores a key of the program's in the test keyring (which this process then holds to its end),
// for the world's time.
void hostile_store_key(HostileWorld& w, const std::string& provider, const std::string& key) {
  static const bool runtime = [] {
    core::start_runtime(2);
    return true;
  }();
  (void)runtime;
  test::hold_keyring_lock();
  core::block_on(account::set_secret(provider, key));
  w.stored_keys.push_back(provider);
}

HostileTarget hostile_shared_project(HostileWorld& w) {
  hostile_store_key(w, "github", kTeamToken);
  const fs::path repo = hostile_team_repo(w);
  fs::create_directories(repo);
  test::git(repo, {"init", "--bare", "-q", "-b", "main"});
  w.git_host = std::make_unique<test::LoopbackGitHost>(repo.parent_path().parent_path(), kTeamToken,
                                                       w.run.home.path() / "host.log");
  const fs::path endpoints = w.run.home.path() / "endpoints.json";
  files::write_file_atomic(endpoints, json::compact(Json{{"endpoints", {{"github_web", w.git_host->origin()}}}}));
  w.env = {"MORVANE_ENDPOINTS=" + endpoints.string()};
  w.stop_hard();
  w.start();
  auto [id, folder] = hostile_project(w, "Team Site", "design");
  files::write_file_atomic(folder / "index.html", "<h1>Home</h1>");
  test::git(folder, {"add", "-A"});
  test::git(folder, {"-c", "user.name=Me", "-c", "user.email=me@localhost", "commit", "-q", "-m", "Home"});
  test::git(folder, {"push", "-q", repo.string(), "main"});
  const fs::path registry = hostile_data(w) / "projects.json";
  Json list = json::parse(files::read_whole_file(registry)).value_or(Json::array());
  for (auto& p : list) if (p.value("id", "") == id) p["shared"] = "team/site";
  files::write_file_atomic(registry, json::pretty(list));
  auto cloned = test::run_program({"git", "clone", "-q", repo.string(), hostile_teammate(w).string()});
  EXPECT_EQ(cloned.exit_code, 0) << cloned.err;
  files::write_file_atomic(hostile_teammate(w) / "news.html", kTeamNews);
  hostile_teammate_pushes(w, "News");
  return HostileTarget{folder, "news.html"};
}

// The team's page after a pull that answered `a`: at its name, or at the variant page the pull
// named for it.
void hostile_expect_team_news(const HostileTarget& t, const HostileAnswer& a) {
  std::string where = t.name;
  const Json answer = a.json();
  if (!answer.is_object()) {
    ADD_FAILURE() << "the pull answered " << a.body.substr(0, 300);
    return;
  }
  for (const auto& c : answer.value("conflicts", Json::array())) {
    if (c.size() == 2 && c[0] == t.name) where = c[1].get<std::string>();
  }
  EXPECT_EQ(files::read_file(t.folder / where), kTeamNews) << a.body.substr(0, 300);
}

// A large page of the team's (bytes that don't compress), brought in first by a pull.
const std::string& hostile_big_team_file() {
  static const std::string bytes = [] {
    std::string out;
    std::uint32_t x = 2463534242u;
    while (out.size() < (24u << 20)) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      out += static_cast<char>('a' + x % 26);
    }
    return out;
  }();
  return bytes;
}

// ---- hand-offs ----

// The project "Launch" with its index page, the program restarted with the outside services at
// their loopback fakes and the Vercel and Netlify keys stored; the target is a page of the site.
HostileTarget hostile_site_to_hand_off(HostileWorld& w) {
  hostile_store_key(w, "vercel", "good-vercel-token");
  hostile_store_key(w, "netlify", "good-netlify-token");
  w.services = std::make_unique<test::FakeServices>();
  w.env = {"MORVANE_ENDPOINTS=" + test::use_fake_endpoints(*w.services).string()};
  w.stop_hard();
  w.start();
  auto [id, folder] = hostile_project(w, "Launch", "design");
  files::write_file_atomic(folder / "index.html", "<h1>Launch</h1>");
  return HostileTarget{folder, "about.html"};
}

// The ZIP export walks the project beneath handles: a folder swapped for a link to an outside
// folder while the archive is written (the program stopped at its read of the folder's first
// file) never brings the outside's files into the archive.
TEST(HostileFolderSwap, AFolderSwappedForALinkWhileZippedNeverBringsOutsideFilesIn) {
  HostileWorld w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  auto [id, folder] = hostile_project(w, "Pack", "design");
  fs::create_directories(folder / "decks");
  // Bytes that don't compress, so the export is still packing them when the program is stopped.
  std::string noise(16 << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  files::write_file_atomic(folder / "decks" / "a.bin", noise);
  files::write_file_atomic(folder / "decks" / "z.txt", "<p>inside</p>");
  files::write_file_atomic(w.outside / "folder" / "z.txt", "<p>outside</p>");
  w.outside_before = hostile_snapshot(w.outside);
  const auto before = hostile_names_in(w.downloads);
  // Stopped at the export's opening of a.bin.
  test::InotifyEvents in;
  ASSERT_GE(in.watch(folder / "decks", IN_OPEN), 0);
  HostileAnswer answer;
  std::thread call([&, port = w.run.port, id = id] {
    answer = HostileWorld::call_at(port, "export", {{"id", id}, {"format", "zip"}});
  });
  std::optional<std::string> name;
  while ((name = in.next_name(kAnswersWithin)) && *name != "a.bin") {
  }
  in.close();
  const bool opened = name.has_value();
  if (opened) ::kill(w.program_pid(), SIGSTOP);
  if (!opened) {
    call.join();
    FAIL() << "a.bin was never opened";
  }
  fs::rename(folder / "decks", w.run.home.path() / "decks-moved");
  fs::create_directory_symlink(w.outside / "folder", folder / "decks");
  ::kill(w.program_pid(), SIGCONT);
  call.join();
  const HostileAnswer made = hostile_wait_download(w, [&] { return answer; }, before);
  ASSERT_EQ(made.status, 200) << made.body;
  const auto z = test::run_program({"unzip", "-p", (w.downloads / made.body).string(), folder.filename().string() + "/decks/z.txt"});
  EXPECT_EQ(z.out, "<p>inside</p>") << "the archive packed the outside folder's file";
  EXPECT_EQ(hostile_snapshot(w.outside), w.outside_before);
}

// A linked code folder and commits: kits in a code folder, the code map, the history's own reads.
// Also the doors of shared projects and of the hand-offs.
std::vector<Door> code_folder_doors() {
  return {
      // A shared project's pull: the team's new page news.html brought in where the layouts stand
      // (the local edits committed first, as every sync does). What stands at the name and isn't
      // what the pull's recorded tree has there (a FIFO, a file saved while the pull runs) stays
      // as the user has it, never opened for writing, and the team's page is kept beside it as a
      // variant; a link, a hard link or /dev/zero there is committed as the user's and the
      // team's page becomes the variant. After kill -9 in the middle and a restart, the next sync
      // brings in the rest and the team's repository keeps every file of the team's (a cut-off
      // pull never reads as local removals). Not met: a pull reads no file of the user's whole
      // (sizes are compared first), and a large file there is the commit's, whose row is above.
      {"a shared project's pull (sync_project)",
       hostile_shared_project,
       [](HostileWorld& w, const HostileTarget& t) {
         HostileAnswer a = w.call("sync_project", {{"id", hostile_project_id(w, "Team Site")}});
         EXPECT_EQ(a.status, 200) << a.body;
         if (a.status == 200) hostile_expect_team_news(t, a);
         return a;
       },
       Process::program,
       [](HostileWorld& w, const HostileTarget&, std::unique_ptr<test::McpProcess>&) {
         // A page large enough that bringing it in takes a moment, first in the pull's order.
         files::write_file_atomic(hostile_teammate(w) / "a-big.css", hostile_big_team_file());
         hostile_teammate_pushes(w, "Big");
         const std::string id = hostile_project_id(w, "Team Site");
         w.pending.emplace_back([id, port = w.run.port] { HostileWorld::call_at(port, "sync_project", {{"id", id}}); });
         return w.program_pid();
       },
       {Layout::file_over_bound},
       nullptr,
       [](HostileWorld& w, const HostileTarget& t) {
         HostileAnswer again = w.call("sync_project", {{"id", hostile_project_id(w, "Team Site")}});
         EXPECT_EQ(again.status, 200) << again.body;
         hostile_expect_team_news(t, again);
         EXPECT_TRUE(files::read_file(t.folder / "a-big.css") == hostile_big_team_file());
         // The team's repository keeps the team's files.
         const fs::path repo = hostile_team_repo(w);
         EXPECT_EQ(test::run_program({"git", "-C", repo.string(), "show", "main:news.html"}).out, kTeamNews);
         EXPECT_TRUE(test::run_program({"git", "-C", repo.string(), "show", "main:a-big.css"}).out == hostile_big_team_file());
       },
       nullptr,
       // The big page's first appearance at its name: written in place by the old checkout,
       // moved in whole from the staging folder now (the next page not yet brought in).
       [](const std::string& name) { return name.find("a-big.css") != std::string::npos; },
       // The user saves news.html while the pull fetches: the git host holds the fetch's pack
       // request (the local edits are committed by then) while the file is saved.
       [](HostileWorld& w, const HostileTarget& t) {
         const fs::path log = w.run.home.path() / "host.log";
         const fs::path hold = log.string() + ".hold";
         files::write_file_atomic(hold, "");
         HostileAnswer a;
         std::thread call([&a, id = hostile_project_id(w, "Team Site"), port = w.run.port] {
           a = HostileWorld::call_at(port, "sync_project", {{"id", id}});
         });
         const bool held = hostile_eventually([&] {
           return files::read_file(log).value_or("").find("POST /team/site.git/git-upload-pack") != std::string::npos;
         }, kAnswersWithin);
         if (held) files::write_file_atomic(t.path(), "saved by the user meanwhile");
         fs::remove(hold);
         call.join();
         ASSERT_TRUE(held) << "the pull never fetched";
         EXPECT_EQ(a.status, 200) << a.body;
         EXPECT_LT(a.took, kAnswersWithin);
         EXPECT_EQ(files::read_file(t.path()), "saved by the user meanwhile");
         hostile_expect_team_news(t, a);
       }},
      // The Vercel and Netlify hand-offs read the site's files beneath the project's handle (the
      // Netlify archive is staged in a private temporary folder the program made, no user's): a
      // page at the target is sent when it is a regular file of the project within a site file's
      // bound (a hard link is one), and nothing else is, nothing through a link, never waiting on
      // a FIFO. They write nothing in the project, so nothing is saved meanwhile and a kill leaves
      // nothing of theirs there (their request bodies are in the system's temporary folder).
      {"the Vercel and Netlify hand-offs reading the site (share_to)",
       hostile_site_to_hand_off,
       [](HostileWorld& w, const HostileTarget& t) {
         w.services->reset();
         w.services->script(Json::parse(R"([
           {"method": "POST", "path": "/vercel/v13/deployments?skipAutoDetectionConfirmation=1", "json": {"id": "d1", "url": "launch.vercel.test"}},
           {"method": "GET", "path": "/vercel/v13/deployments/d1", "json": {"readyState": "READY", "url": "launch.vercel.test"}},
           {"method": "POST", "path": "/netlify/api/v1/sites", "status": 201, "json": {"id": "s1"}},
           {"method": "POST", "path": "/netlify/api/v1/sites/s1/deploys", "json": {"ssl_url": "https://launch.netlify.test"}}
         ])"));
         const std::string id = hostile_project_id(w, "Launch");
         HostileAnswer a = hostile_worst({w.call("share_to", {{"id", id}, {"to", "vercel"}}),
                                          w.call("share_to", {{"id", id}, {"to", "netlify"}})});
         EXPECT_EQ(a.status, 200) << a.body;
         struct stat st {};
         const bool sent = ::lstat(t.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (64 << 20);
         std::map<std::string, std::string> files_sent;
         std::string zip;
         for (const Json& r : w.services->log()) {
           if (r.value("path", "").starts_with("/vercel/v13/deployments?")) {
             for (const Json& f : json::parse(r.value("body", "")).value_or(Json::object()).value("files", Json::array())) {
               files_sent[f.value("file", "")] = text::base64_decode(f.value("data", ""));
             }
           }
           if (r.value("path", "") == "/netlify/api/v1/sites/s1/deploys") zip = text::base64_decode(r.value("bodyBase64", ""));
         }
         EXPECT_EQ(files_sent.count(t.name), sent ? 1u : 0u);
         if (sent && files_sent.count(t.name)) EXPECT_TRUE(files_sent[t.name] == files::read_file(t.path()));
         EXPECT_EQ(files_sent["index.html"], "<h1>Launch</h1>");
         EXPECT_EQ(zip.find(t.name) != std::string::npos, sent);
         EXPECT_NE(zip.find("index.html"), std::string::npos);
         return a;
       },
       Process::program,
       nullptr,
       {Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // The GitHub pull request hand-off makes its checkout of the linked code (a worktree of
      // the code's repository) in the data folder's handoff/, which the layouts take: a link
      // there is replaced by a real folder, never followed, and whatever else stands there stops
      // the hand-off with words naming it. The hand-off then opens the agent in a terminal,
      // which a test run has none of, so the call may fail after the checkout is made. Not met:
      // the checkouts' folder is no file a reader's bound applies to; the checkout takes a name
      // of its own with the time in it, so no file is saved under it meanwhile; and a kill in
      // the middle leaves a checkout that is the agent's to work in, under a name no later
      // hand-off takes.
      {"the GitHub pull request hand-off's checkout (share_to github-pr)",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Shop", "design");
         const fs::path code = w.run.home.path() / "code";
         fs::create_directories(code);
         files::write_file_atomic(code / "App.tsx", "export {}\n");
         test::git(code, {"init", "-q", "-b", "main"});
         test::git(code, {"add", "-A"});
         test::git(code, {"-c", "user.name=Me", "-c", "user.email=me@localhost", "commit", "-q", "-m", "Code"});
         w.ok("set_codebase", {{"id", id}, {"source", code.string()}});
         return HostileTarget{hostile_data(w), "handoff", true};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         HostileAnswer a = w.call("share_to", {{"id", hostile_project_id(w, "Shop")}, {"to", "github-pr"}, {"prompt", "Build it"}});
         const auto st = fs::symlink_status(t.path());
         if (fs::is_directory(st)) {
           // The checkout is there, a real folder of the data folder's.
           bool checked_out = false;
           for (const auto& e : fs::directory_iterator(t.path())) {
             checked_out = checked_out || files::read_file(e.path() / "App.tsx") == "export {}\n";
           }
           EXPECT_TRUE(checked_out) << a.body;
         } else {
           EXPECT_NE(a.body.find("handoff"), std::string::npos) << a.body;
         }
         return a;
       },
       Process::program,
       nullptr,
       {Layout::file_over_bound, Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // A commit's own reads: libgit2 opens every .gitignore on its way, here the project's own,
      // through a new page's commit. The page is made and the call answers whatever the rule file
      // is. A commit writes no file a user saves meanwhile; a kill in the middle of one is the
      // test AKilledCommitNeverStopsTheCommitsAfterIt.
      {"a commit's rule file (.gitignore) through new_page",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Site", "design");
         fs::remove(folder / ".gitignore");
         return HostileTarget{folder, ".gitignore"};
       },
       [](HostileWorld& w, const HostileTarget&) {
         return w.call("new_page", {{"id", hostile_project_id(w, "Site")}, {"name", "About"}});
       },
       Process::program,
       nullptr,
       {Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // A commit's reads of the files it stages, through a new page's commit: a link is recorded
      // as a link, never followed out; a FIFO or device is passed over, never opened; a large
      // file is streamed, not held. A commit writes no file a user saves meanwhile; a kill in the
      // middle of one is the test AKilledCommitNeverStopsTheCommitsAfterIt.
      {"a commit's read of a project's file through new_page",
       [](HostileWorld& w) {
         auto [id, folder] = hostile_project(w, "Site", "design");
         fs::create_directories(folder / "uploads");
         return HostileTarget{folder / "uploads", "photo.jpg"};
       },
       [](HostileWorld& w, const HostileTarget&) {
         return w.call("new_page", {{"id", hostile_project_id(w, "Site")}, {"name", "About"}});
       },
       Process::program,
       nullptr,
       {Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // The code map of a linked local folder reads its package.json (and walks the folder); it
      // writes nothing there, so no file is saved meanwhile and a kill leaves nothing of it.
      {"set_codebase mapping a local code folder",
       [](HostileWorld& w) {
         hostile_project(w, "Site", "design");
         const fs::path code = w.run.home.path() / "code";
         fs::create_directories(code / "src");
         files::write_file_atomic(code / "src" / "App.tsx", "export {}\n");
         return HostileTarget{code, "package.json"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         return w.call("set_codebase", {{"id", hostile_project_id(w, "Site")}, {"source", t.folder.string()}});
       },
       Process::program,
       nullptr,
       {Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
      // The kit's section merged into the code folder's CLAUDE.md: read beneath the folder (a
      // link that leads out is read, never written through), written beside and renamed in. No
      // user saves CLAUDE.md while it runs; a kill in the middle meets the kit folder's
      // temporaries first, which the row "install_kit into a code folder" covers.
      {"install_kit's agent file (CLAUDE.md) in a code folder",
       [](HostileWorld& w) {
         auto [id, system] = hostile_project(w, "Brand", "system");
         files::write_file_atomic(system / "DESIGN.md", "# Brand\n");
         files::write_file_atomic(system / "tokens.css", ":root { --ink: #111; }\n");
         const fs::path code = w.run.home.path() / "code";
         fs::create_directories(code);
         return HostileTarget{code, "CLAUDE.md"};
       },
       [](HostileWorld& w, const HostileTarget& t) {
         return w.call("install_kit", {{"id", hostile_project_id(w, "Brand")}, {"folder", t.folder.string()}});
       },
       Process::program,
       nullptr,
       {Layout::saved_meanwhile, Layout::killed_midway},
       nullptr},
  };
}

const std::vector<Door>& hostile_doors() {
  static const std::vector<Door> doors = [] {
    std::vector<Door> all = kit_and_download_doors();
    for (auto group : {project_content_doors, kept_record_doors, export_and_reader_doors, code_folder_doors}) {
      for (Door& d : group()) all.push_back(std::move(d));
    }
    return all;
  }();
  return doors;
}

// Places the layout at (or beside) the target.
void place_layout(HostileWorld& w, const HostileTarget& t, Layout layout) {
  for (const auto& [name, bytes] : kUsersOwnFiles) files::write_file_atomic(t.folder / name, bytes);
  switch (layout) {
    case Layout::link_to_folder_outside: fs::create_directory_symlink(w.outside / "folder", t.path()); break;
    case Layout::link_to_file_outside: fs::create_symlink(w.outside / "secret.txt", t.path()); break;
    case Layout::link_to_dev_zero: fs::create_symlink("/dev/zero", t.path()); break;
    case Layout::hard_link_to_file_outside: fs::create_hard_link(w.outside / "secret.txt", t.path()); break;
    case Layout::fifo_at_target: ASSERT_EQ(::mkfifo(t.path().c_str(), 0644), 0); break;
    case Layout::file_over_bound: files::write_file_atomic(t.path(), std::string(65 << 20, 'x')); break;
    case Layout::look_alike_names:
      files::write_file_atomic(t.folder / ("." + t.name + ".tmp-Ab12Cd"), "looks like one");
      files::write_file_atomic(t.folder / ("." + t.name + ".morvane-tmp-Ab12Cd"), "looks like one too");
      break;
    case Layout::saved_meanwhile:
    case Layout::killed_midway: break;
  }
}

// What a case must leave: the outside as it was, the user's files with their bytes.
void expect_nothing_lost(HostileWorld& w, const HostileTarget& t, Layout layout) {
  EXPECT_EQ(hostile_snapshot(w.outside), w.outside_before);
  // In the program's own data folder the names of its earlier versions' temporaries are its own:
  // a start may have removed them.
  auto may_be_gone = [&](const std::string& name) { return t.data_folder && files::is_old_temporary_name(name); };
  for (const auto& [name, bytes] : kUsersOwnFiles) {
    if (may_be_gone(name) && !files::entry_exists(t.folder / name)) continue;
    EXPECT_EQ(files::read_file(t.folder / name), bytes) << name;
  }
  if (layout == Layout::look_alike_names) {
    if (const std::string old = "." + t.name + ".tmp-Ab12Cd"; !may_be_gone(old) || files::entry_exists(t.folder / old))
      EXPECT_EQ(files::read_file(t.folder / old), "looks like one");
    EXPECT_EQ(files::read_file(t.folder / ("." + t.name + ".morvane-tmp-Ab12Cd")), "looks like one too");
  }
  const auto left = hostile_temporaries_below(t.folder);
  std::vector<std::string> expected;
  if (layout == Layout::look_alike_names) expected.push_back("." + t.name + ".morvane-tmp-Ab12Cd");
  EXPECT_EQ(left, expected);
  // Nor anywhere else: every temporary the program made for the call (in the system's temporary
  // folder too, where a kit is staged) is gone once the call is done, or, after a kill, once the
  // next process has cleaned up; its record goes last. A test that ended before would leave such
  // a folder in the system's temporary folder for good, its record gone with the test's home.
  const fs::path records = w.run.data_dir() / "temporaries";
  const auto live_records = [&] {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(records, ec)) out.push_back(e.path().filename().string());
    return out;
  };
  EXPECT_TRUE(hostile_eventually([&] { return live_records().empty(); }, kAnswersWithin))
      << testing::PrintToString(live_records());
}

// Kill -9 while the door's temporary stands, then a restart: the next start (or tool server)
// removes what the killed one left, and nothing of the user's.
void run_killed_midway(HostileWorld& w, const Door& door, const HostileTarget& t) {
  bool landed = false;
  for (int attempt = 0; attempt < 20 && !landed; ++attempt) {
    test::InotifyEvents in;
    ASSERT_GE(in.watch(t.folder, IN_CREATE | IN_MOVED_TO), 0);
    std::unique_ptr<test::McpProcess> server;
    const int pid = door.start(w, t, server);
    std::optional<std::string> made;
    while ((made = in.next_name(30s)) &&
           !(door.kill_on ? door.kill_on(*made)
                          : (files::is_temporary_name(*made) || made->starts_with(".morvane-partial-")) &&
                                (!door.kill_at || door.kill_at(*made)))) {
    }
    in.close();
    ASSERT_TRUE(made) << "the door made no temporary";
    ::kill(pid, SIGSTOP);
    landed = files::entry_exists(t.folder / *made);
    ::kill(pid, SIGKILL);
    if (server) server->wait(10s);
    else w.run.proc->wait_exit(10s);
    if (door.process == Process::program) {
      // A half-made export is taken as abandoned once 30 s unchanged (its maker may still be
      // about to lock it): the kill is made that old.
      for (const auto& e : fs::directory_iterator(t.folder)) {
        if (e.path().filename().string().starts_with(".morvane-partial-")) {
          const timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
          ::utimensat(AT_FDCWD, e.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
        }
      }
      w.start();
    }
  }
  ASSERT_TRUE(landed) << "the kill never landed while a temporary stood";
  if (door.process == Process::tool_server) {
    // The next tool server of the agent, writing there again.
    HostileAnswer again = door.call(w, t);
    EXPECT_EQ(again.status, 200) << again.body;
  }
  EXPECT_TRUE(hostile_eventually([&] { return hostile_temporaries_below(t.folder).empty(); }))
      << testing::PrintToString(hostile_temporaries_below(t.folder));
  if (door.after_restart) door.after_restart(w, t);
  expect_nothing_lost(w, t, Layout::killed_midway);
}

// Another file saved under the export's name after the export chose it: kept, and the export
// takes the next name of its series.
void run_saved_meanwhile(HostileWorld& w, const Door& door, const HostileTarget& t) {
  bool landed = false;
  for (int attempt = 0; attempt < 5 && !landed; ++attempt) {
    for (const auto& e : fs::directory_iterator(t.folder)) {
      if (!kUsersOwnFiles.count(e.path().filename().string())) fs::remove_all(e.path());
    }
    test::InotifyEvents in;
    ASSERT_GE(in.watch(t.folder, IN_CREATE), 0);
    std::unique_ptr<test::McpProcess> server;
    const int pid = door.start(w, t, server);
    std::optional<std::string> made;
    while ((made = in.next_name(30s)) && !made->starts_with(".morvane-partial-")) {
    }
    in.close();
    ASSERT_TRUE(made) << "the export made no hidden file";
    ::kill(pid, SIGSTOP);
    landed = files::entry_exists(t.folder / *made) && !files::entry_exists(t.path());
    if (landed) files::write_file_atomic(t.path(), "saved by the user meanwhile");
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(hostile_eventually([&] { return files::entry_exists(t.folder / door.next_name(t)) || !landed; }, kAnswersWithin))
        << "the export never took a name";
  }
  ASSERT_TRUE(landed) << "the export was always done before the user's file could be saved";
  EXPECT_EQ(files::read_file(t.path()), "saved by the user meanwhile");
  EXPECT_TRUE(files::entry_exists(t.folder / door.next_name(t)));
  expect_nothing_lost(w, t, Layout::saved_meanwhile);
}

std::string hostile_git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", folder.string(), "-c", "user.name=Teammate", "-c",
                                   "user.email=mate@localhost"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test::run_program(argv, {}, {"GIT_CONFIG_NOSYSTEM=1"});
  EXPECT_EQ(r.exit_code, 0) << "git " << args[0] << ": " << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

void hostile_age(const fs::path& p, int seconds) {
  const timespec old[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A writer of the program killed with its temporary file in `folder` (recorded in the run's data
// folder); the temporary's name.
std::string hostile_killed_writer(HostileWorld& w, const fs::path& folder) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("XDG_DATA_HOME", (w.run.home.path() / "data").c_str(), 1);
    files::Temporary t(files::UserFolder::open(folder), "page.html", files::Temporary::Kind::file);
    (void)!::write(ready[1], t.name().c_str(), t.name().size());
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char buf[512];
  const ssize_t n = ::read(ready[0], buf, sizeof buf);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The start of the program, as a door: it removes what the program's killed writers left, and
// never a user's file that only looks like one (in an opened folder, a tracked file of a design
// project, at any depth), nor walks the user's folders for such names.
TEST(HostileFolderStart, ARestartRemovesOnlyWhatAKilledWriterLeft) {
  HostileWorld w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  const fs::path code = w.run.home.path() / "code";
  fs::create_directories(code / "src");
  fs::create_directories(code / ".cache.tmp-Zz9999");
  files::write_file_atomic(code / "src" / ".draft.md.tmp-abc123", "the user's draft");
  files::write_file_atomic(code / ".cache.tmp-Zz9999" / "data", "the user's cache");
  files::write_file_atomic(code / "src" / ".plan.morvane-tmp-abc123", "named like ours, made by the user");
  for (const char* p : {"src/.draft.md.tmp-abc123", ".cache.tmp-Zz9999", "src/.plan.morvane-tmp-abc123"}) {
    hostile_age(code / p, 3600);
  }
  w.ok("open_folder", {{"path", code.string()}});
  auto [id, design] = hostile_project(w, "Team", "design");
  files::write_file_atomic(design / ".config.json.tmp-zzzzzz", "{\"teammate\": true}");
  hostile_git(design, {"add", "-f", ".config.json.tmp-zzzzzz"});
  hostile_git(design, {"commit", "-q", "-m", "Teammate's config"});
  hostile_age(design / ".config.json.tmp-zzzzzz", 3600);
  const auto code_before = hostile_snapshot(code);
  const std::string killed = hostile_killed_writer(w, code / "src");
  ASSERT_FALSE(killed.empty());
  ASSERT_TRUE(files::entry_exists(code / "src" / killed));

  w.stop_hard();
  ASSERT_NO_FATAL_FAILURE(w.start());
  EXPECT_TRUE(hostile_eventually([&] { return !files::entry_exists(code / "src" / killed); }))
      << "the killed writer's temporary stayed";
  EXPECT_EQ(hostile_snapshot(code), code_before);
  EXPECT_EQ(files::read_file(design / ".config.json.tmp-zzzzzz"), "{\"teammate\": true}");
  w.ok("new_page", {{"id", id}, {"name", "About"}});
  EXPECT_EQ(hostile_git(design, {"status", "--porcelain"}), "");
  EXPECT_NE(hostile_git(design, {"ls-tree", "-r", "--name-only", "HEAD"}).find(".config.json.tmp-zzzzzz"),
            std::string::npos);
}

// A commit killed while its index lock stood, then a restart: the lock nobody holds goes and the
// next command commits; a lock some process still holds stays, and the command that made its
// change still answers as done.
TEST(HostileFolderStart, AKilledCommitNeverStopsTheCommitsAfterIt) {
  HostileWorld w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  auto [id, design] = hostile_project(w, "Site", "design");
  const fs::path lock = design / ".git" / "index.lock";
  files::write_file_atomic(lock, "");
  hostile_age(lock, 3600);
  w.stop_hard();
  ASSERT_NO_FATAL_FAILURE(w.start());
  HostileAnswer made = w.call("new_page", {{"id", id}, {"name", "About"}});
  EXPECT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.json(), "about.html");
  EXPECT_EQ(hostile_git(design, {"log", "-1", "--format=%s"}), "New page about.html");

  files::write_file_atomic(lock, "");
  hostile_age(lock, 3600);
  const int held = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  w.stop_hard();
  ASSERT_NO_FATAL_FAILURE(w.start());
  HostileAnswer second = w.call("new_page", {{"id", id}, {"name", "Team"}});
  EXPECT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json(), "team.html");
  EXPECT_TRUE(files::entry_exists(lock));
  ::close(held);
}

// Choosing a design system while the project's git index lock stands. A lock that a killed
// commit left goes at the start, and the choice is committed; one that a process still holds
// stays, the choice still answers as done and stands in place, and the next commit that can
// records it.
TEST(HostileFolderStart, ADesignSystemChosenBesideAnIndexLockAnswersAsDone) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "a lock a process holds" : "a lock a killed commit left");
    HostileWorld w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    auto [id, design] = hostile_project(w, "Site", "design");
    auto [system_id, system] = hostile_project(w, "Brand", "system");
    files::write_file_atomic(system / "DESIGN.md", "# Brand\n");
    files::write_file_atomic(system / "tokens.css", ":root { --ink: #111; }\n");
    const fs::path lock = design / ".git" / "index.lock";
    files::write_file_atomic(lock, "");
    hostile_age(lock, 3600);
    const int holder = held ? ::open(lock.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    w.stop_hard();
    ASSERT_NO_FATAL_FAILURE(w.start());
    const std::string before = hostile_git(design, {"rev-parse", "HEAD"});
    HostileAnswer chosen = w.call("set_design_system", {{"id", id}, {"systemId", system_id}});
    EXPECT_EQ(chosen.status, 200) << chosen.body;
    EXPECT_EQ(files::read_file(design / "design-system" / "DESIGN.md"), "# Brand\n");
    if (!held) {
      EXPECT_FALSE(files::entry_exists(lock));
      EXPECT_EQ(hostile_git(design, {"log", "-1", "--format=%s"}), "Use design system Brand");
      EXPECT_EQ(hostile_git(design, {"status", "--porcelain"}), "");
      continue;
    }
    EXPECT_TRUE(files::entry_exists(lock));
    EXPECT_EQ(hostile_git(design, {"rev-parse", "HEAD"}), before);
    // Its holder lets go of it and removes it, as git does at the end of its work.
    ::close(holder);
    fs::remove(lock);
    w.ok("new_page", {{"id", id}, {"name", "About"}});
    EXPECT_NE(hostile_git(design, {"ls-tree", "-r", "--name-only", "HEAD"}).find("design-system/DESIGN.md"),
              std::string::npos);
  }
}

// The tool server killed while its temporary stood (the agent's voice preset half built), then
// the next tool server of any project merely started: what the killed one left goes, with no
// tool call of the new one and no window start.
TEST(HostileFolderStart, AToolServerRemovesWhatAKilledOneLeftAsItStarts) {
  HostileWorld w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  auto [id, cafe] = hostile_project(w, "Cafe", "design");
  auto [other_id, other] = hostile_project(w, "Other", "design");
  std::string left;
  for (int attempt = 0; attempt < 20 && left.empty(); ++attempt) {
    test::InotifyEvents in;
    ASSERT_GE(in.watch(cafe, IN_CREATE | IN_MOVED_TO), 0);
    auto server = w.tool_server(cafe);
    HostileWorld::send_tool_call(*server, "voice_preset", {{"preset", "host"}, {"brand", "Cafe"}});
    std::optional<std::string> made;
    while ((made = in.next_name(30s)) && !files::is_temporary_name(*made)) {
    }
    in.close();
    ASSERT_TRUE(made) << "the tool server made no temporary";
    ::kill(server->pid(), SIGSTOP);
    if (files::entry_exists(cafe / *made)) left = *made;
    ::kill(server->pid(), SIGKILL);
    server->wait(10s);
  }
  ASSERT_FALSE(left.empty()) << "the kill never landed while a temporary stood";
  ASSERT_TRUE(files::entry_exists(cafe / left));
  auto next = w.tool_server(other);
  EXPECT_TRUE(hostile_eventually([&] { return !files::entry_exists(cafe / left); }))
      << "the next tool server left " << left;
  EXPECT_EQ(hostile_temporaries_below(cafe), std::vector<std::string>{});
  next->close_stdin();
  next->wait(10s);
}

// A turn's records appended to the chat log, the program killed while it writes the largest one
// (a line of 24 MiB): after a restart get_chat answers with the whole records, the cut one passed
// over, and the next turn's records start on a line of their own and read back whole.
TEST(HostileChatLog, AKillMidAppendLeavesWholeLinesAfterARestart) {
  HostileWorld w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  auto [id, folder] = hostile_project(w, "Chatty", "design");
  const fs::path log = hostile_data(w) / "chats" / (id + ".jsonl");
  constexpr off_t kHuge = 24 << 20;
  hostile_agent_env(w, {{"FAKE_CLAUDE_AGENT", "junk"}, {"FAKE_CLAUDE_JUNK_BYTES", std::to_string(kHuge)}});
  const auto log_size = [&] {
    struct stat st {};
    return ::stat(log.c_str(), &st) == 0 ? st.st_size : off_t{0};
  };
  bool cut = false;
  for (int attempt = 0; attempt < 10 && !cut; ++attempt) {
    const off_t before = log_size();
    w.pending.emplace_back([id = id, port = w.run.port] {
      HostileWorld::call_at(port, "send_message", {{"id", id}, {"text", "Go"}});
    });
    // The huge record is being written once the log has grown by a part of it: the kill comes then.
    const auto until = std::chrono::steady_clock::now() + kAnswersWithin;
    while (log_size() - before < kHuge / 8 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ::kill(w.program_pid(), SIGKILL);
    w.run.proc->wait_exit(10s);
    const std::string text = files::read_file(log).value_or("");
    cut = !text.empty() && text.back() != '\n';
    ASSERT_NO_FATAL_FAILURE(w.start());
  }
  ASSERT_TRUE(cut) << "the kill never landed in the middle of a record";
  HostileAnswer read = w.call("get_chat", {{"id", id}});
  ASSERT_EQ(read.status, 200) << read.body.substr(0, 200);
  EXPECT_FALSE(read.json().empty());

  hostile_agent_env(w, {});
  ASSERT_EQ(hostile_turn(w, id, "After the restart").status, 200);
  // Every line of the log is one record but the cut one.
  std::size_t whole = 0, broken = 0;
  std::istringstream lines(files::read_file(log).value_or(""));
  for (std::string line; std::getline(lines, line);) (json::parse(line) ? whole : broken) += 1;
  EXPECT_EQ(broken, 1u);
  const Json chat = w.ok("get_chat", {{"id", id}});
  ASSERT_TRUE(chat.is_array() && chat.size() >= 3) << json::compact(chat).substr(0, 300);
  EXPECT_EQ(chat[chat.size() - 4].value("text", ""), "After the restart") << json::compact(chat).substr(0, 600);
  EXPECT_EQ(chat[chat.size() - 2].value("type", ""), "result");
  EXPECT_GT(whole, 4u);
}

// A project removed while the picture of its last turn is still to be rendered: no picture of it
// is written after the removal answered. Pictures are rendered one at a time in the order asked
// for, so once a later turn's picture of another project stands, the removed one's job is done.
TEST(HostileAfterTurn, ARemovedProjectGetsNoPictureAfterTheRemovalAnswered) {
  HostileWorld w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  w.ok("set_setting", {{"key", "autoCheck"}, {"value", "off"}});
  auto [gone, gone_folder] = hostile_project(w, "Gone", "design");
  auto [kept, kept_folder] = hostile_project(w, "Kept", "design");
  files::write_file_atomic(gone_folder / "index.html", kHostilePicturePage);
  files::write_file_atomic(kept_folder / "index.html", kHostilePicturePage);
  const fs::path thumbs = hostile_data(w) / "thumbs";
  ASSERT_EQ(hostile_turn(w, gone).status, 200);
  // The removal answers once the turn's commit is made and its after-turn work has started.
  HostileAnswer removed = w.call("remove_project", {{"id", gone}});
  ASSERT_EQ(removed.status, 200) << removed.body;
  const bool pictured_before_answer = files::entry_exists(thumbs / (gone + ".jpg"));
  ASSERT_EQ(hostile_turn(w, kept).status, 200);
  EXPECT_TRUE(hostile_eventually([&] { return files::entry_exists(thumbs / (kept + ".jpg")); }, kAnswersWithin))
      << "the other project's picture never came";
  if (!pictured_before_answer) {
    EXPECT_FALSE(files::entry_exists(thumbs / (gone + ".jpg"))) << "a picture of the removed project came after the removal answered";
  }
}

// The same for a picture the projects listing asked for: a project removed while its first
// picture is still to be rendered (the browser is still starting) gets none after the removal
// answered. A project made after the removal is pictured after the removed one's job, so once its
// picture stands, that job is done.
TEST(HostileAfterTurn, ARemovedProjectGetsNoListingPictureAfterTheRemovalAnswered) {
  HostileWorld w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  auto [gone, gone_folder] = hostile_project(w, "Gone", "design");
  files::write_file_atomic(gone_folder / "index.html", kHostilePicturePage);
  const fs::path thumbs = hostile_data(w) / "thumbs";
  ASSERT_EQ(w.call("thumbnails", Json::object()).status, 200);
  HostileAnswer removed = w.call("remove_project", {{"id", gone}});
  ASSERT_EQ(removed.status, 200) << removed.body;
  auto [later, later_folder] = hostile_project(w, "Later", "design");
  files::write_file_atomic(later_folder / "index.html", kHostilePicturePage);
  ASSERT_EQ(w.call("thumbnails", Json::object()).status, 200);
  EXPECT_TRUE(hostile_eventually([&] { return files::entry_exists(thumbs / (later + ".jpg")); }, kAnswersWithin))
      << "the later project's picture never came";
  EXPECT_FALSE(files::entry_exists(thumbs / (gone + ".jpg"))) << "a picture of the removed project came after the removal answered";
}

class HostileFolders : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HostileFolders, NothingOutsideChangesNothingOfTheUsersIsLostAndEachCallAnswers) {
  const Door& door = hostile_doors()[GetParam()];
  for (const auto& [layout, layout_name] : kLayouts) {
    if (door.not_met.count(layout)) continue;
    SCOPED_TRACE(std::string(door.name) + ", " + layout_name);
    HostileWorld w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    const HostileTarget t = door.prepare(w);
    ASSERT_NO_FATAL_FAILURE(place_layout(w, t, layout));
    if (layout == Layout::killed_midway) {
      run_killed_midway(w, door, t);
    } else if (layout == Layout::saved_meanwhile && door.saved_meanwhile) {
      door.saved_meanwhile(w, t);
      expect_nothing_lost(w, t, layout);
    } else if (layout == Layout::saved_meanwhile) {
      run_saved_meanwhile(w, door, t);
    } else {
      HostileAnswer a = door.call(w, t);
      EXPECT_NE(a.status, 0) << "no answer within " << kAnswersWithin.count() << " s";
      EXPECT_LT(a.took, kAnswersWithin);
      expect_nothing_lost(w, t, layout);
    }
    w.stop_hard();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDoor, HostileFolders, ::testing::Range<std::size_t>(0, hostile_doors().size()),
                         [](const auto& info) {
                           std::string n;
                           for (char c : std::string(hostile_doors()[info.param].name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace
