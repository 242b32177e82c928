#include "projects/create.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "projects/names.hpp"
#include "projects/registry.hpp"

namespace morvane::projects {

namespace {

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty() || (s == "." && !out.empty())) continue;
    out.push_back(s);
  }
  return out;
}

// folder: no pages, no node_modules; tree: everything; project_top: everything except uploads
// and node_modules directly in the source (the levels below copy as tree).
enum class CopyRule { folder, tree, project_top };

// The folder a copy goes into, known by device and inode: met on the way (a target inside its own
// source), it is passed over, so a folder is never copied into itself.
struct CopyRoot {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

CopyRoot root_of(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

// The source is walked beneath its handle: sub-folders are opened without following a link, so a
// folder swapped for a link while the copy runs never leads the copy out of the source's tree,
// and files are read only as regular files (a FIFO never blocks). The files are written beneath
// the target's handle (never through a link there) and synced in one batch by the caller.
void copy_impl(const files::UserFolder& from, const files::UserFolder& target, CopyRule rule, const CopyRoot& root) {
  std::vector<std::string> names = from.list();
  std::sort(names.begin(), names.end());
  for (const auto& file_name : names) {
    std::string name = utf8_lossy(file_name);
    if (name.starts_with(".")) continue;
    auto st = from.stat(file_name);
    if (!st || S_ISLNK(st->st_mode)) continue;
    if (rule == CopyRule::folder &&
        (name.ends_with(".html") || name == "node_modules")) {
      continue;
    }
    if (rule == CopyRule::project_top && (name == "uploads" || name == "node_modules")) continue;
    if (S_ISDIR(st->st_mode)) {
      if (root.known && st->st_dev == root.dev && st->st_ino == root.ino) continue;
      std::optional<files::UserFolder> sub;
      try {
        sub.emplace(from.folder(file_name));
      } catch (const Error&) {
        if (from.kind(file_name) == files::EntryKind::folder) throw;
        continue;  // no longer a folder: a link put there meanwhile is left out like any link
      }
      copy_impl(*sub, target.folder(file_name, true), rule == CopyRule::project_top ? CopyRule::tree : rule, root);
    } else if (S_ISREG(st->st_mode)) {
      // FIFOs, sockets and devices are no files of a design: only plain files are copied, each
      // whole under its real name or not at all.
      try {
        target.copy_in(file_name, from, file_name);
      } catch (const Error&) {
        if (from.kind(file_name) == files::EntryKind::file) throw;
      }
    }
  }
}

void copy_impl(const fs::path& source, const files::UserFolder& target, CopyRule rule, const CopyRoot& root) {
  copy_impl(files::UserFolder::open(source, source.string()), target, rule, root);
}

// Copies into `target` (made when missing) with one sync for all the files at the end.
void copy_into(const fs::path& source, const fs::path& target, CopyRule rule) {
  auto batch = std::make_shared<files::SyncBatch>();
  {
    const files::UserFolder to = files::UserFolder::open_or_make(target, target.string()).with_batch(batch);
    copy_impl(source, to, rule, root_of(target));
  }
  batch->finish();
}

}  // namespace

std::string hex_time(std::uint64_t time) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(time));
  return hex;
}

std::string project_id(std::string_view name, std::uint64_t time) {
  return slugify(name) + "-" + hex_time(time);
}

std::string last_component(const std::string& path) {
  auto parts = components(path);
  if (parts.empty() || parts.back() == "/") return {};
  return parts.back();
}

namespace {

fs::path kind_folder(const ProjectRegistry& registry, Kind kind) {
  fs::path parent = registry.projects_folder;
  if (kind == Kind::system) parent /= "Design Systems";
  if (kind == Kind::voice) parent /= "Voices";
  return parent;
}

// The name slug, slug-2, slug-3, ... for n = 1, 2, 3, ...
std::string free_name(const std::string& slug, int n) { return n == 1 ? slug : slug + "-" + std::to_string(n); }

Project add_new_record(ProjectRegistry& registry, const std::string& name, Kind kind, fs::path folder,
                       std::optional<Codebase> codebase, bool builtin) {
  std::uint64_t now = clock::unix_now();
  Project p;
  p.id = slugify(name) + "-" + hex_time(now);
  p.name = text::trim_white_space(name);
  p.path = std::move(folder);
  p.kind = kind;
  p.codebase = std::move(codebase);
  p.builtin = builtin;
  p.created_at = now;
  p.updated_at = now;
  return registry.add_project(std::move(p));
}

}  // namespace

Project make_project(ProjectRegistry& registry, const std::string& name, Kind kind,
                     std::optional<Codebase> codebase) {
  const fs::path parent_path = kind_folder(registry, kind);
  const files::UserFolder parent = files::UserFolder::open_or_make(parent_path, parent_path.string());
  const std::string slug = slugify(name);
  // The first name at which nothing stands (a link, even a broken one, takes its name), made
  // beneath the folder's handle: mkdir never replaces anything.
  std::string taken;
  for (int n = 1; taken.empty(); ++n) {
    const std::string candidate = free_name(slug, n);
    if (parent.kind(candidate) != files::EntryKind::missing) continue;
    if (::mkdirat(parent.fd(), candidate.c_str(), 0755) == 0) {
      taken = candidate;
    } else if (errno != EEXIST) {
      throw Error(os_error_text(errno));
    }
  }
  parent.sync_entries();
  const fs::path folder = parent_path / taken;
  Project made;
  try {
    made = add_new_record(registry, name, kind, folder, std::move(codebase), false);
  } catch (...) {
    // No record: the folder just made (still empty) goes again, so the next make gets its name.
    ::unlinkat(parent.fd(), taken.c_str(), AT_REMOVEDIR);
    throw;
  }
  registry.note_made(made.id, folder);
  return made;
}

fs::path take_made_project(ProjectRegistry& registry, const std::string& id) {
  std::optional<fs::path> folder = registry.take_made(id);
  if (!folder) throw Error("only a project that was just made can be taken back with its folder");
  return *folder;
}

void remove_made_project(ProjectRegistry& registry, const std::string& id, const fs::path& folder) {
  registry.remove_project_entry(id);
  files::UserFolder::open(folder.parent_path(), folder.parent_path().string()).remove(folder.filename().string());
}

void discard_made_project(ProjectRegistry& registry, const std::string& id) {
  remove_made_project(registry, id, take_made_project(registry, id));
}

Project make_filled_project(ProjectRegistry& registry, const std::string& name, Kind kind, bool builtin,
                            const std::function<void(const fs::path&)>& fill) {
  const fs::path parent_path = kind_folder(registry, kind);
  const files::UserFolder parent = files::UserFolder::open_or_make(parent_path, parent_path.string());
  const std::string slug = slugify(name);
  // Built under the program's marked, recorded name: a crash's half-made folder goes at the next
  // start of any of the program's processes, and nothing else does.
  files::Temporary made(parent, slug, files::Temporary::Kind::folder, 0755);
  fill(made.path());
  // Taken with a rename that never replaces anything: the whole folder appears at once.
  const std::string taken = parent.rename_into_free(parent, made.name(), [&](int n) { return free_name(slug, n); });
  made.keep();
  fs::path folder = parent_path / taken;
  return add_new_record(registry, name, kind, std::move(folder), std::nullopt, builtin);
}

Project new_project_record(ProjectRegistry& registry, const std::string& name,
                           const fs::path& folder, const std::string& repo) {
  std::uint64_t now = clock::unix_now();
  Project p;
  p.id = project_id(name, now);
  p.name = text::trim_white_space(name);
  p.path = folder;
  p.shared = repo;
  p.kind = Kind::design;
  p.created_at = now;
  p.updated_at = now;
  return registry.add_project(std::move(p));
}

fs::path shared_project_folder(const fs::path& projects_folder, std::string_view repo) {
  size_t slash = repo.rfind('/');
  std::string_view name = slash == std::string_view::npos ? repo : repo.substr(slash + 1);
  while (name.starts_with("morvane-")) name.remove_prefix(8);
  fs::path candidate = projects_folder / std::string(name);
  for (int n = 2; files::entry_exists(candidate); ++n) {
    candidate = projects_folder / (std::string(name) + "-" + std::to_string(n));
  }
  return candidate;
}

void copy_folder(const fs::path& source, const fs::path& target) { copy_into(source, target, CopyRule::folder); }

void copy_folder_tree(const fs::path& source, const fs::path& target) { copy_into(source, target, CopyRule::tree); }

void copy_folder_tree(const fs::path& source, const files::UserFolder& target) {
  copy_impl(source, target, CopyRule::tree, root_of(target.path()));
}

void copy_tree(const fs::path& source, const fs::path& target, bool top_level) {
  copy_into(source, target, top_level ? CopyRule::project_top : CopyRule::tree);
}

void copy_tree(const files::UserFolder& source, const files::UserFolder& target, bool top_level) {
  copy_impl(source, target, top_level ? CopyRule::project_top : CopyRule::tree, root_of(target.path()));
}

void require_source_outside(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  const fs::path real_source = fs::weakly_canonical(source, ec);
  const fs::path real_target = ec ? fs::path() : fs::weakly_canonical(target, ec);
  if (!ec) {
    const fs::path rel = real_source.lexically_relative(real_target);
    if (!rel.empty() && *rel.begin() != "..") {
      throw Error(source.string() + " lies inside " + target.string() + ", the folder it would replace");
    }
  }
}

bool replace_with_copy(const fs::path& source, const fs::path& target, CopyKind kind) {
  std::error_code ec;
  if (fs::equivalent(source, target, ec)) return false;
  require_source_outside(source, target);
  const CopyRule rule = kind == CopyKind::folder ? CopyRule::folder : CopyRule::tree;
  // The copy's files are written into the fresh folder and synced together, once, before the swap.
  const CopyRoot root = root_of(target);
  auto fill = [&](const files::UserFolder& fresh) { copy_impl(source, fresh, rule, root); };
  files::replace_folder(target, std::function<void(const files::UserFolder&)>(fill));
  return true;
}

std::optional<Project> find_project_by_path(std::vector<Project> projects, const fs::path& path) {
  auto want = components(path);
  for (auto& p : projects) {
    if (components(p.path) == want) return std::move(p);
  }
  return std::nullopt;
}

std::optional<Project> find_shared_project(std::vector<Project> projects, std::string_view repo) {
  for (auto& p : projects) {
    if (p.shared && *p.shared == repo) return std::move(p);
  }
  return std::nullopt;
}

std::optional<Project> find_system_project(std::vector<Project> projects) {
  for (auto& p : projects) {
    if (p.kind == Kind::system) return std::move(p);
  }
  return std::nullopt;
}

std::optional<std::string> explain_github_error(std::string_view body, std::string_view repo,
                                                bool signed_in) {
  size_t slash = repo.find('/');
  std::string owner(slash == std::string_view::npos ? repo : repo.substr(0, slash));
  if (body.find("OAuth App access restrictions") != std::string_view::npos) {
    return "couldn't fetch the code: " + owner +
           " hasn't approved Morvane on GitHub. In Settings → Integrations, click Organization "
           "access next to GitHub, then Grant or Request next to " +
           owner + ". If you aren't an owner of " + owner +
           ", an owner then approves Morvane under " + owner + "'s Settings → Third-party access.";
  }
  if (body.find("Not Found") != std::string_view::npos) {
    std::string r(repo);
    if (signed_in) {
      return "couldn't fetch the code: " + r + " doesn't exist, or your GitHub account can't see it";
    }
    return "couldn't fetch the code: " + r +
           " doesn't exist, or it's private; connect GitHub in Settings → Integrations";
  }
  return std::nullopt;
}

}  // namespace morvane::projects
