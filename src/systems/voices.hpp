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

namespace morvane::files {
class UserFolder;
}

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

// The built-in languages with writing rules against machine-sounding text, by two-letter code in
// the order of `byLocale` ("ar" first, "zh" last). Each one's rule file is the built-in text
// "agent/guides/writing/<code>.yaml", the same text the agent's guides folder gets.
const std::vector<std::string_view>& writing_language_codes();
// The per-language writing rules {byLocale, aliases}: every language file parsed and compiled
// into a rule set without terms, its rules stripped of their `bad` and `fine` examples, and the
// codes that stand for a listed language ("no" and "nn" for "nb", ...). Built afresh on each call.
Json build_writing_rules();
// A copy of the per-language writing rules, which this process builds once, on the first call
// (callers arriving during that build wait for it). The copy belongs to the caller.
Json writing_rules();

// ---- briefs and the agent's prompt ----

// The short digest of the voice for one locale, line by line.
std::string render_voice_brief(const fs::path& voice_folder, std::string_view locale);
// Writes BRIEF.md into the voice folder: the briefs of all its locales. Throws the file
// system's Error when it can't be written.
void voice_brief(const fs::path& voice_folder);
// The same into a folder already open, every file read and BRIEF.md written beneath its handle
// (never through a link); `shown` is the folder's path as the brief's guide line names it.
void voice_brief(const files::UserFolder& voice_folder, const fs::path& shown);
// The voice section of the agent's system prompt, or none when the project has no voice folder.
std::optional<std::string> voice_prompt_section(const fs::path& project_folder,
                                                const std::optional<std::string>& language);
// The voice's locales and whether voice.yaml, VOICE.md or terms.yaml holds "{brand}".
std::pair<std::vector<std::string>, bool> voice_files_for_kit(const fs::path& voice_folder);

// ---- the page checker's project rules ----

// The design system's fonts and colours and the voice rules of a project, or none when it has
// neither a token stylesheet nor voice rules.
std::optional<Json> check_rules(const fs::path& project_folder);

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
