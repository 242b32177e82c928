// Kits: a design-system or voice project used in the user's own code. The kit folder
// (`design-system/` or `voice/`) is a copy of the system or voice; the marked section between
// "<!-- morvane:<kit> -->" and "<!-- /morvane:<kit> -->" in CLAUDE.md and AGENTS.md tells a coding
// agent how to follow it. A kit is installed into a code folder or exported as a ZIP archive with
// a README into the Downloads folder.
//
// Face header of the kits. The voice work (its brief, locales and name) belongs to the voice
// area and is handed in as `VoiceFunctions`. Everything here is blocking file work with no lock
// and no state: run the installation and the export off the run time's workers. Errors are
// `Error`s with the texts given per function; a kind other than design system or voice fails
// with "only design systems and voices can be used in code".
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::projects {
struct Project;
}
namespace morvane::files {
class UserFolder;
}

namespace morvane::context {

namespace fs = std::filesystem;

// What a kit needs of a voice folder.
struct VoiceFunctions {
  // Writes BRIEF.md into the voice folder (reading and writing beneath its handle); `shown` is the
  // folder as the code folder sees it ("voice", "design-system/voice"). Throws on failure.
  std::function<void(const files::UserFolder& voice_folder, const fs::path& shown)> write_brief;
  // The voice's locale codes in order, and whether voice.yaml, VOICE.md or terms.yaml holds
  // "{brand}".
  std::function<std::pair<std::vector<std::string>, bool>(const fs::path& voice_folder)> files_for_kit;
  // The `name` of the voice overview of a project folder when it is a string, else nothing.
  std::function<std::optional<std::string>(const fs::path& project_folder)> voice_name;
};

// "design-system" for a design system, "voice" for a voice.
std::string kit_folder_name(const projects::Project& project);

// Writes parent/<kit> (made): a design system's whole folder (no dot-names, links, top-level
// uploads or node_modules) with BRIEF.md in its voice, or a voice's `voice` folder with BRIEF.md,
// read beneath a handle on the project's folder (never through a link). `parent` is a folder being
// built (the fresh folder of files::UserFolder::build_into_free or replace_folder), so the files
// are written in place and synced once with the build. Throws "<name> has no DESIGN.md or tokens.css yet; finish the design system in its
// project first", "<name> has no voice.yaml yet; finish the voice in its project first", or the
// copy's and the brief's errors.
void write_kit_folder(const projects::Project& project, const files::UserFolder& parent,
                      const VoiceFunctions& voice);

// The paragraph and bullets that tell a coding agent to write in the voice kept in
// `voice_folder` (as the code folder sees it).
std::string voice_usage_text(std::string_view voice_name, std::string_view voice_folder,
                             const std::vector<std::string>& locales, bool brand);

// The agent section of the kit (markdown, ending with a line break, without markers).
std::string kit_section(const projects::Project& project, const VoiceFunctions& voice);

// The old text of an agent file with the kit's marked block put in or replaced.
std::string merge_kit_section(std::string_view old_text, std::string_view kit, std::string_view section);

// Installs the kit into the code folder `folder` and writes its section into CLAUDE.md and/or
// AGENTS.md. Answers {"folder": <folder>/<kit>, "files": [the agent files written]}. Throws
// "<folder> isn't a folder", "pick your code project's folder, not one that holds <name>",
// "<folder> already has a <kit>/ folder that isn't from Morvane; move it or pick another
// folder", the errors of write_kit_folder, or "couldn't write CLAUDE.md" (or AGENTS.md) with the
// system's reason.
Json install_kit(const projects::Project& project, const std::string& folder, const VoiceFunctions& voice);

// {"folder": <kit>, "section": kit_section, "prompt": a first request for the coding agent}.
Json kit_info(const projects::Project& project, const VoiceFunctions& voice);

// The README of an exported kit, ending with `section`.
std::string kit_readme(const projects::Project& project, std::string_view section);

// The project name with "/" and ":" made "-": the archive's file name and top folder ("kit" for a
// name of only dots, which would lead out of the folder the archive is unpacked into).
std::string kit_safe_name(std::string_view name);
// "voice" for a voice, "design system" otherwise.
std::string kit_label(const projects::Project& project);

// Writes a ZIP archive of everything below `source` (entries named by their path below it with
// "/", after "<top>/" when `top` is given; folders get entries ending in "/"), leaving out the
// entries whose first part is in `leave_out`, every ".DS_Store" and links. Replaces `zip`.
// Throws "couldn't create the zip" with the system's reason, or the listing's, reading's and
// writing's errors (a partly written archive then stays).
void zip_folder(const fs::path& source, const fs::path& zip, const std::optional<std::string>& top,
                const std::vector<std::string>& leave_out);

// Packs the kit with its README into `archive` (its top folder the safe name), staged in a
// private temporary folder (mkdtemp) that is removed whether the export succeeds or fails.
void export_kit(const projects::Project& project, const fs::path& archive, const VoiceFunctions& voice);

}  // namespace morvane::context
