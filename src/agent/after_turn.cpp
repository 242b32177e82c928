// Until the thumbnail, sync and automatic-check areas are part of the program, the after-turn work
// has nothing to do: no thumbnail renderer, no shared projects, no check.
#include "agent/after_turn.hpp"

#include "agent/output_reader.hpp"
#include "projects/project.hpp"

namespace morvane::agent {

void refresh_thumbnail_after_turn(const ReaderContext&, const projects::Project&, bool) {}

void start_auto_sync(const ReaderContext&, const std::string&) {}

void start_auto_check(const ReaderContext&, const projects::Project&,
                      const std::optional<std::string>&) {}

std::optional<std::string> take_teammate_changes_note(const std::string&) { return std::nullopt; }

}  // namespace morvane::agent
