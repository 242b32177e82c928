// Shared projects: sharing and inviting, the people, syncing, joining, the list of projects to
// join, and restoring an earlier version.
#include <algorithm>

#include "agent/agent_table.hpp"
#include "app_state/app_state.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "pages/comments.hpp"
#include "projects/create.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"
#include "share/engine.hpp"
#include "share/github_share.hpp"
#include "share/sync.hpp"

namespace morvane::commands {

namespace {

namespace asio = boost::asio;

// The key goes into the message and the cause into the error's list. It doesn't return, so callers
// can rely on the checked value after the call.
[[noreturn]] void invalid(std::string_view key, std::string cause) {
  throw Error("missing or invalid argument `" + std::string(key) + "`", {std::move(cause)});
}

// Creates the repository on the first call; on a project that is already shared it only invites
// the given people. Both ways answer the repository's full name, and both write it to the registry
// again.
asio::awaitable<Json> share_project(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  if (project.kind == projects::Kind::folder) {
    throw Error("only Morvane design projects can be shared this way");
  }
  std::vector<std::string> people = read_optional_text_list_arg(args, "people").value_or(
      std::vector<std::string>{});
  std::string full_name;
  if (project.shared) {
    full_name = *project.shared;
    // Invitations go out one at a time. An error from one leaves the loop at once: the people
    // before it stay invited, and those after it aren't asked.
    for (const std::string& person : people) {
      auto op = share::invite_collaborator(full_name, person);
      co_await std::move(op);
    }
  } else {
    auto op = share::create_shared_repo(project.path, project.name, people);
    full_name = co_await std::move(op);
  }
  // Recorded only after the remote work has succeeded, so a failed creation doesn't leave the
  // project marked as shared.
  projects::set_project_shared(app_state::project_list(state), project.id, full_name);
  // `project` is a local copy that the registry call doesn't touch, so the name is set here too
  // before the comments are moved.
  project.shared = full_name;
  // The comments travel with the repository from now on.
  pages::move_comments_to_shared(state.data_dir, project);
  co_return Json(full_name);
}

asio::awaitable<Json> sync_project(app_state::AppState& state, const Json& args) {
  std::string id = read_text_arg(args, "id");
  auto op = share::sync_shared_project(app_state::agent_services(state), id);
  std::optional<share::Synced> synced = co_await std::move(op);
  // Null tells the interface that the sync had no result to report.
  co_return synced ? share::synced_to_json(*synced) : Json();
}

asio::awaitable<Json> project_people(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  // A project that isn't shared answers an empty list without a request for its people.
  if (!project.shared) co_return Json::array();
  auto op = share::list_repo_people(*project.shared);
  std::vector<Json> people = co_await std::move(op);
  co_return Json(people);
}

// Joining is repeatable: a repository that already belongs to a local project answers that
// project, with no second folder or record. Otherwise the name is checked, the repository joined,
// and only then the project recorded.
asio::awaitable<Json> join_shared(app_state::AppState& state, const Json& args) {
  std::string repo = read_text_arg(args, "repo");
  std::optional<std::uint64_t> invitation = read_optional_number_arg(args, "invitation");
  projects::ProjectRegistry& registry = app_state::project_list(state);
  if (auto existing = projects::find_shared_project(registry.list_projects(), repo)) {
    co_return projects::project_to_value(*existing);
  }
  // The folder is always a direct child of the projects folder, and the name reaches GitHub's
  // request paths and the clone address only when it is a plain repository name.
  std::string_view last = repo;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  // Strips the prefix as often as it is repeated. With P for the prefix, "owner/PPsite" is judged
  // as "site", while "owner/P" leaves nothing and is refused below.
  while (last.substr(0, share::kRepoPrefix.size()) == share::kRepoPrefix) {
    last.remove_prefix(share::kRepoPrefix.size());
  }
  // "." and ".." would name the projects folder or its parent, and a backslash or colon can act as
  // a separator or drive mark in a Windows path. So "owner/.." fails here, before a folder path is
  // built from it.
  if (last.empty() || last == "." || last == ".." ||
      last.find_first_of("\\:") != std::string_view::npos || !share::is_repo_full_name(repo)) {
    invalid("repo", "not a GitHub repository name: " + repo);
  }
  std::filesystem::path folder = projects::shared_project_folder(registry.projects_folder, repo);
  auto op = share::join_shared_repo(invitation, repo, folder);
  std::string title = co_await std::move(op);
  // Runs after the join has finished, since the title comes from it; a failed join therefore adds
  // no record.
  projects::Project joined = projects::new_project_record(registry, title, folder, repo);
  co_return projects::project_to_value(joined);
}

asio::awaitable<Json> shared_projects(app_state::AppState& state, const Json&) {
  std::vector<std::string> joined;
  for (const auto& p : app_state::project_list(state).list_projects()) {
    // The names are copied out, so the comparison below needs no reference into the registry
    // across the awaits.
    if (p.shared) joined.push_back(*p.shared);
  }
  auto invitations_op = share::list_repo_invitations();
  std::vector<Json> invitations = co_await std::move(invitations_op);
  auto repos_op = share::list_shared_repos();
  std::vector<Json> repos = co_await std::move(repos_op);
  Json joinable = Json::array();
  for (Json& entry : repos) {
    const Json& repo = entry["repo"];
    // The text check must come first, because get_ref throws on another type. An entry whose
    // "repo" isn't text matches no local project and stays in the list.
    bool local = repo.is_string() &&
                 std::find(joined.begin(), joined.end(), repo.get_ref<const std::string&>()) !=
                     joined.end();
    // `repo` refers into `entry`, so it must not be used once the entry has been moved.
    if (!local) joinable.push_back(std::move(entry));
  }
  co_return Json{{"invitations", Json(invitations)}, {"joinable", joinable}};
}

asio::awaitable<Json> restore_version(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  std::string hash = read_text_arg(args, "hash");
  std::string subject = read_optional_text_arg(args, "subject").value_or("");
  // Asked before any file is touched, so a restore isn't started while the agent is working in the
  // same project.
  auto busy_op = agent::agent_is_busy(app_state::agent_services(state), project.id);
  if (co_await std::move(busy_op)) throw Error("wait for Claude to finish before restoring");
  // Subject "Add header" and hash a1b2c3 give: Restore “Add header” (a1b2c3). Without a subject
  // the quotes stay, with nothing between them.
  std::string message = "Restore \u201c" + subject + "\u201d (" + hash + ")";
  auto restore = [folder = project.path, hash, message] {
    return share::restore_to_revision(folder, hash, message);
  };
  auto op = core::run_blocking(std::move(restore));
  std::optional<std::string> id = co_await std::move(op);
  co_return id ? Json(*id) : Json();
}

}  // namespace

void register_share_commands(CommandTable& table) {
  table.add("share_project", share_project);
  table.add("sync_project", sync_project);
  table.add("project_people", project_people);
  table.add("join_shared", join_shared);
  table.add("shared_projects", shared_projects);
  table.add("restore_version", restore_version);
}

}  // namespace morvane::commands
