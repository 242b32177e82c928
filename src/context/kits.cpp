#include "context/kits.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/user_folder.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "projects/create.hpp"
#include "projects/project.hpp"

namespace morvane::context {

namespace {

using projects::Kind;
using projects::Project;

constexpr std::string_view kOnlyKits = "only design systems and voices can be used in code";
constexpr const char* kAgentFiles[] = {"CLAUDE.md", "AGENTS.md"};

bool is_voice(const Project& p) { return p.kind == Kind::voice; }

void require_kit_kind(const Project& p) {
  if (p.kind != Kind::system && p.kind != Kind::voice) throw Error(std::string(kOnlyKits));
}

bool entry_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\n' ||
                     s[end - 1] == '\r' || s[end - 1] == '\f' || s[end - 1] == '\v')) {
    --end;
  }
  return std::string(s.substr(0, end));
}

// The path's components after making it absolute and resolving what exists of it.
std::vector<std::string> components(const fs::path& p) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (ec) full = fs::absolute(p).lexically_normal();
  std::vector<std::string> out;
  for (const auto& part : full) {
    if (!part.empty() && part != "/" && part != ".") out.push_back(part.string());
  }
  return out;
}

// Whether one path is the other or lies inside it, component by component, either way round.
bool nested(const fs::path& a, const fs::path& b) {
  auto x = components(a);
  auto y = components(b);
  const auto n = std::min(x.size(), y.size());
  return std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin());
}

}  // namespace

std::string kit_folder_name(const Project& project) {
  require_kit_kind(project);
  return is_voice(project) ? "voice" : "design-system";
}

namespace {

// Writes the kit's files into `dest`, read beneath a handle on the project's folder and written
// beneath `dest`'s: no link on either side is followed. `dest` is a folder being built (the fresh
// folder of a replacement or of a build), so the copy's files share its one sync.
void fill_kit_folder(const Project& project, const files::UserFolder& dest, const VoiceFunctions& voice) {
  const files::UserFolder from = files::UserFolder::open(project.path, project.name);
  if (!is_voice(project)) {
    if (from.kind("DESIGN.md") == files::EntryKind::missing && from.kind("tokens.css") == files::EntryKind::missing) {
      throw Error(project.name +
                  " has no DESIGN.md or tokens.css yet; finish the design system in its project first");
    }
    projects::copy_tree(from, dest, true);
    if (dest.kind("voice/voice.yaml") == files::EntryKind::file && voice.write_brief) {
      voice.write_brief(dest.folder("voice"), fs::path(kit_folder_name(project)) / "voice");
    }
    return;
  }
  if (from.kind("voice/voice.yaml") == files::EntryKind::missing) {
    throw Error(project.name + " has no voice.yaml yet; finish the voice in its project first");
  }
  projects::copy_tree(from.folder("voice"), dest, false);
  if (voice.write_brief) voice.write_brief(dest, kit_folder_name(project));
}

// The most of an agent file (CLAUDE.md, AGENTS.md) that is read to merge the kit's section in.
constexpr std::size_t kMaxAgentFileBytes = std::size_t{16} << 20;

// Where the kit's section of the agent file `name` is written, relative to the code folder: the
// file itself, or, when it is a link to a file inside the folder (AGENTS.md -> CLAUDE.md), the
// file it leads to, so the link stays a link. A link that leads out of the folder, or nowhere, is
// replaced by a file of its own: nothing outside the folder is written.
std::string agent_file_target(const files::UserFolder& code, const std::string& name) {
  if (code.kind(name) != files::EntryKind::link) return name;
  std::error_code ec;
  const fs::path root = fs::canonical(code.path(), ec);
  if (ec) return name;
  const fs::path real = fs::canonical(code.path() / name, ec);
  if (ec) return name;
  const fs::path rel = real.lexically_relative(root);
  if (rel.empty() || *rel.begin() == ".." || rel == ".") return name;
  // Each step must be a real folder and the end a plain file, read beneath the handle.
  if (code.kind(rel.string()) != files::EntryKind::file) return name;
  return rel.string();
}

// The text of the regular file a link leads to, wherever it is, read as a file others placed:
// at most the agent file's bound, nothing for a FIFO, device, folder or a link to nowhere.
std::optional<std::string> text_a_link_shows(const fs::path& link) {
  std::error_code ec;
  const fs::path real = fs::canonical(link, ec);
  if (ec || real.filename().empty()) return std::nullopt;
  try {
    return files::UserFolder::open(real.parent_path()).read_or_none(real.filename().string(), kMaxAgentFileBytes);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

void write_kit_folder(const Project& project, const files::UserFolder& parent, const VoiceFunctions& voice) {
  fill_kit_folder(project, parent.folder(kit_folder_name(project), true), voice);
}

std::string voice_usage_text(std::string_view voice_name, std::string_view voice_folder,
                             const std::vector<std::string>& locales, bool brand) {
  const std::string f(voice_folder);
  std::string languages;
  for (std::size_t i = 0; i < locales.size(); ++i) {
    if (i > 0) languages += ", ";
    languages += locales[i];
  }
  if (languages.empty()) languages = "see `" + f + "/voice.yaml`";
  std::string out;
  out += "Write all user-facing copy (headlines, labels, buttons, empty states, errors, "
         "notifications, emails and docs) in the " + std::string(voice_name) + " voice in `" + f +
         "/`. Languages: " + languages + ".\n\n";
  out += "- Start with `" + f + "/BRIEF.md`, the short version for each language.\n";
  out += "- For more, read `" + f + "/VOICE.md` (personality, tone and what we never say), `" + f +
         "/locales/<lang>.md` (address, register and mechanics), `" + f +
         "/patterns/` (buttons, errors, empty states and more) and `" + f +
         "/examples/` (before and after rewrites).\n";
  out += "- Use the terms in `" + f + "/terms.yaml` and never their forbidden variants, and follow `" +
         f + "/rules.yaml`: never break a rule with `severity: error`.\n";
  out += "- Write each language natively from its locale file and terms, not translated word for word.\n";
  if (brand) out += "- `{brand}` in the voice stands for this product's name.\n";
  return out;
}

namespace {

// Whether the system has a voice folder of its own, as the kit's copy takes it: never one behind a
// link.
bool has_own_voice(const Project& project) {
  try {
    return files::UserFolder::open(project.path, project.name).kind("voice/voice.yaml") == files::EntryKind::file;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

std::string kit_section(const Project& project, const VoiceFunctions& voice) {
  require_kit_kind(project);
  auto voice_files = [&](const fs::path& folder) {
    return voice.files_for_kit ? voice.files_for_kit(folder)
                               : std::pair<std::vector<std::string>, bool>{{}, false};
  };
  if (is_voice(project)) {
    auto [locales, brand] = voice_files(project.path / "voice");
    return "## Voice: " + project.name + "\n\nThis project's copy follows the " + project.name +
           " voice, exported from Morvane. " + voice_usage_text(project.name, "voice", locales, brand) +
           "- Don't edit `voice/`. It is replaced when the voice is exported from Morvane again.\n";
  }
  std::string out = "## Design system: " + project.name + "\n\n";
  out += "The UI in this project follows the " + project.name +
         " design system in `design-system/`, exported from Morvane.\n\n";
  out += "- Read `design-system/DESIGN.md` before you build or change any UI: it sets the "
         "personality, type, color roles, spacing, components, and the do's and don'ts.\n";
  out += "- Build with the tokens in `design-system/tokens.css` (custom properties for color, type, "
         "spacing, radii, shadows and motion), and never hard-code a value that a token covers.\n";
  out += "- Use the classes in `design-system/components.css`, or match them in this codebase's own "
         "framework; the pages in `design-system/components/` and `design-system/foundations/` show "
         "each component in every variant and state.\n";
  out += "- When the system lacks something, compose it from the existing tokens instead of adding "
         "new colors or sizes.\n";
  out += "- Don't edit `design-system/`: it is replaced when the system is exported again. Put "
         "overrides in the project's own CSS.\n";
  if (has_own_voice(project)) {
    auto [locales, brand] = voice_files(project.path / "voice");
    std::optional<std::string> name = voice.voice_name ? voice.voice_name(project.path) : std::nullopt;
    std::string shown = name && *name != "{brand}" ? *name : "system's";
    out += "\n### Voice\n\n" + voice_usage_text(shown, "design-system/voice", locales, brand);
  }
  return out;
}

std::string merge_kit_section(std::string_view old_text, std::string_view kit, std::string_view section) {
  const std::string start = "<!-- morvane:" + std::string(kit) + " -->";
  const std::string end = "<!-- /morvane:" + std::string(kit) + " -->";
  const std::string block = start + "\n" + trim_end(section) + "\n" + end;
  const std::size_t s = old_text.find(start);
  const std::size_t e = old_text.find(end);
  if (s != std::string_view::npos && e != std::string_view::npos && e > s) {
    return std::string(old_text.substr(0, s)) + block + std::string(old_text.substr(e + end.size()));
  }
  std::string kept = trim_end(old_text);
  if (!kept.empty()) return kept + "\n\n" + block + "\n";
  return block + "\n";
}

Json install_kit(const Project& project, const std::string& folder_text, const VoiceFunctions& voice) {
  const fs::path folder(folder_text);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw Error(folder_text + " isn't a folder");
  if (nested(folder, project.path)) {
    throw Error("pick your code project's folder, not one that holds " + project.name);
  }
  const std::string kit = kit_folder_name(project);
  const fs::path dest = folder / kit;
  // Everything in the code folder is looked at, read and written beneath this one handle: no
  // link in it is followed, except an agent file's link that stays inside it (below).
  const files::UserFolder code = files::UserFolder::open(folder, folder_text);
  if (code.kind(kit) != files::EntryKind::missing) {
    // A link at the kit's name counts as the kit's when what it leads to has the kit's files
    // (only looked at); it is then replaced itself, never written through.
    const bool link = code.kind(kit) == files::EntryKind::link;
    auto has = [&](const char* name) {
      return link ? entry_at(dest / name) : code.kind(kit + "/" + name) == files::EntryKind::file;
    };
    const bool ours = is_voice(project) ? has("voice.yaml") : has("DESIGN.md") || has("tokens.css");
    if (!ours) {
      throw Error(folder_text + " already has a " + kit +
                  "/ folder that isn't from Morvane; move it or pick another folder");
    }
  }
  // Built beside under the program's recorded temporary name and swapped in whole: a crash leaves
  // the old kit or the new one, and its half-built folder goes with the program's next start. A
  // link standing at the kit's name is replaced, never written through.
  code.replace_folder(kit, [&](const files::UserFolder& fresh) { fill_kit_folder(project, fresh, voice); });

  const std::string section = kit_section(project, voice);
  std::vector<std::string> names;
  for (const char* name : kAgentFiles) {
    if (code.kind(name) != files::EntryKind::missing) names.emplace_back(name);
  }
  if (names.empty()) names.emplace_back("CLAUDE.md");
  Json files = Json::array();
  std::vector<std::string> written;
  for (const auto& name : names) {
    const std::string target = agent_file_target(code, name);
    files.push_back((folder / name).string());
    // AGENTS.md linked to CLAUDE.md: the one file gets the section once.
    if (std::find(written.begin(), written.end(), target) != written.end()) continue;
    written.push_back(target);
    try {
      // A link that leads out (or nowhere) becomes a file of its own that starts from the text it
      // showed: read (a regular file within the bound, never a FIFO or device), never written.
      std::string old = code.kind(target) == files::EntryKind::link
                            ? text_a_link_shows(folder / target).value_or("")
                            : code.read_if_present(target, kMaxAgentFileBytes).value_or("");
      code.write(target, merge_kit_section(old, kit, section));
    } catch (const std::exception& e) {
      throw Error("couldn't write " + name, {error_text(e)});
    }
  }
  Json out = Json::object();
  out["folder"] = dest.string();
  out["files"] = std::move(files);
  return out;
}

Json kit_info(const Project& project, const VoiceFunctions& voice) {
  const std::string kit = kit_folder_name(project);
  Json out = Json::object();
  out["folder"] = kit;
  out["section"] = kit_section(project, voice);
  if (is_voice(project)) {
    out["prompt"] = "The " + project.name +
                    " voice is in voice/, and CLAUDE.md says how to use it. Review the user-facing "
                    "copy on a few of the main screens against it and list the biggest gaps, the "
                    "most important first. Don't change anything yet.";
  } else {
    out["prompt"] = "The " + project.name +
                    " design system is in design-system/, and CLAUDE.md says how to use it. Wire "
                    "design-system/tokens.css and design-system/components.css into this codebase's "
                    "styling the way it already does styling (a global stylesheet, the Tailwind theme "
                    "or a CSS-in-JS theme), without restyling any existing screens yet. Then tell me "
                    "what you changed.";
  }
  return out;
}

std::string kit_safe_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '/' || c == ':') c = '-';
  }
  // A name of only dots (or none) would make the archive's top folder lead out of the folder it
  // is unpacked into, and the staging folder out of the working folder.
  if (out.find_first_not_of('.') == std::string::npos) return "kit";
  return out;
}

std::string kit_label(const Project& project) { return is_voice(project) ? "voice" : "design system"; }

namespace {
// The most of a design system's tokens.css read to see whether it has a dark mode.
constexpr std::size_t kMaxTokensBytes = std::size_t{8} << 20;
}  // namespace

std::string kit_readme(const Project& project, std::string_view section) {
  const bool voice = is_voice(project);
  const std::string label = kit_label(project);
  const std::string kit = voice ? "voice" : "design-system";
  std::string out = "# " + project.name + ": " + label + "\n\nExported from Morvane.\n";
  out += "\n## What's inside\n\n";
  if (voice) {
    out += "- `voice/`: the voice itself. `VOICE.md` is the core (personality, tone, messaging and "
           "what is never said); `locales/` holds one file per language; `terms.yaml` the approved "
           "words; `rules.yaml` the rules a checker can test; `patterns/` and `examples/` show the "
           "voice in use.\n";
    out += "- `voice/BRIEF.md`: the short version for each language, small enough to paste into a "
           "chat assistant's custom instructions or a style-guide page.\n";
  } else {
    out += "- `design-system/DESIGN.md`: the guidelines, written for a designer or developer who has "
           "never seen the brand.\n";
    // Only a system whose tokens carry dark overrides is said to have a dark mode.
    std::optional<std::string> tokens;
    try {
      tokens = files::UserFolder::open(project.path, project.name).read_or_none("tokens.css", kMaxTokensBytes);
    } catch (const Error&) {
    }
    const bool dark = tokens && (tokens->find("prefers-color-scheme: dark") != std::string::npos ||
                                 tokens->find("prefers-color-scheme:dark") != std::string::npos);
    out += std::string("- `design-system/tokens.css`: every token as a CSS custom property") +
           (dark ? ", with the dark-mode overrides.\n" : ".\n");
    out += "- `design-system/components.css`: the component classes, built only from the tokens.\n";
    out += "- `design-system/index.html`, `foundations/`, `components/` and `templates/`: the "
           "reference pages (open `index.html` in a browser).\n";
  }
  out += "\n## Use it in a project\n\n";
  out += "1. Copy `" + kit + "/` into the root of your repository.\n";
  out += "2. Add the section at the end of this file to `CLAUDE.md` (for Claude Code) or `AGENTS.md` "
         "(for Codex, Cursor and other agents that read it), so that your coding agent follows the " +
         label + " in every session.\n";
  if (voice) {
    out += "3. Ask your coding agent to review the copy against the voice, for example: \"Review the "
           "copy on the main screens against voice/ and list the biggest gaps.\"\n";
  } else {
    out += "3. Ask your coding agent to wire it up, for example: \"The " + project.name +
           " design system is in design-system/, and CLAUDE.md says how to use it. Wire "
           "design-system/tokens.css and design-system/components.css into this codebase's styling "
           "the way it already does styling (a global stylesheet, the Tailwind theme or a CSS-in-JS "
           "theme), without restyling any existing screens yet. Then tell me what you changed.\"\n";
  }
  out += "\nMorvane can do steps 1 and 2 for you: open the " + label +
         " and choose **Use in your code → Add to a code folder**.\n";
  if (!voice) {
    out += "\n## Wiring up the CSS\n\n";
    out += "- Plain HTML: `<link rel=\"stylesheet\" href=\"/design-system/tokens.css\">`, then the same "
           "for `/design-system/components.css`.\n";
    out += "- Vite, React, Svelte and Vue: `import './design-system/tokens.css'` and "
           "`import './design-system/components.css'` in the entry file (adjust the path).\n";
    out += "- Next.js: import both files in `app/layout.tsx` or `pages/_app.tsx`.\n";
    out += "- Tailwind: the tokens are CSS custom properties, so point the theme at them. Tailwind 4: "
           "`@theme { --color-brand: var(--accent); }`; Tailwind 3: `theme.extend.colors.brand = "
           "'var(--accent)'` in `tailwind.config.js`. Use the names in `tokens.css`.\n";
    out += "- Only the look, without the classes: import `tokens.css` alone.\n";
  }
  out += "\n## Updating\n\n";
  out += "Export again and replace `" + kit +
         "/` with the new copy. Don't edit the files in it: your changes would be overwritten. "
         "Change the " + label + " in Morvane instead.\n";
  out += "\n## For CLAUDE.md or AGENTS.md\n\n";
  out += std::string(section);
  return out;
}

namespace {

struct WriterDeleter {
  void operator()(::archive* a) const { archive_write_free(a); }
};

// The most one file of a kit may hold to be packed.
constexpr std::size_t kMaxKitFileBytes = std::size_t{1} << 30;

class ZipWriter {
 public:
  explicit ZipWriter(const fs::path& zip) : a_(archive_write_new()) {
    archive_write_set_format_zip(a_.get());
    if (archive_write_open_filename(a_.get(), zip.c_str()) != ARCHIVE_OK) {
      int err = archive_errno(a_.get());
      throw Error("couldn't create the zip", {err != 0 ? os_error_text(err) : reason()});
    }
  }
  void folder(const std::string& name) {
    Entry e;
    archive_entry_set_pathname(e.get(), (name + "/").c_str());
    archive_entry_set_filetype(e.get(), AE_IFDIR);
    archive_entry_set_perm(e.get(), 0755);
    header(e.get());
  }
  // The regular file `name` of `folder`, read beneath its handle (never through a link, never
  // waiting on a FIFO), as the entry `entry`.
  void file(const std::string& entry, const files::UserFolder& folder, const std::string& name) {
    const int fd = folder.open_to_read(name, kMaxKitFileBytes);
    if (fd < 0) return;  // removed meanwhile
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw Error("couldn't read " + folder.shown(name), {os_error_text(errno)});
    Entry e;
    archive_entry_set_pathname(e.get(), entry.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(st.st_size));
    header(e.get());
    char buf[64 * 1024];
    // Exactly the size the header gave, even when the file changes while it is read.
    auto left = static_cast<std::uint64_t>(st.st_size);
    while (left > 0) {
      ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, left)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error("couldn't read " + folder.shown(name), {os_error_text(errno)});
      if (n == 0) break;
      left -= static_cast<std::uint64_t>(n);
      if (archive_write_data(a_.get(), buf, static_cast<size_t>(n)) < 0) {
        throw Error("couldn't write the zip", {reason()});
      }
    }
  }
  void close() {
    if (archive_write_close(a_.get()) != ARCHIVE_OK) throw Error("couldn't write the zip", {reason()});
  }

 private:
  struct Entry {
    Entry() : e(archive_entry_new()) {}
    ~Entry() { archive_entry_free(e); }
    archive_entry* get() { return e; }
    archive_entry* e;
  };
  std::string reason() {
    const char* s = archive_error_string(a_.get());
    return s != nullptr ? s : "unknown error";
  }
  void header(archive_entry* e) {
    if (archive_write_header(a_.get(), e) != ARCHIVE_OK) throw Error("couldn't write the zip", {reason()});
  }
  std::unique_ptr<::archive, WriterDeleter> a_;
};

// The entries below `folder`, walked beneath its handle: sub-folders opened beneath their parent,
// never through a link; an entry that became a link, FIFO or device after it was listed is left
// out as those are.
void zip_below(ZipWriter& zip, const files::UserFolder& folder, const std::string& prefix, bool first_level,
               const std::vector<std::string>& leave_out) {
  for (const std::string& name : folder.list()) {
    if (name == ".DS_Store") continue;
    if (first_level && std::find(leave_out.begin(), leave_out.end(), name) != leave_out.end()) continue;
    const auto st = folder.stat(name);
    if (!st || S_ISLNK(st->st_mode)) continue;
    const std::string entry = prefix.empty() ? name : prefix + "/" + name;
    try {
      if (S_ISDIR(st->st_mode)) {
        const files::UserFolder sub = folder.folder(name);
        zip.folder(entry);
        zip_below(zip, sub, entry, false, leave_out);
      } else if (S_ISREG(st->st_mode)) {
        zip.file(entry, folder, name);
      }
    } catch (const Error&) {
      const files::EntryKind now = folder.kind(name);
      if (now == (S_ISDIR(st->st_mode) ? files::EntryKind::folder : files::EntryKind::file)) throw;
    }
  }
}

}  // namespace

void zip_folder(const fs::path& source, const fs::path& zip, const std::optional<std::string>& top,
                const std::vector<std::string>& leave_out) {
  const files::UserFolder from = files::UserFolder::open(source);
  ZipWriter writer(zip);
  zip_below(writer, from, top.value_or(""), true, leave_out);
  writer.close();
}

void export_kit(const Project& project, const fs::path& archive, const VoiceFunctions& voice) {
  require_kit_kind(project);
  const std::string safe = kit_safe_name(project.name);
  // A private working folder of our own in the system's temporary folder (made with a fresh
  // random name, mode 0700: nobody else can have made it or put a link in it). It goes when this
  // function ends, whether the export worked or not; it carries the program's marked, recorded
  // name, so one that a killed export left is removed by the program's next process.
  const fs::path temp = fs::temp_directory_path();
  files::Temporary work(files::UserFolder::open(temp, temp.string()), "morvane-kit", files::Temporary::Kind::folder, 0700);
  const std::string section = kit_section(project, voice);
  // The kit is staged as one build: its files are written in place and synced once, together.
  const files::UserFolder work_folder = files::UserFolder::open(work.path());
  const std::string staged = work_folder.build_into_free(
      [&](int n) { return n == 1 ? safe : safe + "-" + std::to_string(n); },
      [&](const files::UserFolder& fresh) {
        write_kit_folder(project, fresh, voice);
        fresh.write("README.md", kit_readme(project, section));
      });
  const fs::path staging = work.path() / staged;
  zip_folder(staging, archive, safe, {".git", "node_modules"});
}

}  // namespace morvane::context
