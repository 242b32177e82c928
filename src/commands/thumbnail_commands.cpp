// The thumbnail listings of projects and design templates. Both answer from file metadata at
// once and leave the rendering of missing pictures to a background task.
#include "agent/agent_table.hpp"
#include "app_state/app_state.hpp"
#include "commands/table.hpp"
#include "core/json.hpp"
#include "projects/names.hpp"
#include "projects/registry.hpp"
#include "render_jobs/thumbnails.hpp"
#include "servers/page_list.hpp"
#include "servers/preview_server.hpp"

namespace morvane::commands {

namespace {

namespace asio = boost::asio;
using projects::Project;

constexpr std::string_view kTemplatesPrefix = "templates/";

bool strip_suffix(std::string& text, std::string_view tail) {
  if (text.size() < tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  text.erase(text.size() - tail.size());
  return true;
}

// The template name of a page path, or nothing when the page is no template: the path after
// "templates/" without its trailing "/index.html"s and then its trailing ".html"s, holding no
// further "/".
std::optional<std::string> template_name(const std::string& page) {
  if (page.compare(0, kTemplatesPrefix.size(), kTemplatesPrefix) != 0) return std::nullopt;
  std::string name = page.substr(kTemplatesPrefix.size());
  while (strip_suffix(name, "/index.html")) {
  }
  while (strip_suffix(name, ".html")) {
  }
  if (name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

std::vector<Project> registered_projects(app_state::AppState& state) {
  if (!state.projects) return {};
  return state.projects->list_projects();
}

asio::awaitable<Json> thumbnails(app_state::AppState& state, const Json&) {
  auto projects = registered_projects(state);
  std::vector<std::string> ids;
  for (const auto& p : projects) ids.push_back(p.id);
  // A picture rendered for the listing is a write into the project's records: it holds the
  // project's work, so a removal that begins meanwhile gets no picture after it answered.
  auto looking = agent::project_work_holders(app_state::agent_services(state), std::move(ids));
  auto holders = co_await std::move(looking);
  std::map<std::string, render_jobs::ThumbnailHold> holds(holders.begin(), holders.end());
  co_return render_jobs::list_thumbnails(state.data_dir, projects, holds);
}

asio::awaitable<Json> design_templates(app_state::AppState& state, const Json&) {
  std::vector<Json> entries;
  std::vector<render_jobs::ThumbnailRequest> requests;
  for (const auto& project : registered_projects(state)) {
    if (project.kind != projects::Kind::system) continue;
    std::optional<std::string> base;
    for (const auto& page : servers::list_page_files(project.path)) {
      auto name = template_name(page);
      if (!name) continue;
      if (!base) base = servers::ensure_preview_server(project.id);
      std::string key =
          projects::underscore_non_alphanumeric("tpl-" + project.id + "-" + *name);
      std::string url = *base + page + "?raw=1";
      Json entry = Json::object();
      entry["systemId"] = project.id;
      entry["systemName"] = project.name;
      entry["url"] = url;
      entry["thumbKey"] = key;
      entry["path"] = page;
      entry["name"] = *name;
      entry["updatedAt"] = project.updated_at;
      entries.push_back(std::move(entry));
      requests.push_back({std::move(key), std::move(url), project.path / page});
    }
  }
  Json versions = render_jobs::thumbnail_entry(state.data_dir, requests);
  Json answer = Json::array();
  for (auto& entry : entries) {
    auto it = versions.find(entry["thumbKey"].get<std::string>());
    entry["thumb"] = it == versions.end() ? Json(nullptr) : *it;
    answer.push_back(std::move(entry));
  }
  co_return answer;
}

}  // namespace

void register_thumbnail_commands(CommandTable& table) {
  table.add("design_templates", design_templates);
  table.add("thumbnails", thumbnails);
}

}  // namespace morvane::commands
