// Writing voices. A voice lives in a folder of plain files (voice.yaml, VOICE.md, locales/,
// surfaces/, patterns/, examples/, terms.yaml, rules.yaml, CHANGELOG.md) and nowhere else: every
// operation here goes back to the files, so an edit counts at the next read. A project's voice
// folder is its own `voice/` or the copy its design system suggests in `design-system/voice`;
// `voice/.none` opts the project out.
//
// Face header of the `systems` room for voices. Nothing here throws except where a function says
// so: a missing or unreadable file reads as absent. Only `voice_brief` and the copy functions
// write. No state is kept; any thread may call.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::systems {

namespace fs = std::filesystem;

// ---- the voice folder ----

// Whether `voice/.none` (any kind of entry) exists in the project folder.
bool voice_opted_out(const fs::path& project_folder);
// `voice` or else `design-system/voice` under the project folder, the first holding voice.yaml;
// none when opted out or when neither does.
std::optional<fs::path> find_voice_folder(const fs::path& project_folder);
// The source locale (`source_locale` when a string, else "en") and then every code of `locales`
// that differs from it, in order.
std::vector<std::string> voice_locales(const fs::path& voice_folder);
// The voice overview the interface's voice page shows, or null when the project has no voice.
Json load_voice_system(const fs::path& project_folder);

// ---- writing rules ----

// Whether the pattern covers the locale code: equal ignoring ASCII case, or the code begins with
// the pattern and a hyphen ("de" covers "de-AT", "de-AT" doesn't cover "de").
bool locale_matches(std::string_view pattern, std::string_view locale);
// The rule set {avoid, terms, rules} of one locale, compiled from the values of terms.yaml and
// rules.yaml (null for a missing file).
Json build_rule_set(std::string_view locale, const Json& terms, const Json& rules);

// ---- briefs and the agent's prompt ----

// The short digest of the voice for one locale, line by line.
std::string render_voice_brief(const fs::path& voice_folder, std::string_view locale);
// Writes BRIEF.md into the voice folder: the briefs of all its locales. Throws the file
// system's Error when it can't be written.
void voice_brief(const fs::path& voice_folder);
// The voice section of the agent's system prompt, or none when the project has no voice folder.
std::optional<std::string> voice_prompt_section(const fs::path& project_folder,
                                                const std::optional<std::string>& language);
// The voice's locales and whether voice.yaml, VOICE.md or terms.yaml holds "{brand}".
std::pair<std::vector<std::string>, bool> voice_files_for_kit(const fs::path& voice_folder);

// ---- the page checker's project rules ----

// The design system's fonts and colours and the voice rules of a project, or none when it has
// neither a token stylesheet nor voice rules.
std::optional<Json> check_rules(const fs::path& project_folder);
// The built-in rules against machine-written phrasing, for the page checker: {"byLocale":
// language code → {"avoid", "rules"}, "aliases": other language code → a code of byLocale}.
// Built from the compiled-in writing lists once per process (under a one-time guard) and copied
// for every caller.
Json writing_rules();

// ---- copies of a voice ----

// Newest last-write time of anything inside the folder, at any depth, in whole seconds since the
// Unix epoch; 0 when the folder can't be listed. The folder's own time doesn't count.
long long newest_modification_time(const fs::path& folder);
// Refreshes target/voice from the voice project's voice/ when the source changed since the copy
// (the stamp in target/voice/.copied differs), and records the new stamp. Throws Error: "that
// voice has no voice.yaml yet; finish it in its project first", or the file system's.
void copy_voice_into_project(const fs::path& target, const fs::path& voice_project);
// Whether target/voice is a copy (it holds voice.yaml) whose stamp no longer matches the source.
bool voice_copy_is_stale(const fs::path& target, const fs::path& voice_project);

}  // namespace morvane::systems
