// The fresh picture after an agent's turn.
#include "agent/after_turn.hpp"
#include "render_jobs/thumbnails.hpp"

namespace morvane::render_jobs {

void register_thumbnail_after_turn() {
  agent::register_after_turn_hook("thumbnail", [](const agent::AfterTurn& turn) {
    // A turn that changed nothing keeps an existing picture; a missing one is made, and so is one
    // where no picture of the program's stands (a link, a FIFO: the render replaces it).
    if (!turn.commit && thumbnail_version(turn.data_dir, turn.project.id)) return;
    // The render holds the turn's ticket for its write: a picture of a removed project is never
    // written, and a removal answers only after a write under way.
    spawn_thumbnail_task(turn.data_dir, {turn.project}, [ticket = turn.ticket] { return ticket.hold_write(); });
  });
}

}  // namespace morvane::render_jobs
