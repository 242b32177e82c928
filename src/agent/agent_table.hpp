// The running agents: at most one long-lived agent process per project, which takes the project's
// chat messages on its standard input and streams its events on its standard output.
//
// Busy policy. A project's agent is busy from the moment a message was written to it until the
// `result` line of that turn; past a result that reports messages still queued for later turns;
// and while the agent reports background tasks of its own (background sub-agents or shell
// commands, from its `background_tasks_changed` lines). When such a task ends, the agent begins a
// turn by itself: that turn is busy from its first line to its result like any other, is
// announced with `turn-started` {automatic: true}, commits and publishes `turn-finished`. The
// automatic check runs only after a result that leaves no background task running, so it never
// looks at half-finished work.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <filesystem>

#include "core/async_mutex.hpp"
#include "core/child_process.hpp"

namespace morvane::account {
class AccountStores;
}
namespace morvane::projects {
class ProjectRegistry;
}

namespace morvane::agent {

class AgentTable;

// What the agent runner uses of the application: handed in by the caller (the commands build it
// from the application state), so this area never reads the state record itself. Any member may
// be null in a partial set-up (tests); each operation says what it does then.
struct AgentServices {
  std::filesystem::path data_dir;                       // the application data folder
  std::shared_ptr<AgentTable> agents;                   // running agents, counters, auto rounds
  std::shared_ptr<projects::ProjectRegistry> projects;  // the project list
  std::shared_ptr<account::AccountStores> stores;       // settings, usage, session

  // The open project list; throws Error "the project list isn't open" when there is none.
  projects::ProjectRegistry& project_list() const;
};

struct RunningAgent {
  core::ChildProcess child;
  // The text of the last message written, as the caller passed it (no prefixes); taken (emptied)
  // by the output reader at the turn's result, where it labels the commit.
  std::string last_text;
  std::uint64_t generation = 0;
  // A turn is open: a message was written, or the agent began a turn by itself.
  bool busy = false;
  // Background tasks the agent reported as running.
  std::size_t background_tasks = 0;
  // Files the command line names (a long prompt, the subagent definition); removed with the record.
  std::shared_ptr<void> files;

  bool working() const { return busy || background_tasks > 0; }
};

// What of a project's life is read without the lock of `running`, and what outlives a delivery:
// the count of stops, the removed mark, and the work of the project's turns still under way (a
// turn's commit, a record the automatic check writes), which a removal waits for.
class LifeMarks : public std::enable_shared_from_this<LifeMarks> {
 public:
  std::uint64_t stops() const { return stops_.load(); }
  bool removed() const;
  void note_stop() { stops_.fetch_add(1); }
  // From now on no hold is given; the holds given before are waited for by idle().
  void note_removed();
  // A hold on the project's work while something writes into its folder or its records; null
  // once the project was removed (nothing may write then). Dropping the hold ends it.
  std::shared_ptr<void> hold();
  // Returns once no hold is left.
  boost::asio::awaitable<void> idle();

 private:
  void release();
  std::atomic<std::uint64_t> stops_{0};
  mutable std::mutex mu_;
  bool removed_ = false;
  std::size_t held_ = 0;
  std::vector<std::function<void()>> idle_waiters_;
};

// What the table keeps of one project's agent beyond its running record: the requests that a
// start under way must honour when it ends. A start notes the count of stops when it begins and
// looks again before it launches the agent and before it writes the message: a stop (or a
// removal) asked for meanwhile means no agent and no message; a changed setting means the start
// is made again, so the agent that answers carries the setting.
struct AgentLife {
  // stops asked for (interrupt, new chat, sign-out, removal), the removed mark (no agent runs
  // for the project again) and the after-turn work; shared with that work.
  std::shared_ptr<LifeMarks> marks = std::make_shared<LifeMarks>();
  std::uint64_t changes = 0;  // settings changed that the agent's command line or prompt carries
  std::size_t starting = 0;   // deliveries preparing an agent start now (0 or 1)
  std::uint64_t start_stops = 0;  // the count of stops when that start began
  // Held by a delivery from its start to the end of its write: the project's messages take turns,
  // and the wait for it is the wait for a start under way.
  std::shared_ptr<core::AsyncMutex> turn = std::make_shared<core::AsyncMutex>();
};

// The work after one turn of the project's agent (its commit, the thumbnail, the sync, the
// automatic check): `hold` keeps a removal waiting until the commit is made and the hooks are
// started; `stops` is the project's count of stops when the turn ended, so what the work later
// sends to the agent is dropped when a stop, new chat or removal came in between.
struct TurnTicket {
  std::shared_ptr<LifeMarks> marks;
  std::uint64_t stops = 0;
  std::shared_ptr<void> hold;
  // No stop or removal came since the turn ended (always, without marks: a partial set-up).
  bool current() const { return !marks || (!marks->removed() && marks->stops() == stops); }
  // A hold for one write into the project's folder or records (see LifeMarks::hold); null when
  // the project was removed. Without marks (a partial set-up) writes are not held.
  std::shared_ptr<void> hold_write() const {
    return marks ? marks->hold() : std::make_shared<int>(0);
  }
};

// The state of a project's agent as the table sees it. `stopping`: a stop came while a start
// was under way, which ends without an agent.
enum class AgentPhase { idle, starting, stopping, running, removed };

class AgentTable {
 public:
  core::AsyncMutex running_mu;                  // guards `running` and `lives`
  std::map<std::string, RunningAgent> running;  // project id -> its agent
  std::map<std::string, AgentLife> lives;       // project id -> the requests its starts honour
  std::atomic<std::uint64_t> start_counter{0};  // generation of the next agent start
  core::AsyncMutex auto_turns_mu;               // guards `auto_turns`
  std::map<std::string, std::uint32_t> auto_turns;

  // Process groups of agents that may still run, for the end of the program (plain lock, never
  // held across a wait).
  void note_started(pid_t pid);
  void note_ended(pid_t pid);
  // Ends every agent process group still alive as a stop does (SIGTERM, then SIGKILL for what
  // still runs after `grace`), blocking the caller for at most `grace`, without waiting for any
  // lock but the plain one.
  void end_all_now(std::chrono::milliseconds grace);

  // Called once an agent's whole process group has ended (or the wait for that has given up),
  // and at the end of the program once every agent has: the application sweeps up what a process
  // of the group left when it was killed before it could clean up after itself (a tool server
  // that its agent killed outright leaves its browser's profile folder). Set at set-up, before
  // any agent starts; may be empty.
  std::function<void()> after_group_end;

  // Called on the blocking pool once a start's file work is done, before the agent is launched,
  // with the project id. Empty in the program; tests hold a start here to send requests into it.
  std::function<void(const std::string&)> start_hook;
  // Called on the blocking pool before a turn's commit, with the project id. Empty in the
  // program; tests hold a commit here to send requests into the work after a turn.
  std::function<void(const std::string&)> commit_hook;

  // The generations whose output the table still wants: an agent's generation is owned from its
  // launch until its record leaves `running` (let_go_agent). What a reader reads for a generation
  // that is not owned (a stopped agent's last words, the output of an agent dropped for a broken
  // pipe) is dropped: it would replace what the chat showed or add a second turn to it.
  void own(std::uint64_t generation);
  bool owns(std::uint64_t generation);
  void let_go(std::uint64_t generation);

 private:
  std::mutex owned_mu_;
  std::set<std::uint64_t> owned_;
  std::mutex pids_mu_;
  std::set<pid_t> pids_;
};

// The text that marks an automatic message ("[Automatic check]", 17 bytes).
inline constexpr std::string_view kAutomaticPrefix = "[Automatic check]";
bool is_automatic_text(std::string_view text);

// Every request that acts on a project's agent goes through the operations below; each takes the
// lock of `running` only briefly, and none waits for another project's start.
//
// Delivers one chat message to the project's agent, starting it when none runs. Messages of one
// project take turns. A stop or removal asked for after the message arrived and before it was
// written ends the delivery without writing it, and without an agent when one was being started
// (it answers nothing then: the stop was honoured); a setting changed during the start makes the
// start again with it. Throws Error: "unknown project" after the project was removed, the start's
// own error, or "could not reach the Claude CLI" when the line cannot be written twice.
boost::asio::awaitable<void> send_message(AgentServices state, std::string project_id,
                                          std::string text);
// The same, answering whether the message was written; for a message of the program's own that
// belongs to an earlier moment (the automatic check of a turn), `stops` is the project's count of
// stops then, and a stop or removal after it ends the message unwritten.
boost::asio::awaitable<bool> send_message_since(AgentServices state, std::string project_id,
                                                std::string text, std::optional<std::uint64_t> stops);
// Begins the work after a turn of the agent of `generation`: nothing when that agent was let go
// (stopped, dropped, removed) before its turn ended, so a stopped turn has no after-turn work.
boost::asio::awaitable<std::optional<TurnTicket>> begin_after_turn(AgentServices state,
                                                                   std::string project_id,
                                                                   std::uint64_t generation);
// Whether the project's agent is in a turn or has background tasks running.
boost::asio::awaitable<bool> agent_is_busy(AgentServices state, std::string project_id);
// How long a stopped agent's process group has to end by itself (its tool server closing its
// browser and deleting the browser's profile folder) before it is killed.
inline constexpr std::chrono::milliseconds kAgentStopGrace{3000};

// Ends the project's agent (its process group, as end_agent_process does) and forgets it at once,
// so a new agent for the project may start while the old one still ends; a start under way ends
// without an agent and the message it carries is not written. `claude-exit` is published at once
// when an agent (or a start) was there: the project has none from now on, and the stopped agent's
// own end, which may come after a newer agent has started, publishes nothing. Never fails.
boost::asio::awaitable<void> stop_agent(AgentServices state, std::string project_id);
// Ends every running agent the same way, and every start under way ends without one. Never fails.
boost::asio::awaitable<void> stop_all_agents(AgentServices state);
// A setting of the project that its agent carries has changed (it is stored already): the running
// agent ends as at a stop, and a start under way is made again, so the agent that answers the next
// message carries the new value. A message waiting to be written is still delivered. Never fails.
boost::asio::awaitable<void> restart_agent(AgentServices state, std::string project_id);
// The project is being removed: its agent ends, a start under way ends without one, and no agent
// starts for it again. Returns at once; agent_settled waits for the start. Never fails.
boost::asio::awaitable<void> remove_agent(AgentServices state, std::string project_id);
// Returns once no delivery of the project is under way (no start, no write) and no after-turn
// work holds it (a turn's commit): after remove_agent, nothing of the agent runner works in the
// project's folder or its records any more. Never fails.
boost::asio::awaitable<void> agent_settled(AgentServices state, std::string project_id);
// A hold on the project's work (LifeMarks::hold) for a write into its folder or records outside
// a turn (a new chat's summary and record): null when the project was removed, and a removal's
// answer waits until the hold is dropped. Without a table, a hold that holds nothing.
boost::asio::awaitable<std::shared_ptr<void>> hold_project_work(AgentServices state,
                                                               std::string project_id);
// For writes outside a turn that come later (a picture rendered for a listing): per project id,
// a function giving a hold for one write (LifeMarks::hold), null once the project's removal began.
// One look at the table for all the ids. Without a table, holds that hold nothing.
using WorkHolder = std::function<std::shared_ptr<void>()>;
boost::asio::awaitable<std::map<std::string, WorkHolder>> project_work_holders(AgentServices state,
                                                                              std::vector<std::string> ids);
// The project's state (for the interface and tests).
boost::asio::awaitable<AgentPhase> agent_phase(AgentServices state, std::string project_id);
// For the end of the program: ends every agent still running in the order end_agent_process
// uses (the agents' children first, up to kAgentStopGrace; then SIGTERM to each group, SIGKILL
// after kAgentStopGrace more), returning once all have ended or the grace has passed. Never fails.
void kill_agents_at_exit(AgentTable& agents);

// Ends the process group of an agent that is being dropped. The agent itself is frozen at once
// (SIGSTOP), so it writes no more files and starts no more commands: the stop is final when this
// returns. Its own children (its tool server, commands it ran) get SIGTERM and up to
// kAgentStopGrace to end (so a tool server closes its browser and deletes its profile folder,
// which a running agent could cut short by killing it outright); then SIGTERM to the group (the
// agent, woken, ends at it) and SIGKILL to whatever of it still runs after kAgentStopGrace.
// Returns at once (all but the freeze runs in the background).
void end_agent_process(const RunningAgent& agent);
// Under the lock of `running`: the one way an agent's record leaves the table. Its generation is
// let go (its readers drop what comes from now on), its process ends as end_agent_process says,
// and the record is erased. Publishes nothing.
void let_go_agent(AgentTable& table, std::map<std::string, RunningAgent>::iterator it);

}  // namespace morvane::agent
