// The kit commands: `kit_info`, `install_kit` and `export_kit`, a design system or voice used in
// the user's own code. The file work runs on the blocking pool; the voice area supplies the brief,
// the locales and the voice's name.
#include <unistd.h>

#include "app_state/app_state.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "context/kits.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/partial_file.hpp"
#include "core/runtime.hpp"
#include "core/user_folder.hpp"
#include "pages/export_start.hpp"
#include "projects/project.hpp"
#include "systems/voices.hpp"

namespace morvane::commands {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

context::VoiceFunctions voice_functions() {
  context::VoiceFunctions v;
  v.write_brief = [](const files::UserFolder& folder, const fs::path& shown) { systems::voice_brief(folder, shown); };
  v.files_for_kit = [](const fs::path& folder) { return systems::voice_files_for_kit(folder); };
  v.voice_name = [](const fs::path& project_folder) -> std::optional<std::string> {
    Json overview = systems::load_voice_system(project_folder);
    return json::text_member(overview, "name");
  };
  return v;
}

// {id} → {folder, section, prompt}.
asio::awaitable<Json> kit_info(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  auto work = [project] { return context::kit_info(project, voice_functions()); };
  auto op = core::run_blocking(std::move(work));
  co_return co_await std::move(op);
}

// {id, folder} → {folder, files}.
asio::awaitable<Json> install_kit(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  std::string folder = read_text_arg(args, "folder");
  auto work = [project, folder] { return context::install_kit(project, folder, voice_functions()); };
  auto op = core::run_blocking(std::move(work));
  co_return co_await std::move(op);
}

// {id} → the path of the archive written into the Downloads folder.
asio::awaitable<Json> export_kit(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  auto downloads = pages::downloads_folder();
  if (!downloads) throw Error("no Downloads folder");
  auto work = [project, folder = *downloads] {
    const std::string stem = context::kit_safe_name(project.name) + " " + context::kit_label(project);
    // Taken exclusively, so two exports at once never write one file; made under a hidden name
    // that takes this one once whole, and removed on failure.
    auto archive = pages::reserve_download(folder, stem, "zip");
    context::export_kit(project, archive->path(), voice_functions());
    return archive->commit().string();
  };
  auto op = core::run_blocking(std::move(work));
  std::string path = co_await std::move(op);
  co_return Json(path);
}

}  // namespace

void register_kit_commands(CommandTable& table) {
  table.add("kit_info", kit_info);
  table.add("install_kit", install_kit);
  table.add("export_kit", export_kit);
}

}  // namespace morvane::commands
