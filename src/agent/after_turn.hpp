// The work that other areas do around an agent turn: the fresh thumbnail, the sync of a shared
// project, the automatic check, and the teammates' note put before a message. Each is started
// (never awaited) by the output reader or asked by send_message; the owning areas fill them in.
#pragma once
#include <optional>
#include <string>

namespace morvane::projects {
struct Project;
}

namespace morvane::agent {

struct ReaderContext;

// Renders the project's thumbnail again when the turn committed or none exists yet.
void refresh_thumbnail_after_turn(const ReaderContext& ctx, const projects::Project& project,
                                  bool committed);
// Syncs a shared project with its repository after a turn.
void start_auto_sync(const ReaderContext& ctx, const std::string& project_id);
// Starts the automatic check of the turn's work.
void start_auto_check(const ReaderContext& ctx, const projects::Project& project,
                      const std::optional<std::string>& commit);
// Takes (and empties) the note on files that teammates changed in a shared project.
std::optional<std::string> take_teammate_changes_note(const std::string& project_id);

}  // namespace morvane::agent
