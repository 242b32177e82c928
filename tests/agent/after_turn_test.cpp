// Work that other areas add around an agent's turn: one registration of an after-turn hook makes
// the output reader run it at the end of every turn of a listed project, with what the turn did;
// one registration of a message note puts the note before the next message to the agent.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <vector>

#include "agent/after_turn.hpp"
#include "agent/agent_table.hpp"
#include "agent/command_line.hpp"
#include "agent/output_reader.hpp"
#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

struct Seen {
  std::string project;
  std::optional<std::string> commit;
  fs::path data_dir;
  bool failed;
  std::size_t background;
};

std::mutex seen_mu;
std::vector<Seen> seen;

std::string git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", folder.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test::run_program(argv);
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

struct Turns {
  files::TempDir dir{"after-turn-test-"};
  agent::ReaderContext ctx;
  fs::path folder = dir.path() / "site";

  Turns() {
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    core::start_runtime(2);
    fs::create_directories(folder);
    git(folder, {"init", "-q"});
    git(folder, {"config", "user.name", "Test"});
    git(folder, {"config", "user.email", "test@example.invalid"});
    ctx.data_dir = dir.path() / "data";
    ctx.agents = std::make_shared<agent::AgentTable>();
    ctx.projects = projects::open_project_store(ctx.data_dir);
    projects::Project p;
    p.id = "hooked-1";
    p.name = "Hooked";
    p.path = folder;
    ctx.projects->add_project(p);
    ctx.project_id = p.id;
  }

  void end_turn(const char* result) {
    core::block_on(agent::handle_output_line(ctx, 1, result));
  }
};

TEST(AfterTurnHooks, OneRegistrationRunsAtEveryTurnEnd) {
  agent::register_after_turn_hook("test", [](const agent::AfterTurn& turn) {
    if (turn.project.id != "hooked-1") return;
    std::lock_guard lock(seen_mu);
    seen.push_back({turn.project.id, turn.commit, turn.data_dir, turn.failed,
                    turn.background_tasks});
  });
  // A hook that fails is reported and leaves the others running.
  agent::register_after_turn_hook("failing", [](const agent::AfterTurn&) {
    throw std::runtime_error("broken hook");
  });
  Turns t;
  agent::RunningAgent record;
  record.generation = 1;
  t.ctx.agents->running.emplace(t.ctx.project_id, std::move(record));
  t.ctx.agents->own(1);  // as a launch does: the table wants this agent's output

  files::write_file_atomic(t.folder / "index.html", "<h1>One</h1>");
  t.end_turn(R"({"type":"result","subtype":"success","is_error":false})");
  t.end_turn(R"({"type":"system","subtype":"background_tasks_changed","tasks":[{"id":"b"}]})");
  t.end_turn(R"({"type":"result","subtype":"error_during_execution","is_error":true})");

  std::lock_guard lock(seen_mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].project, "hooked-1");
  // The hook gets the full id, which stays unambiguous as the history grows.
  ASSERT_TRUE(seen[0].commit.has_value());
  EXPECT_EQ(*seen[0].commit, git(t.folder, {"rev-parse", "HEAD"}));
  EXPECT_EQ(seen[0].data_dir, t.ctx.data_dir);
  EXPECT_FALSE(seen[0].failed);
  EXPECT_EQ(seen[0].background, 0u);
  // Nothing changed in the second turn: no commit; it failed, with background work still running.
  EXPECT_FALSE(seen[1].commit.has_value());
  EXPECT_TRUE(seen[1].failed);
  EXPECT_EQ(seen[1].background, 1u);
}

// The line the agent's standard input received for a message, read back through `cat`.
boost::asio::awaitable<std::optional<std::string>> next_line(core::ChildProcess child) {
  auto reading = child.read_stdout_line();
  co_return co_await std::move(reading);
}

// The message line without its line feed, as a line reader answers it.
std::string sent(std::string_view text) {
  std::string line = agent::user_message_line(text);
  line.pop_back();
  return line;
}

TEST(MessageNotes, OneRegistrationPutsTheNoteBeforeTheMessage) {
  agent::register_message_note("test", [](const std::string& project_id) -> std::optional<std::string> {
    if (project_id != "noted-1") return std::nullopt;
    return "Teammates changed about.html.";
  });
  Turns t;
  core::ChildOptions opt;
  opt.argv = {"cat"};
  opt.stdin_mode = core::Stdio::pipe;
  opt.stdout_mode = core::Stdio::pipe;
  opt.kill_on_drop = true;
  auto child = core::ChildProcess::spawn(opt);
  for (const char* id : {"noted-1", "hooked-1"}) {
    agent::RunningAgent record;
    record.child = child;
    t.ctx.agents->running.emplace(id, std::move(record));
  }
  const agent::AgentServices& services = t.ctx;

  core::block_on(agent::send_message(services, "noted-1", "Make it bolder"));
  EXPECT_EQ(core::block_on(next_line(child)),
            sent("Teammates changed about.html.\n\nMake it bolder"));
  // A project the provider has no note for gets the message alone.
  core::block_on(agent::send_message(services, "hooked-1", "Make it bolder"));
  EXPECT_EQ(core::block_on(next_line(child)), sent("Make it bolder"));
  t.ctx.agents->running.clear();
  child.kill();
}

}  // namespace
