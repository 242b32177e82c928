/*
 * Turns a page name from a request into a file beneath the project folder and carries out the page
 * commands on it. page_components splits the name, and page_name_to_change adds the stricter rules
 * for pages that are rewritten or deleted. The commands that change files work through the handle
 * from open_project_folder and finish with a commit, reached only when the file work didn't throw.
 * save_edits and set_image_slot also hold the project's lock from before their read until after
 * the commit, so such calls on one project run one after the other.
 */
#include "pages/page_files.hpp"

#include <system_error>

#include "context/git.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "pages/image_slots.hpp"
#include "pages/storage.hpp"
#include "projects/names.hpp"
#include "projects/project.hpp"
#include "servers/page_list.hpp"

namespace morvane::pages {

namespace {

// The name's plain components, or nothing when it is no plain relative name.
std::optional<std::vector<std::string_view>> page_components(std::string_view name) {
  std::vector<std::string_view> parts;
  // An empty name is not malformed here: it gives an empty list, which page_name_to_change later
  // refuses as no page.
  if (name.empty()) return parts;
  if (is_separator(name.front())) return std::nullopt;
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return std::nullopt;
  std::size_t start = 0;
  bool first = true;
  // The equal sign allows a last pass with an empty part after a trailing separator: "a//b/"
  // splits into "a", "", "b" and "", and only "a" and "b" are kept.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    parts.push_back(part);
  }
  return parts;
}

fs::path join_checked(const fs::path& folder, std::string_view name,
                      const std::vector<std::string_view>& parts) {
  fs::path joined = folder;
  for (auto part : parts) joined /= std::string(part);
  // Checked on the joined path, because a link inside the project can lead out of it even when no
  // component is "..".
  if (!files::path_is_inside(folder, joined)) {
    throw Error(std::string(name) + " points outside the project");
  }
  return joined;
}

// The page's plain components joined with "/", checked as resolve_page_to_change checks them.
std::string page_name_to_change(std::string_view name) {
  auto parts = page_components(name);
  if (!parts) throw Error("invalid path " + std::string(name));
  for (auto part : *parts) {
    if (part.front() == '.') throw Error("invalid path " + std::string(name));
  }
  if (parts->empty() || !parts->back().ends_with(".html")) {
    throw Error(std::string(name) + " isn't a page");
  }
  std::string joined;
  for (auto part : *parts) {
    // A NUL byte would end the name early in a system call, which would then act on another file
    // than the one checked.
    if (part.find('\0') != std::string_view::npos) throw Error("invalid path " + std::string(name));
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

// Removes a page's file beneath the project's handle: a file or a link itself, never a folder
// and never through a link on the way.
void remove_page_file(const files::UserFolder& project, const std::string& name) {
  switch (project.kind(name)) {
    case files::EntryKind::missing:
      throw_os_error(std::make_error_code(std::errc::no_such_file_or_directory), name);
    case files::EntryKind::folder:
      throw Error("couldn't remove " + name, {"it is a folder"});
    default:
      project.remove(name);
  }
}

}  // namespace

fs::path resolve_page_path(const fs::path& project_folder, std::string_view name) {
  auto parts = page_components(name);
  if (!parts) throw Error("invalid path " + std::string(name));
  return join_checked(project_folder, name, *parts);
}

fs::path resolve_page_to_change(const fs::path& project_folder, std::string_view name) {
  (void)page_name_to_change(name);
  // The call above throws for every name page_components turns down, so its result can be
  // dereferenced here unchecked.
  return join_checked(project_folder, name, *page_components(name));
}

std::string new_page_text(std::string_view title, bool link_tweaks) {
  std::string out =
      "<!doctype html>\n"
      "<html lang=\"en\">\n"
      "  <head>\n"
      "    <meta charset=\"utf-8\" />\n"
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
      "    <title>";
  out += escape_html_text(title);
  out += "</title>";
  if (link_tweaks) out += "\n    <link rel=\"stylesheet\" href=\"tweaks.css\" />";
  out +=
      "\n"
      "  </head>\n"
      "  <body></body>\n"
      "</html>\n";
  return out;
}

std::string new_page(const projects::Project& project, std::string_view name) {
  const std::string title = text::trim_white_space(name);
  const std::string stem = projects::slugify(title);
  const files::UserFolder folder = open_project_folder(project.path);
  // A page made while tweaks.css doesn't exist carries no link to it.
  const bool link = folder.kind("tweaks.css") != files::EntryKind::missing;
  // With the stem "plan" the names tried are plan.html, plan-2.html, plan-3.html; the commit
  // message uses the one actually taken.
  const std::string file_name = save_as_free_file(
      folder, [&](int n) { return n == 1 ? stem + ".html" : stem + "-" + std::to_string(n) + ".html"; },
      new_page_text(title, link));
  context::commit_unless_folder(project, "New page " + file_name);
  return file_name;
}

void delete_page(const projects::Project& project, std::string_view page) {
  const std::string name = page_name_to_change(page);
  remove_page_file(open_project_folder(project.path), name);
  context::commit_unless_folder(project, "Discard variant");
}

std::string keep_variant(const projects::Project& project, std::string_view page) {
  auto variant = servers::parse_variant_page(page);
  if (!variant) throw Error("not a variant page");
  const std::string& base = variant->first;
  const std::string from = page_name_to_change(page);
  // Both names are checked before the move, so a refused name leaves the project as it was.
  const std::string to = page_name_to_change(base);
  const files::UserFolder folder = open_project_folder(project.path);
  folder.move(from, to);
  // Listed after the move, when the kept variant no longer stands under its own name and so can't
  // be removed with its siblings.
  for (const auto& other : servers::list_page_files(project.path)) {
    auto parsed = servers::parse_variant_page(other);
    if (!parsed || parsed->first != base) continue;
    remove_page_file(folder, page_name_to_change(other));
  }
  context::commit_unless_folder(project, "Keep " + std::string(page) + " as " + base);
  return base;
}

std::vector<TextChange> save_edits(const projects::Project& project, std::string_view page,
                                   const std::vector<Edit>& edits) {
  const std::string name = page_name_to_change(page);
  const files::UserFolder folder = open_project_folder(project.path);
  // Taken before the read: an edit saved by another call between this read and write would
  // otherwise be overwritten with older text.
  std::lock_guard guard(project_lock(project.id));
  EditResult result = apply_edits(read_text_file(folder, name), edits);
  write_whole_file(folder, name, result.page);
  context::commit_unless_folder(project, "Edit " + std::string(page));
  // unapplied is a member of a local, which a plain return would copy.
  return std::move(result.unapplied);
}

void set_image_slot(const projects::Project& project, std::string_view page, std::uint64_t index,
                    std::string_view image, const std::string& message) {
  const std::string name = page_name_to_change(page);
  const files::UserFolder folder = open_project_folder(project.path);
  std::lock_guard guard(project_lock(project.id));
  // The lookup works on the text read under the lock, and a failed one throws before anything is
  // written.
  auto changed = set_image_slot_src(read_text_file(folder, name), index, page_relative_src(page, image));
  if (!changed) throw Error(std::string(kNoSuchSlot));
  write_whole_file(folder, name, *changed);
  context::commit_unless_folder(project, message);
}

void check_image_slot(const projects::Project& project, std::string_view page, std::uint64_t index) {
  const std::string name = page_name_to_change(page);
  // The answer holds for the text read now, without the lock; set_image_slot looks the slot up
  // again when it writes.
  if (!has_settable_slot(read_text_file(open_project_folder(project.path), name), index)) {
    throw Error(std::string(kNoSuchSlot));
  }
}

}  // namespace morvane::pages
