// Tweaks: the design tokens a project describes in tweaks.json, written as CSS custom properties
// on :root into tweaks.css. The core never creates tweaks.json; it updates values in it and
// regenerates tweaks.css from it. Blocking file work.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::projects {
struct Project;
}

namespace morvane::pages {

namespace fs = std::filesystem;

// The text of tweaks.css for a tweaks.json document (only its "tweaks" array is read).
std::string tweaks_css_text(const Json& document);

// Sets the value of every tweak whose `var` is a key of `values` (an object) and differs, rewrites
// tweaks.json (pretty, two spaces, one final line feed) and tweaks.css, and answers the labels of
// the changed tweaks in file order. "no tweaks.json" (with the reading error) and "tweaks.json
// isn't valid JSON" (with the parser's message) change nothing on disk.
std::vector<std::string> write_tweaks_css(const fs::path& project_folder, const Json& values);

// save_tweaks: write_tweaks_css under the project's lock, then, when something changed and the
// project is not a plain folder, one commit "Tweaks: <labels>" that a run of saves keeps amending
// (never a commit already on the shared remote).
void save_tweaks(const projects::Project& project, const Json& values);

}  // namespace morvane::pages
