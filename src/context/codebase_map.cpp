/*
 * Describes a code folder in a few lines of plain text: package, size, stack, styling files,
 * component folders and stories. codebase_map first walks the tree with one Scan, whose counters
 * and lists are shared by the whole recursion, then reads the root's package.json and looks for
 * components.json. When the entry or time bound is reached, `stopped` is set, each level of the
 * walk ends, and the map is written from what was gathered so far. Progress events go out during
 * the walk and once at its end.
 */
#include "context/codebase_map.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/event_bus.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/user_folder.hpp"
#include "core/json.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"

namespace morvane::context {

namespace fs = std::filesystem;

namespace {

// The root is depth 0, so files up to six folders below it are seen and a seventh level isn't
// opened.
constexpr int kMaxDepth = 7;
// The largest package.json the map reads.
constexpr std::size_t kMaxMapPackageJsonBytes = std::size_t{8} << 20;
// Checked on entering a folder. Folders already open are still read to their end, so the final
// count can be higher than this.
constexpr std::uint64_t kMaxSourceFiles = 20000;
constexpr std::uint64_t kLargeFrom = 3001;

// Package name and the name shown for it. Within each dependency section, the order here is the
// order in the Stack line.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kFrameworks = {{
    {"next", "Next.js"},
    {"react", "React"},
    {"vue", "Vue"},
    {"nuxt", "Nuxt"},
    {"svelte", "Svelte"},
    {"@sveltejs/kit", "SvelteKit"},
    {"astro", "Astro"},
    {"@angular/core", "Angular"},
    {"react-native", "React Native"},
    {"tailwindcss", "Tailwind CSS"},
    {"styled-components", "styled-components"},
    {"@emotion/react", "Emotion"},
    {"@mui/material", "MUI"},
    {"@chakra-ui/react", "Chakra UI"},
    {"@mantine/core", "Mantine"},
    {"@radix-ui/react-slot", "Radix (shadcn/ui)"},
    {"antd", "Ant Design"},
    {"bootstrap", "Bootstrap"},
    {"lucide-react", "Lucide icons"},
    {"@heroicons/react", "Heroicons"},
    {"framer-motion", "Framer Motion"},
    {"@storybook/react", "Storybook"},
}};

// Compared with the name as written, so `build` is skipped but `Build` is walked. The walk skips
// names with a leading dot even when they aren't listed here.
constexpr std::array<std::string_view, 19> kSkippedFolders = {
    ".git",  "dist", "build", ".next",  ".nuxt", "node_modules", "coverage",
    ".svelte-kit", "__pycache__", "target", ".cache", ".turbo", "vendor", "Pods",
    ".venv", "venv", "public", "static", "assets"};

constexpr std::array<std::string_view, 13> kSourceExtensions = {
    "ts", "js", "kt", "tsx", "jsx", "vue", "erb", "php", "dart", "html", "astro", "swift", "svelte"};

constexpr std::array<std::string_view, 7> kComponentFolders = {
    "ui", "atoms", "widgets", "molecules", "components", "primitives", "design-system"};

template <class A>
bool contains(const A& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

using text::ascii_lower;

struct Group {
  std::string folder;
  std::vector<std::string> names;
};

// How often the walk reports its progress.
constexpr std::chrono::milliseconds kProgressEvery{250};

struct Scan {
  using Clock = std::chrono::steady_clock;
  fs::path root;
  std::uint64_t max_entries = kMapMaxEntries;
  std::chrono::milliseconds max_time = kMapMaxTime;
  Clock::time_point deadline;
  Clock::time_point next_report;
  std::uint64_t entries = 0;
  // Set when the walk stopped at one of its bounds: the line that says why.
  std::string stopped;
  std::uint64_t sources = 0;
  std::uint64_t stories = 0;
  std::vector<std::string> styling;
  std::vector<Group> groups;

  // The path as the map shows it: for root /w/app, /w/app/src/ui becomes "src/ui". The comparison
  // is on the text of the paths only; a path that isn't beneath the root is shown whole.
  std::string relative(const fs::path& p) const {
    auto rel = p.lexically_relative(root);
    if (rel == ".") return {};  // the root itself
    if (rel.empty() || *rel.begin() == "..") return text::utf8_lossy(p.string());
    return text::utf8_lossy(rel.string());
  }

  // Counts one entry read; false once a bound is reached (the walk then ends everywhere).
  bool count_entry() {
    // Tested before counting, so a folder with exactly max_entries entries is read completely and
    // not reported as cut short; only one entry more stops the walk.
    if (entries >= max_entries) {
      stopped = "Map: stopped after reading " + std::to_string(entries) +
                " entries; the folder is larger than the map reads, so it covers part of it.";
      return false;
    }
    // The clock is read at entries 0, 256, 512 and so on, which keeps its cost low; the time bound
    // and the progress reports can lag by that many entries.
    if ((entries & 255) == 0) {
      const auto now = Clock::now();
      if (now >= deadline) {
        // Rounds to tenths of a second: 2500 ms gives 25 and prints "2.5", 1980 ms gives 20 and
        // prints "2".
        const auto tenths = (max_time.count() + 50) / 100;
        stopped = "Map: stopped after " + std::to_string(tenths / 10) +
                  (tenths % 10 ? "." + std::to_string(tenths % 10) : std::string()) +
                  " s of reading (" + std::to_string(entries) +
                  " entries); the folder is larger than the map reads, so it covers part of it.";
        return false;
      }
      if (now >= next_report) {
        // Counted from now and not from the missed time, so a slow stretch isn't followed by a
        // burst of reports.
        next_report = now + kProgressEvery;
        report(false);
      }
    }
    ++entries;
    return true;
  }

  // The progress event; the last one (done) also says why the walk stopped short, or null.
  void report(bool done) const {
    Json payload = Json::object();
    payload["path"] = text::utf8_lossy(root.string());
    payload["entries"] = entries;
    payload["sourceFiles"] = sources;
    payload["done"] = done;
    payload["stopped"] = stopped.empty() ? Json(nullptr) : Json(stopped);
    events::publish_event("codebase-progress", payload);
  }

  // Reads one folder and recurses into its subfolders. Component names are gathered per folder,
  // while counts, styling files and groups add up in the Scan.
  void walk(const fs::path& folder, int depth) {
    if (depth >= kMaxDepth || sources > kMaxSourceFiles || !stopped.empty()) return;
    std::vector<std::string> components;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that can't be opened is left out, and the walk goes on with its siblings.
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (!count_entry()) break;
      const fs::path& path = it->path();
      std::string name = text::utf8_lossy(path.filename().native());
      std::error_code sec;
      if (it->is_symlink(sec) && !files::path_is_inside(root, path)) continue;
      // is_directory follows links, so an accepted link to a parent folder is walked again; the
      // depth and entry bounds end such a loop.
      if (it->is_directory(sec)) {
        if (!contains(kSkippedFolders, name) && !name.starts_with(".")) walk(path, depth + 1);
        // A bound reached further down ends this level too. Leaving the loop without returning
        // lets the names read so far still form a group below.
        if (!stopped.empty()) break;
        continue;
      }
      std::string lower = ascii_lower(name);
      if (lower.find(".stories.") != std::string::npos) {
        ++stories;
        // Stories are counted apart, so they add nothing to the source count or the component
        // names.
        continue;
      }
      if (lower.starts_with("tailwind.config") || lower.starts_with("theme.") ||
          lower.find("tokens") != std::string::npos || lower == "colors.ts" ||
          lower == "variables.css" || lower == "globals.css") {
        // There is no `continue` here: `tokens.ts` is listed as styling and also counted as a
        // source file.
        styling.push_back(relative(path));
      }
      size_t dot = lower.rfind('.');
      std::string_view ext = dot == std::string::npos ? std::string_view(lower)
                                                      : std::string_view(lower).substr(dot + 1);
      if (contains(kSourceExtensions, ext)) {
        ++sources;
        if (lower.find(".test.") == std::string::npos && lower.find(".spec.") == std::string::npos &&
            !lower.starts_with("index.")) {
          // Cut at the first dot, while the extension is taken after the last: `Button.client.tsx`
          // is a tsx file listed as Button.
          components.push_back(name.substr(0, name.find('.')));
        }
      }
    }
    std::string own = ascii_lower(text::utf8_lossy(folder.filename().native()));
    // The minimum of three is counted before duplicates go: Card.tsx, Card.js and Button.tsx
    // qualify and are listed as two names.
    if (contains(kComponentFolders, own) && components.size() >= 3) {
      // unique drops only neighbouring duplicates, so the names have to be sorted first.
      std::sort(components.begin(), components.end());
      components.erase(std::unique(components.begin(), components.end()), components.end());
      groups.push_back({relative(folder), std::move(components)});
    }
  }
};

// Items past the limit are dropped without a mark in the text.
std::string join(const std::vector<std::string>& items, size_t limit) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::string codebase_map(const fs::path& root, std::uint64_t max_entries, std::chrono::milliseconds max_time) {
  Scan scan;
  scan.root = root;
  scan.max_entries = max_entries;
  scan.max_time = max_time;
  const auto start = Scan::Clock::now();
  scan.deadline = start + max_time;
  scan.next_report = start + kProgressEvery;
  scan.walk(root, 0);
  // Sent however the walk ended, so a listener can rely on a closing event with the final counts.
  scan.report(true);

  std::optional<std::string> package;
  std::vector<std::string> stack;
  // Read beneath the folder as every reader of a code folder reads: a link that stays inside it
  // is followed (as the dev server's reader follows it); a link out, no regular file or one over
  // the bound is left out like anything else the map can't read.
  std::optional<files::UserFolder> folder;
  try {
    folder.emplace(files::UserFolder::open(root));
  } catch (const Error&) {
  }
  std::optional<std::string> package_json;
  if (folder) {
    try {
      package_json = folder->read_if_present("package.json", kMaxMapPackageJsonBytes, true);
    } catch (const Error&) {
    }
  }
  if (auto& bytes = package_json) {
    // Text that doesn't parse, or isn't an object, is treated like a missing package.json: no
    // Package line and no stack from it.
    if (auto pkg = json::parse(*bytes); pkg && pkg->is_object()) {
      if (auto it = pkg->find("name"); it != pkg->end() && it->is_string()) {
        package = it->get<std::string>();
      }
      for (const char* key : {"dependencies", "devDependencies"}) {
        auto deps = pkg->find(key);
        if (deps == pkg->end() || !deps->is_object()) continue;
        for (const auto& [dep, shown] : kFrameworks) {
          // A package named in both sections is listed once, at its place from "dependencies",
          // which is read first.
          if (deps->contains(std::string(dep)) && !contains(stack, shown)) {
            stack.emplace_back(shown);
          }
        }
      }
    }
  }
  // The presence of components.json is enough. It adds nothing when the Radix entry, which already
  // names shadcn/ui, is in the stack.
  if (folder && folder->kind("components.json") != files::EntryKind::missing &&
      !contains(stack, std::string_view("Radix (shadcn/ui)"))) {
    stack.emplace_back("shadcn/ui");
  }
  // Largest first, because only the first three groups are printed. Groups of equal size keep the
  // order in which the walk finished them.
  std::stable_sort(scan.groups.begin(), scan.groups.end(),
                   [](const Group& a, const Group& b) { return a.names.size() > b.names.size(); });

  std::string out;
  if (package) out += "Package: " + *package + "\n";
  out += "Size: about " + std::to_string(scan.sources) + " source files";
  if (scan.sources >= kLargeFrom) {
    out += " (large: search with Grep/Glob for what you need instead of listing folders)";
  }
  out += "\n";
  if (!stack.empty()) out += "Stack: " + join(stack, stack.size()) + "\n";
  if (!scan.styling.empty()) out += "Styling and tokens: " + join(scan.styling, 12) + "\n";
  for (size_t i = 0; i < scan.groups.size() && i < 3; ++i) {
    const auto& g = scan.groups[i];
    // The number is the full count even when the list is cut: 55 names print "(55)" followed by
    // the first 40.
    out += "Components in " + g.folder + "/ (" + std::to_string(g.names.size()) +
           "): " + join(g.names, 40) + "\n";
  }
  if (scan.stories > 0) {
    out += "Storybook: " + std::to_string(scan.stories) +
           " story files (*.stories.*); read them for each component's variants and states.\n";
  }
  if (!scan.stopped.empty()) out += scan.stopped + "\n";
  return out;
}

}  // namespace morvane::context
