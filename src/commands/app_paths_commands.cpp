// The program's own folders and executable, for the settings' storage rows and the tool-server
// command lines the interface shows.
#include <filesystem>
#include <system_error>

#include "commands/table.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace morvane::commands {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// New projects go to ~/Morvane; without a home folder the relative "Morvane" stands for it.
asio::awaitable<Json> app_paths(app_state::AppState&, const Json&) {
  fs::path designs = paths::projects_dir().value_or(fs::path("Morvane"));
  auto data = paths::app_data_dir();
  if (!data) throw Error("the application data folder cannot be found", {"HOME is not set"});
  std::error_code ec;
  fs::path exe = paths::own_executable(ec);
  if (ec) throw Error("the running executable cannot be found", {os_error_text(ec)});
  Json out = Json::object();
  out["designs"] = designs.string();
  out["systems"] = (designs / "Design Systems").string();
  out["data"] = data->string();
  out["exe"] = exe.string();
  co_return out;
}

}  // namespace

void register_app_paths_commands(CommandTable& table) {
  table.add("app_paths", app_paths);
}

}  // namespace morvane::commands
