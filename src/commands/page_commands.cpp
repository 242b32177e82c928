// The page listings of a project: its page paths in page order (home page first, shallow before
// deep, variants after their base) and, for each, its last change. The folder walk runs on the
// blocking pool.
#include <sys/stat.h>

#include <cstdint>

#include "app_state/app_state.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/registry.hpp"
#include "servers/page_list.hpp"

namespace morvane::commands {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

asio::awaitable<Json> list_pages(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  auto walk = core::run_blocking([folder = project.path] { return servers::list_page_files(folder); });
  std::vector<std::string> pages = co_await std::move(walk);
  co_return Json(pages);
}

asio::awaitable<Json> page_info(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  auto walk = core::run_blocking([folder = project.path] {
    Json out = Json::array();
    for (const auto& page : servers::list_page_files(folder)) {
      struct stat st {};
      const fs::path file = folder / fs::path(page);
      Json entry = Json::object();
      entry["path"] = page;
      // Null when the file can't be looked at or its time lies before 1970.
      if (::stat(file.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0) {
        entry["modified"] = static_cast<std::int64_t>(st.st_mtim.tv_sec);
      } else {
        entry["modified"] = nullptr;
      }
      out.push_back(std::move(entry));
    }
    return out;
  });
  Json answer = co_await std::move(walk);
  co_return answer;
}

}  // namespace

void register_page_commands(CommandTable& table) {
  table.add("list_pages", list_pages);
  table.add("page_info", page_info);
}

}  // namespace morvane::commands
