/*
 * Syncs shared projects with their GitHub repositories and remembers which files each pull brought
 * in. Two process-wide tables carry the state, each under its own mutex: the ids being synced now,
 * and the pulled paths per project that the agent has not been told of. After a turn the
 * registered hook spawns auto_sync, which awaits sync_shared_project and turns its exceptions into
 * an event. Paths enter their table through note_pulled and leave it with the next
 * teammate_changes_note.
 */
#include "share/sync.hpp"

#include <boost/asio/co_spawn.hpp>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "account/credentials.hpp"
#include "agent/after_turn.hpp"
#include "core/error.hpp"
#include "core/event_bus.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"

namespace morvane::share {

namespace {

namespace asio = boost::asio;

std::mutex syncing_mu;
std::set<std::string>& syncing() {
  static auto* ids = new std::set<std::string>();
  return *ids;
}

std::mutex changes_mu;
std::map<std::string, std::vector<std::string>>& teammate_changes() {
  static auto* map = new std::map<std::string, std::vector<std::string>>();
  return *map;
}

// Merges new paths into those not yet told: a list of a, c that receives b, a becomes a, b, c.
// std::unique drops only equal neighbours, so the sort must come first.
void note_pulled(const std::string& id, const std::vector<std::string>& pulled) {
  std::lock_guard lock(changes_mu);
  auto& list = teammate_changes()[id];
  list.insert(list.end(), pulled.begin(), pulled.end());
  std::stable_sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Removes the id from the guard whatever way the sync leaves.
struct SyncingEntry {
  std::string id;
  ~SyncingEntry() {
    std::lock_guard lock(syncing_mu);
    syncing().erase(id);
  }
};

}  // namespace

asio::awaitable<std::optional<Synced>> sync_shared_project(agent::AgentServices services,
                                                           std::string project_id,
                                                           std::optional<agent::TurnTicket> ticket) {
  std::optional<projects::Project> project;
  if (services.projects) project = services.projects->find_project(project_id);
  if (!project) throw Error("unknown project");
  if (!project->shared) co_return std::nullopt;
  if (co_await agent::agent_is_busy(services, project_id)) co_return std::nullopt;
  // The pull writes into the project's folder: it holds the project's work (the turn's ticket
  // after a turn), so a removal answers only once it is done, and none starts once a removal
  // began.
  std::shared_ptr<void> hold;
  if (ticket) {
    hold = ticket->hold_write();
  } else {
    auto holding = agent::hold_project_work(services, project_id);
    hold = co_await std::move(holding);
  }
  if (!hold) co_return std::nullopt;
  {
    std::lock_guard lock(syncing_mu);
    // A failed insert means another sync of this project is running. The lock ends with this
    // block, before the next co_await: the coroutine could resume on another thread, and a mutex
    // must be unlocked by the thread that locked it.
    if (!syncing().insert(project_id).second) co_return std::nullopt;
  }
  Synced synced;
  {
    // Made only after the insert succeeded; made earlier, it would erase the running sync's id on
    // the early return above.
    SyncingEntry entry{project_id};
    auto token = co_await account::get_secret(std::string("github"));
    if (!token) throw Error("connect GitHub to sync this shared project");
    // The lambda owns copies of the folder, address and token, so the blocking thread reads
    // nothing from this coroutine's frame.
    auto pull = [folder = project->path, url = shared_repo_url(*project->shared), secret = *token] {
      return pull_shared_project(folder, url, secret);
    };
    auto op = core::run_blocking(std::move(pull));
    synced = co_await std::move(op);
  }
  if (!synced.pulled.empty()) note_pulled(project_id, synced.pulled);
  if (!synced.pulled.empty() || synced.pushed) {
    Json payload = synced_to_json(synced);
    payload.erase("pushed");
    Json event = {{"projectId", project_id}};
    event["pulled"] = payload["pulled"];
    event["conflicts"] = payload["conflicts"];
    events::publish_event("project-synced", event);
  }
  co_return synced;
}

asio::awaitable<void> auto_sync(agent::AgentServices services, std::string project_id,
                                std::optional<agent::TurnTicket> ticket) {
  std::string failure;
  try {
    auto op = sync_shared_project(services, project_id, std::move(ticket));
    // The sync's exceptions surface at this co_await, not at the call above, so it has to stand
    // inside the try. A skipped sync also passes here, as a success.
    co_await std::move(op);
    co_return;
  } catch (const Error& e) {
    failure = e.message();
  } catch (const std::exception& e) {
    failure = exception_words(e);
  }
  events::publish_event("project-sync-failed", Json{{"projectId", project_id}, {"error", failure}});
}

std::optional<std::string> teammate_changes_note(const std::string& project_id) {
  std::vector<std::string> paths;
  {
    // Taking and erasing happen under one lock, so paths from a later pull start a new list for
    // the next note.
    std::lock_guard lock(changes_mu);
    auto it = teammate_changes().find(project_id);
    if (it == teammate_changes().end()) return std::nullopt;
    paths = std::move(it->second);
    teammate_changes().erase(it);
  }
  std::string joined;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) joined += ", ";
    joined += paths[i];
  }
  return "(Teammates changed these files in this shared project since your last turn; read them "
         "again before editing: " +
         joined + ".)";
}

agent::AfterTurnHook sync_after_turn(agent::AgentServices services) {
  // The hook keeps its own services, and auto_sync takes its parameters by value, so the detached
  // coroutine does not need the turn reference after the hook returns.
  return [services](const agent::AfterTurn& turn) {
    if (!turn.project.shared) return;
    // The sync holds the turn's ticket for its pull, as the rest of the after-turn work does.
    core::spawn_detached(core::io(), auto_sync(services, turn.project.id, turn.ticket),
                         "the shared sync of " + turn.project.id);
  };
}

void register_sync_after_turn(agent::AgentServices services) {
  agent::register_after_turn_hook("shared sync", sync_after_turn(std::move(services)));
  agent::register_message_note("teammates' changes", teammate_changes_note);
}

}  // namespace morvane::share
