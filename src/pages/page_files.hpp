// The page commands' work on a project's files: the page-name guard, new pages, deleting pages,
// keeping a variant, and writing Edit-mode edits and image slots into a page. Each changing
// operation ends with one commit of the project (never in a plain folder; a commit that can't be
// made is dropped). All of it blocks (file work and git): run it on the blocking pool.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pages/edits.hpp"

namespace morvane::projects {
struct Project;
}

namespace morvane::pages {

namespace fs = std::filesystem;

// The file of a page named by the interface. "/" and "\" both separate; empty components and "."
// after the first are skipped. "invalid path <name>" for a root, a drive or share prefix, a first
// component "." or any ".."; "<name> points outside the project" when the joined path (through its
// nearest existing ancestor, links followed) leaves the project folder. Creates nothing.
fs::path resolve_page_path(const fs::path& project_folder, std::string_view name);

// The same guard for the commands that delete or rewrite a page: the name must also end in
// ".html" ("<name> isn't a page") and no component may begin with "." ("invalid path <name>"), so
// a name can never reach a hidden file such as .git/config or .morvane/comments/x.json.
fs::path resolve_page_to_change(const fs::path& project_folder, std::string_view name);

// The text of a new page titled `title` (HTML-escaped), linking tweaks.css when asked.
std::string new_page_text(std::string_view title, bool link_tweaks);

// Writes a new top-level page named after the slug of `name` (<slug>.html, else <slug>-2.html,
// -3, ... taken exclusively), commits "New page <file>" and answers the file name.
std::string new_page(const projects::Project& project, std::string_view name);

// Deletes the page file and commits "Discard variant". The system's error when it can't.
void delete_page(const projects::Project& project, std::string_view page);

// Replaces the variant's base page with the variant, deletes the base page's other variants,
// commits "Keep <variant> as <base>" and answers the base page. "not a variant page" for a page
// that is no variant; the first file failure stops it (what was done stays, nothing committed).
std::string keep_variant(const projects::Project& project, std::string_view page);

// Reads the page, applies the edits, writes it back whole and commits "Edit <page>". Answers the
// text changes that found no place.
std::vector<TextChange> save_edits(const projects::Project& project, std::string_view page,
                                   const std::vector<Edit>& edits);

// The text a failed slot lookup answers.
inline constexpr std::string_view kNoSuchSlot = "that image slot isn't in the page's source";

// Writes the project-relative `image` into slot `index` of the page (as seen from the page) and
// commits `message`. kNoSuchSlot when the page has no such slot (the file is left untouched).
void set_image_slot(const projects::Project& project, std::string_view page, std::uint64_t index,
                    std::string_view image, const std::string& message);

// Checks, without writing, that the page resolves, reads and has slot `index`: the errors
// set_image_slot would give.
void check_image_slot(const projects::Project& project, std::string_view page, std::uint64_t index);

}  // namespace morvane::pages
