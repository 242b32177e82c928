#include "pages/comments.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "context/git.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/path_guard.hpp"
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

// The shared comments folder must be a real folder of the project: through a link it would
// make the program read, write and delete files elsewhere.
void require_inside_project(const fs::path& folder) {
  const fs::path project = folder.parent_path().parent_path();
  if (!files::path_is_inside(project, folder)) {
    throw Error("couldn't read the comments", {folder.string() + " leads out of the project"});
  }
}

bool is_comment_file(const fs::path& file) {
  if (file.extension() != ".json") return false;
  // A link, a FIFO or an oversized file is no comment of ours to delete.
  auto bytes = files::read_regular_file_or_none(file, kMaxCommentFileBytes);
  if (!bytes) return false;
  auto parsed = json::parse(*bytes);
  return parsed && parsed->is_object();
}

// A comment file that can't be read (a link, a FIFO, an oversized file) is passed over and named
// once on standard error, so one odd file never takes the other comments away.
std::optional<std::string> read_comment_bytes(const fs::path& file) {
  try {
    return files::read_regular_file_if_present(file, kMaxCommentFileBytes);
  } catch (const Error& e) {
    static std::mutex mu;
    static std::set<std::string> told;
    std::lock_guard guard(mu);
    if (told.insert(file.string()).second) {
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
  auto bytes = read_comment_bytes(*path);
  if (!bytes) return {};
  auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_array()) return {};
  return std::vector<Json>(parsed->begin(), parsed->end());
}

std::vector<Json> load_shared(const fs::path& folder) {
  std::vector<Json> list;
  std::error_code ec;
  if (!files::entry_exists(folder)) return list;
  require_inside_project(folder);
  fs::directory_iterator it(folder, ec);
  if (ec) return list;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ".json") continue;
    std::error_code sec;
    if (fs::is_directory(it->symlink_status(sec))) continue;  // a folder holds no comment
    // A teammate's file: read only as a regular file, not through a link, and within the limit.
    auto bytes = read_comment_bytes(it->path());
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
      write_comment_files(folder, list);
    } catch (...) {
      report_error("couldn't write renumbered comments in " + folder.string());
    }
  }
  return list;
}

// A local file that holds no JSON array is kept under a name of its own before the first save
// replaces it, so nothing the user had is lost.
void move_unreadable_aside(const fs::path& file) {
  std::optional<std::string> bytes;
  try {
    bytes = files::read_regular_file_if_present(file, kMaxCommentFileBytes);
  } catch (const Error&) {
    bytes = std::string();  // not a readable list either: kept aside as well
  }
  if (!bytes) return;
  auto parsed = json::parse(*bytes);
  if (parsed && parsed->is_array()) return;
  fs::path aside = file.string() + ".unreadable";
  for (int n = 2; files::entry_exists(aside); ++n) {
    aside = file.string() + ".unreadable-" + std::to_string(n);
  }
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) throw_os_error(ec);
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
  if (auto folder = shared_comments_path(project)) return load_shared(*folder);
  return load_local(data_dir, project);
}

void write_comment_files(const fs::path& folder, const std::vector<Json>& list) {
  // Checked before anything is made: a link out of the project gets no folder made through it.
  require_inside_project(folder);
  std::vector<std::pair<std::string, std::string>> files_to_write;
  for (const auto& record : list) {
    std::string bytes = pretty_record(record);
    require_readable_size(bytes);
    files_to_write.emplace_back(comment_file_name(record), std::move(bytes));
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw_os_error(ec);
  require_inside_project(folder);
  std::set<std::string> names;
  for (auto& [name, bytes] : files_to_write) {
    const fs::path file = folder / name;
    std::optional<std::string> old;
    try {
      old = files::read_regular_file_if_present(file, kMaxCommentFileBytes);
    } catch (const Error&) {
      // Whatever stands at the name (a link, say) is replaced by the record's own file.
    }
    if (old != bytes) write_whole_file(file, bytes);
    names.insert(std::move(name));
  }
  fs::directory_iterator it(folder, ec);
  if (ec) throw_os_error(ec);
  std::vector<fs::path> gone;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw_os_error(ec);
    if (names.contains(it->path().filename().string())) continue;
    if (is_comment_file(it->path())) gone.push_back(it->path());
  }
  for (const auto& file : gone) {
    std::error_code rec;
    fs::remove(file, rec);
  }
}

void save_comments(const fs::path& data_dir, const projects::Project& project,
                   const std::vector<Json>& list) {
  if (auto folder = shared_comments_path(project)) {
    write_comment_files(*folder, list);
    return;
  }
  auto path = local_comments_path(data_dir, project.id);
  if (!path) throw Error("no app data folder");
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) throw_os_error(ec);
  std::string bytes = pretty_record(Json(list));
  require_readable_size(bytes);
  move_unreadable_aside(*path);
  write_whole_file(*path, bytes);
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
  write_comment_files(*folder, list);
  if (auto path = local_comments_path(data_dir, project.id)) {
    std::error_code ec;
    fs::remove(*path, ec);
  }
}

}  // namespace morvane::pages
