// Where a duplicated design system or voice came from: the copy of the source's files and, for a
// voice, its name, its source (`based_on`), the "{brand}" placeholder and a changelog entry.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::projects {
struct Project;
}
namespace morvane::files {
class UserFolder;
}

namespace morvane::context {

namespace fs = std::filesystem;

// Copies the source project's folder into `new_folder` (a whole-project copy: no dot-names, no
// links, no top-level uploads or node_modules). For a voice it then rewrites voice/voice.yaml
// (the first `name:` line, one `based_on:` line after it), fills "{brand}" in the voice's yaml,
// yml and md files with the new name and adds "- Copied from the <source> voice as <name>." to
// voice/CHANGELOG.md. A copy without voice/voice.yaml stands without lineage. The source is read
// and the copy written beneath folder handles, never through a link; the copy is built beside
// `new_folder` (whose parent must exist) and swapped in whole, its files synced once together.
// The voice's files are read as regular files of at most 8 MiB: anything else fails with
// "couldn't read <new_folder>/voice/<file>" and the reason. Throws the file system's
// Error; `new_folder` then stays as it was.
void record_based_on(const projects::Project& source, const fs::path& new_folder,
                     const std::string& new_name);

// The text in double quotes, a double quote or backslash in it escaped (\" and \\, as the YAML
// reader takes them) and line feeds left out, so it reads back as it was.
std::string quote_yaml_string(std::string_view text);

// Replaces every "{brand}" with the name in the files below `folder` (walked beneath its handle,
// links left alone) whose extension is exactly
// yaml, yml or md. In a YAML file a placeholder between double quotes gets the name with its
// double quotes and backslashes escaped, one between single quotes with its single quotes
// doubled, so the value reads back as the name. Throws Error (also for such a file that is not
// valid UTF-8).
void fill_brand_placeholder(const files::UserFolder& folder, const std::string& name);

}  // namespace morvane::context
