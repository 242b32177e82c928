#include "pages/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "pages/storage.hpp"

namespace morvane::pages {

namespace {

// Names (exact, with case) that a folder copy never takes, files and folders alike; secret files
// and the program's temporary names are left out as well.
constexpr std::array<std::string_view, 18> kLeftOut = {
    ".git", ".hg",   ".svn",   "node_modules", ".next",       ".nuxt",
    ".svelte-kit", ".turbo", ".cache", "dist", "build", "target",
    "venv", ".venv", "__pycache__", "Pods", "DerivedData", ".DS_Store"};

bool left_out(std::string_view name) {
  for (auto n : kLeftOut) {
    if (n == name) return true;
  }
  return is_secret_file_name(name) || files::is_temporary_name(name);
}

// The path under which the walk of `source` would meet `inner`, when `inner` lies inside it
// (both taken with links resolved; the walk itself never follows one).
std::optional<fs::path> met_by_walk(const fs::path& source, const fs::path& inner) {
  std::error_code ec;
  const fs::path outer = fs::weakly_canonical(source, ec);
  if (ec) return std::nullopt;
  const fs::path real = fs::weakly_canonical(inner, ec);
  if (ec) return std::nullopt;
  const fs::path rel = real.lexically_relative(outer);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return (source / rel).lexically_normal();
}

// The plain files below `folder`, at any depth, that a folder copy would take but for their
// depth: the same names are left out, links are not followed, and a folder that can't be listed
// (a path grown past the system's limit, say) counts for nothing.
std::uint64_t count_too_deep(const fs::path& folder, const std::vector<fs::path>& passed_over) {
  std::uint64_t count = 0;
  std::vector<fs::path> stack = {folder};
  while (!stack.empty()) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code sec;
      const auto st = it->symlink_status(sec);
      if (sec || left_out(it->path().filename().native())) continue;
      if (fs::is_directory(st)) {
        const fs::path walked = it->path().lexically_normal();
        if (std::find(passed_over.begin(), passed_over.end(), walked) == passed_over.end()) {
          stack.push_back(it->path());
        }
      } else if (fs::is_regular_file(st)) {
        ++count;
      }
    }
  }
  return count;
}

// What a folder copy left out, and why: each count is a sentence of the note.
struct FolderLeftOut {
  std::uint64_t too_deep = 0;
  std::uint64_t too_large = 0;   // over kAttachMaxFileBytes
  std::uint64_t over_count = 0;  // after kAttachMaxFiles were copied
  std::uint64_t over_total = 0;  // would have passed kAttachMaxTotalBytes
};

std::optional<std::string> left_out_note(const std::string& name, const FolderLeftOut& left) {
  std::string note;
  auto add = [&](std::uint64_t count, const std::string& one, const std::string& many) {
    if (count == 0) return;
    if (!note.empty()) note += " ";
    note += count == 1 ? "1 file in " + name + one : std::to_string(count) + " files in " + name + many;
  };
  const std::string depth = std::to_string(kUploadMaxFolders);
  add(left.too_deep, " lies more than " + depth + " folders deep and was left out.",
      " lie more than " + depth + " folders deep and were left out.");
  add(left.too_large, " is larger than 25 MiB and was left out.", " are larger than 25 MiB and were left out.");
  add(left.over_count, " was left out: a folder brings at most 2,000 files.",
      " were left out: a folder brings at most 2,000 files.");
  add(left.over_total, " was left out: a folder brings at most 300 MiB.",
      " were left out: a folder brings at most 300 MiB.");
  if (note.empty()) return std::nullopt;
  return note;
}

}  // namespace

bool is_secret_file_name(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  if (lower.starts_with(".env")) return true;
  for (std::string_view exact : {".npmrc", ".netrc", "id_rsa", ".pypirc", "id_ecdsa", "id_ed25519",
                                 "credentials", ".git-credentials"}) {
    if (lower == exact) return true;
  }
  for (std::string_view end : {".pem", ".key", ".p12", ".pfx", ".keystore", ".jks"}) {
    if (lower.ends_with(end)) return true;
  }
  return false;
}

std::string clean_name_part(std::string_view part) {
  const std::string text = text::utf8_lossy(part);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) {
      out += '_';
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += '_';  // U+0080 to U+009F
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> upload_name_parts(std::string_view name) {
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') name.remove_prefix(2);
  // A share prefix (two separators, a server and a share name) is no part of the name either.
  int prefix_parts = name.size() >= 2 && is_separator(name[0]) && is_separator(name[1]) ? 2 : 0;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    start = end + 1;
    // A ".git" part would make git take uploads/ (or a folder in it) for a repository of its
    // own and leave every upload out of the project's history, as a folder copy leaves it out.
    if (part.empty() || part == "." || part == ".." || part == ".git") continue;
    if (prefix_parts > 0) {
      --prefix_parts;
      continue;
    }
    parts.push_back(clean_name_part(part));
  }
  return parts;
}

std::string save_upload(const fs::path& project_folder, std::string_view name,
                        std::string_view bytes, bool reuse_same) {
  std::vector<std::string> parts = upload_name_parts(name);
  if (parts.empty()) throw Error("empty file name");
  if (parts.size() - 1 > kUploadMaxFolders) {
    throw Error("too many folders in the upload's name (" + std::to_string(parts.size() - 1) +
                "; at most " + std::to_string(kUploadMaxFolders) + ")");
  }
  fs::path folder = project_folder / "uploads";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder /= parts[i];
  if (!files::path_is_inside(project_folder, folder)) {
    throw Error("uploads/ points outside the project");
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw_os_error(ec);

  const std::string& file_name = parts.back();
  const auto dot = file_name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? file_name.substr(0, dot) : file_name;
  const std::string extension = has_extension ? file_name.substr(dot) : "";
  auto name_for = [&](int n) { return n == 1 ? file_name : stem + "-" + std::to_string(n) + extension; };
  if (reuse_same) {
    const files::UserFolder into = files::UserFolder::open(folder, folder.string());
    for (int n = 1;; ++n) {
      const std::string candidate = name_for(n);
      auto st = into.stat(candidate);
      if (!st) break;  // the end of the series: nothing of it holds these bytes
      if (!S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) != bytes.size()) continue;
      if (into.read_or_none(candidate, bytes.size()) == bytes) {
        return (folder / candidate).lexically_relative(project_folder).string();
      }
    }
  }
  const fs::path file = save_as_free_file(folder, name_for, bytes);
  return file.lexically_relative(project_folder).string();
}

AttachedFolder copy_attached_folder(const fs::path& project_folder, const std::string& source_text) {
  const fs::path source(source_text);
  std::error_code ec;
  if (!fs::is_directory(source, ec)) throw Error(source_text + " isn't a folder");

  std::string name;
  for (const auto& part : source) {
    if (!part.empty() && part != "/" && part != ".") name = part.native();
  }
  name = name.empty() ? "folder" : text::utf8_lossy(name);

  const fs::path uploads = project_folder / "uploads";
  fs::create_directories(uploads, ec);
  if (ec) throw_os_error(ec);
  const fs::path destination = create_free_folder(uploads, [&](int k) {
    return k == 1 ? name : name + "-" + std::to_string(k);
  });

  // A source that holds the project (or is it) would copy the project, and the copy growing
  // inside it, into itself: the project's own folder and the destination are passed over.
  std::vector<fs::path> passed_over;
  for (const fs::path& inner : {project_folder, destination}) {
    if (auto met = met_by_walk(source, inner)) passed_over.push_back(std::move(*met));
  }

  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  FolderLeftOut left;
  // The copies are synced together once all are written, not one flush per file (thousands of
  // icons took minutes on a busy disk).
  auto batch = std::make_shared<files::SyncBatch>();
  const files::UserFolder copy_root = files::UserFolder::open(destination, destination.string()).with_batch(batch);
  // Each folder with its depth below the source; the files of folders deeper than an upload may
  // nest are left out (a project's commits couldn't hold them) and counted for the note.
  std::vector<std::pair<fs::path, std::size_t>> stack = {{source, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    std::optional<files::UserFolder> from, to;
    fs::directory_iterator it(folder, ec);
    if (ec) throw_os_error(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) throw_os_error(ec);
      const fs::directory_entry& entry = *it;
      std::error_code sec;
      auto st = entry.symlink_status(sec);
      if (sec) continue;  // unreadable entries are passed over
      if (left_out(entry.path().filename().native())) continue;
      if (fs::is_directory(st)) {
        const fs::path walked = entry.path().lexically_normal();
        if (std::find(passed_over.begin(), passed_over.end(), walked) != passed_over.end()) continue;
        if (depth < kUploadMaxFolders) {
          stack.emplace_back(entry.path(), depth + 1);
        } else {
          left.too_deep += count_too_deep(entry.path(), passed_over);
        }
        continue;
      }
      // Links, FIFOs, sockets and devices are left out: only plain files are copied.
      if (!fs::is_regular_file(st)) continue;
      std::uint64_t size = entry.file_size(sec);
      if (sec) continue;
      if (size > kAttachMaxFileBytes) {
        ++left.too_large;
        continue;
      }
      if (files >= kAttachMaxFiles) {
        ++left.over_count;
        continue;
      }
      if (bytes + size > kAttachMaxTotalBytes) {
        ++left.over_total;
        continue;
      }
      if (!from) {
        from.emplace(files::UserFolder::open(folder, folder.string()));
        const fs::path rel = folder.lexically_relative(source);
        to.emplace(rel.empty() || rel == "." ? copy_root.folder({}) : copy_root.folder(rel.string(), true));
      }
      // Under a temporary name first, renamed into place once whole: a crash never leaves part of
      // a file under its real name. The source is opened without following a link or waiting on
      // a FIFO put in its place after the listing.
      const std::string file_name = entry.path().filename().string();
      to->copy_in(file_name, *from, file_name);
      ++files;
      bytes += size;
    }
  }
  batch->finish();
  AttachedFolder out;
  out.path = destination.lexically_relative(project_folder).string() + "/";
  out.note = left_out_note(name, left);
  return out;
}

}  // namespace morvane::pages
