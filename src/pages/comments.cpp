#include "pages/comments.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "context/git.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/user_folder.hpp"
#include "pages/storage.hpp"
#include "projects/names.hpp"
#include "projects/project.hpp"

namespace morvane::pages {

namespace {

// A non-negative JSON integer, else 0.
std::uint64_t count_of(const Json* v) {
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  return 0;
}

bool is_count(const Json* v) {
  return v && (v->is_number_unsigned() ||
               (v->is_number_integer() && v->get<std::int64_t>() >= 0));
}

bool has_id(const Json& record, std::uint64_t id) {
  const Json* v = json::member(record, "id");
  return is_count(v) && count_of(v) == id;
}

std::string pretty_record(const Json& value) {
  try {
    return json::pretty(value);
  } catch (const std::exception& e) {
    throw Error("couldn't write the comments", {e.what()});
  }
}

// The most one comment file (or the local list) may hold; comments are short texts.
constexpr std::size_t kMaxCommentFileBytes = std::size_t{8} << 20;

constexpr std::string_view kSharedFolder = ".morvane/comments";

// The shared comments folder, a real folder of the project: through a link it would make the
// program read, write and delete files elsewhere, so a link on the way is refused before anything
// is made through it. Nothing when it is missing and `make` is false.
std::optional<files::UserFolder> shared_folder(const projects::Project& project, bool make) {
  const files::UserFolder top = files::UserFolder::open(project.path, project.path.string());
  for (std::string_view step : {std::string_view(".morvane"), kSharedFolder}) {
    const files::EntryKind kind = top.kind(step);
    if (kind == files::EntryKind::link) {
      throw Error("couldn't read the comments", {(project.path / kSharedFolder).string() + " leads out of the project"});
    }
    if (kind == files::EntryKind::missing) {
      if (!make) return std::nullopt;
      break;
    }
  }
  return top.folder(kSharedFolder, make);
}

// The program's own folder of unshared projects' comments, in its data folder.
files::UserFolder local_folder(const fs::path& data_dir) {
  if (data_dir.empty()) throw Error("no app data folder");
  return files::UserFolder::open_or_make(data_dir / "comments", (data_dir / "comments").string());
}

// Whether the entry is a comment file of ours to delete: a regular *.json file holding an object
// (a link, a FIFO or an oversized file is not).
bool is_comment_file(const files::UserFolder& folder, const std::string& name) {
  if (!name.ends_with(".json")) return false;
  auto bytes = folder.read_or_none(name, kMaxCommentFileBytes);
  if (!bytes) return false;
  auto parsed = json::parse(*bytes);
  return parsed && parsed->is_object();
}

// A comment file that can't be read (a link, a FIFO, an oversized file) is passed over and named
// once on standard error, so one odd file never takes the other comments away.
std::optional<std::string> read_comment_bytes(const files::UserFolder& folder, const std::string& name) {
  try {
    return folder.read_if_present(name, kMaxCommentFileBytes);
  } catch (const Error& e) {
    static std::mutex mu;
    static std::set<std::string> told;
    std::lock_guard guard(mu);
    if (told.insert(folder.shown(name)).second) {
      report_error("left a file out of the comments", error_text(e));
    }
    return std::nullopt;
  }
}

// The writer keeps to the bound its reader holds a file to, so what it writes can be read again.
void require_readable_size(std::string_view bytes) {
  if (bytes.size() > kMaxCommentFileBytes) {
    throw Error("the comments would be larger than 8 MiB, more than a project can keep; shorten the "
                "note or delete comments first");
  }
}

std::vector<Json> load_local(const fs::path& data_dir, const projects::Project& project) {
  auto path = local_comments_path(data_dir, project.id);
  if (!path) return {};
  std::optional<std::string> bytes;
  try {
    bytes = read_comment_bytes(local_folder(data_dir), path->filename().string());
  } catch (const Error& e) {
    report_error("couldn't read the comments", error_text(e));  // no folder to read them from
  }
  if (!bytes) return {};
  auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_array()) return {};
  return std::vector<Json>(parsed->begin(), parsed->end());
}

void write_into(const files::UserFolder& folder, const std::vector<Json>& list);

std::vector<Json> load_shared(const projects::Project& project) {
  std::vector<Json> list;
  auto folder = shared_folder(project, false);
  if (!folder) return list;
  for (const std::string& name : folder->list()) {
    if (!name.ends_with(".json")) continue;
    if (folder->kind(name) == files::EntryKind::folder) continue;  // a folder holds no comment
    // A teammate's file: read only as a regular file, not through a link, and within the limit.
    auto bytes = read_comment_bytes(*folder, name);
    if (!bytes) continue;
    auto parsed = json::parse(*bytes);
    // Only objects are comments: anything else is no record the list could number or name.
    if (!parsed || !parsed->is_object()) continue;
    list.push_back(std::move(*parsed));
  }
  std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    return comment_sort_key(a) < comment_sort_key(b);
  });
  std::uint64_t top = max_comment_id(list).value_or(0);
  std::set<std::uint64_t> seen;
  bool changed = false;
  for (auto& record : list) {
    if (seen.insert(count_of(json::member(record, "id"))).second) continue;
    record["id"] = ++top;
    seen.insert(top);
    changed = true;
  }
  if (changed) {
    try {
      write_into(*folder, list);
    } catch (...) {
      report_error("couldn't write renumbered comments in " + folder->path().string());
    }
  }
  return list;
}

// A local file that holds no JSON array is kept under a name of its own before the first save
// replaces it, so nothing the user had is lost. The name it takes is a free one, never one that
// appeared meanwhile.
void move_unreadable_aside(const files::UserFolder& folder, const std::string& name) {
  if (folder.kind(name) == files::EntryKind::missing) return;
  auto bytes = folder.read_or_none(name, kMaxCommentFileBytes);
  if (bytes) {
    auto parsed = json::parse(*bytes);
    if (parsed && parsed->is_array()) return;
  }
  // Not a readable list (a link, a FIFO, an oversized or broken file): kept aside as it is.
  folder.rename_into_free(folder, name, [&](int n) {
    return n == 1 ? name + ".unreadable" : name + ".unreadable-" + std::to_string(n);
  });
}

// The shared form of saving beneath the comments folder: one file per record (unchanged files are
// left alone), then the files of records no longer in the list are removed.
void write_into(const files::UserFolder& folder, const std::vector<Json>& list) {
  std::vector<std::pair<std::string, std::string>> files_to_write;
  for (const auto& record : list) {
    std::string bytes = pretty_record(record);
    require_readable_size(bytes);
    files_to_write.emplace_back(comment_file_name(record), std::move(bytes));
  }
  std::set<std::string> names;
  for (auto& [name, bytes] : files_to_write) {
    // Whatever else stands at the name (a link, say) is replaced by the record's own file.
    if (folder.read_or_none(name, kMaxCommentFileBytes) != bytes) {
      unsigned mode = 0644;
      if (auto st = folder.stat(name); st && S_ISREG(st->st_mode)) mode = st->st_mode & 07777;
      folder.write(name, bytes, mode);
    }
    names.insert(std::move(name));
  }
  for (const std::string& name : folder.list()) {
    if (names.contains(name)) continue;
    if (is_comment_file(folder, name)) {
      try {
        folder.remove(name);
      } catch (const Error& e) {
        report_error("couldn't remove a deleted comment", error_text(e));
      }
    }
  }
}

}  // namespace

std::optional<fs::path> local_comments_path(const fs::path& data_dir,
                                            const std::string& project_id) {
  if (data_dir.empty() || !projects::is_plain_file_id(project_id)) return std::nullopt;
  return data_dir / "comments" / (project_id + ".json");
}

std::optional<fs::path> shared_comments_path(const projects::Project& project) {
  if (!project.shared || project.shared->empty()) return std::nullopt;
  return project.path / ".morvane" / "comments";
}

std::string author_file_part(std::string_view author) {
  std::string out;
  for (char c : author) {
    if (out.size() == 39) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += c;
    }
  }
  return out;
}

std::string comment_file_name(const Json& record) {
  auto [time, author, id] = comment_sort_key(record);
  std::string part = author_file_part(author);
  if (part.empty()) part = "local";
  return std::to_string(time) + "-" + part + "-" + std::to_string(id) + ".json";
}

std::tuple<std::uint64_t, std::string, std::uint64_t> comment_sort_key(const Json& record) {
  return {count_of(json::member(record, "time")),
          json::text_member(record, "author").value_or(""),
          count_of(json::member(record, "id"))};
}

std::optional<std::uint64_t> max_comment_id(const std::vector<Json>& list) {
  std::optional<std::uint64_t> top;
  for (const auto& record : list) {
    const Json* v = json::member(record, "id");
    if (is_count(v)) top = std::max(top.value_or(0), count_of(v));
  }
  return top;
}

void remove_comment_by_id(std::vector<Json>& list, std::uint64_t id) {
  std::erase_if(list, [&](const Json& record) { return has_id(record, id); });
}

std::vector<Json> load_comments(const fs::path& data_dir, const projects::Project& project) {
  if (shared_comments_path(project)) return load_shared(project);
  return load_local(data_dir, project);
}

void write_comment_files(const projects::Project& project, const std::vector<Json>& list) {
  // Every record is checked before anything is made, and a link on the way out of the project
  // gets no folder made through it.
  for (const auto& record : list) require_readable_size(pretty_record(record));
  write_into(*shared_folder(project, true), list);
}

void save_comments(const fs::path& data_dir, const projects::Project& project,
                   const std::vector<Json>& list) {
  if (shared_comments_path(project)) {
    write_comment_files(project, list);
    return;
  }
  auto path = local_comments_path(data_dir, project.id);
  if (!path) throw Error("no app data folder");
  std::string bytes = pretty_record(Json(list));
  require_readable_size(bytes);
  const files::UserFolder folder = local_folder(data_dir);
  const std::string name = path->filename().string();
  move_unreadable_aside(folder, name);
  unsigned mode = 0644;
  if (auto st = folder.stat(name); st && S_ISREG(st->st_mode)) mode = st->st_mode & 07777;
  folder.write(name, bytes, mode);
}

Json add_comment(const fs::path& data_dir, const projects::Project& project, Json comment) {
  if (comment.is_null()) comment = Json::object();
  std::lock_guard guard(project_lock(project.id));
  std::vector<Json> list = load_comments(data_dir, project);
  comment["id"] = max_comment_id(list).value_or(0) + 1;
  comment["time"] = clock::unix_now();
  comment["resolved"] = false;
  if (shared_comments_path(project)) {
    if (auto name = context::git_user_name(project.path)) comment["author"] = *name;
  }
  list.push_back(comment);
  save_comments(data_dir, project, list);
  return comment;
}

void update_comment(const fs::path& data_dir, const projects::Project& project, std::uint64_t id,
                    const Json& patch) {
  std::lock_guard guard(project_lock(project.id));
  std::vector<Json> list = load_comments(data_dir, project);
  for (auto& record : list) {
    if (!has_id(record, id)) continue;
    for (auto it = patch.begin(); it != patch.end(); ++it) record[it.key()] = it.value();
  }
  save_comments(data_dir, project, list);
}

void delete_comment(const fs::path& data_dir, const projects::Project& project, std::uint64_t id) {
  std::lock_guard guard(project_lock(project.id));
  std::vector<Json> list = load_comments(data_dir, project);
  remove_comment_by_id(list, id);
  save_comments(data_dir, project, list);
}

Json list_comments(const fs::path& data_dir, const projects::Project& project) {
  std::lock_guard guard(project_lock(project.id));
  return Json(load_comments(data_dir, project));
}

void move_comments_to_shared(const fs::path& data_dir, const projects::Project& project) {
  auto folder = shared_comments_path(project);
  if (!folder) return;
  std::lock_guard guard(project_lock(project.id));
  std::vector<Json> list = load_local(data_dir, project);
  if (list.empty()) return;
  write_comment_files(project, list);
  if (auto path = local_comments_path(data_dir, project.id)) {
    try {
      local_folder(data_dir).remove(path->filename().string());
    } catch (const Error& e) {
      report_error("couldn't remove the moved comments", error_text(e));
    }
  }
}

}  // namespace morvane::pages
