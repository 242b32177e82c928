// The fresh picture after an agent's turn.
#include <system_error>

#include "agent/after_turn.hpp"
#include "render_jobs/thumbnails.hpp"

namespace morvane::render_jobs {

void register_thumbnail_after_turn() {
  agent::register_after_turn_hook("thumbnail", [](const agent::AfterTurn& turn) {
    if (!turn.commit) {
      // A turn that changed nothing keeps an existing picture; a missing one is made.
      auto file = thumbs_dir(turn.data_dir, turn.project.id);
      std::error_code ec;
      if (file && std::filesystem::exists(*file, ec)) return;
    }
    spawn_thumbnail_task(turn.data_dir, {turn.project});
  });
}

}  // namespace morvane::render_jobs
