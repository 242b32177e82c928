// The after-turn work that exists so far: the fresh thumbnail. Shared projects and the automatic
// check are not part of the program yet, so their steps have nothing to do.
#include "agent/after_turn.hpp"

#include <system_error>

#include "agent/output_reader.hpp"
#include "projects/project.hpp"
#include "render_jobs/thumbnails.hpp"

namespace morvane::agent {

void refresh_thumbnail_after_turn(const ReaderContext& ctx, const projects::Project& project,
                                  bool committed) {
  if (!committed) {
    // A turn that changed nothing keeps an existing picture; a missing one is made.
    auto file = render_jobs::thumbs_dir(ctx.data_dir, project.id);
    std::error_code ec;
    if (file && std::filesystem::exists(*file, ec)) return;
  }
  render_jobs::spawn_thumbnail_task(ctx.data_dir, {project});
}

void start_auto_sync(const ReaderContext&, const std::string&) {}

void start_auto_check(const ReaderContext&, const projects::Project&,
                      const std::optional<std::string>&) {}

std::optional<std::string> take_teammate_changes_note(const std::string&) { return std::nullopt; }

}  // namespace morvane::agent
