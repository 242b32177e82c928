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

// The folders a copy never walks into: the project's own (a source that holds the project would
// copy it, and the copy growing inside it, into itself), known by device and inode.
struct PassedOver {
  std::vector<std::pair<dev_t, ino_t>> folders;
  bool has(const struct stat& st) const {
    return std::find(folders.begin(), folders.end(), std::make_pair(st.st_dev, st.st_ino)) != folders.end();
  }
};

// An entry of a folder being copied, looked at without following a link.
struct SourceEntry {
  std::string name;
  struct stat st {};
};

// The entries of `folder` that a folder copy may take: the left-out names go, and what can't be
// looked at (gone meanwhile) is passed over.
std::vector<SourceEntry> source_entries(const files::UserFolder& folder) {
  std::vector<SourceEntry> out;
  for (auto& name : folder.list()) {
    if (left_out(name)) continue;
    auto st = folder.stat(name);
    if (!st) continue;
    out.push_back({std::move(name), *st});
  }
  std::sort(out.begin(), out.end(), [](const SourceEntry& a, const SourceEntry& b) { return a.name < b.name; });
  return out;
}

// The sub-folder `name` of a source folder, or nothing when it is no longer a real folder there
// (a link or a file put in its place after the listing is left out like any link).
std::optional<files::UserFolder> source_folder(const files::UserFolder& parent, const std::string& name) {
  try {
    return parent.folder(name);
  } catch (const Error&) {
    if (parent.kind(name) == files::EntryKind::folder) throw;
    return std::nullopt;
  }
}

// The plain files below `folder`, at any depth, that a folder copy would take but for their
// depth: the same names are left out, links are not followed, and a folder that can't be listed
// (a path grown past the system's limit, say) counts for nothing.
std::uint64_t count_too_deep(const files::UserFolder& folder, const PassedOver& passed_over) {
  std::uint64_t count = 0;
  std::vector<files::UserFolder> stack;
  stack.push_back(folder.folder({}));
  while (!stack.empty()) {
    const files::UserFolder current = std::move(stack.back());
    stack.pop_back();
    std::vector<SourceEntry> entries;
    try {
      entries = source_entries(current);
    } catch (const Error&) {
      continue;
    }
    for (const auto& entry : entries) {
      if (S_ISDIR(entry.st.st_mode)) {
        if (passed_over.has(entry.st)) continue;
        try {
          if (auto sub = source_folder(current, entry.name)) stack.push_back(std::move(*sub));
        } catch (const Error&) {
        }
      } else if (S_ISREG(entry.st.st_mode)) {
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
  std::string folder_name = "uploads";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder_name += "/" + parts[i];
  // Beneath the project's handle: a link at uploads/ or at a folder in it is never followed, so
  // nothing is made or written where it points.
  const files::UserFolder folder = open_project_folder(project_folder).folder(folder_name, true);

  const std::string& file_name = parts.back();
  const auto dot = file_name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? file_name.substr(0, dot) : file_name;
  const std::string extension = has_extension ? file_name.substr(dot) : "";
  auto name_for = [&](int n) { return n == 1 ? file_name : stem + "-" + std::to_string(n) + extension; };
  if (reuse_same) {
    for (int n = 1;; ++n) {
      const std::string candidate = name_for(n);
      auto st = folder.stat(candidate);
      if (!st) break;  // the end of the series: nothing of it holds these bytes
      if (!S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) != bytes.size()) continue;
      if (folder.read_or_none(candidate, bytes.size()) == bytes) return folder_name + "/" + candidate;
    }
  }
  return folder_name + "/" + save_as_free_file(folder, name_for, bytes);
}

AttachedFolder copy_attached_folder(const fs::path& project_folder, const std::string& source_text) {
  const fs::path source(source_text);
  std::error_code ec;
  if (!fs::is_directory(source, ec)) throw Error(source_text + " isn't a folder");
  // The source is opened once, as the user named it; everything below it is reached beneath this
  // handle, never through a link, so the copy can't be led out of the source's tree (a folder
  // swapped for a link while the copy runs is passed over like any link).
  std::optional<files::UserFolder> source_root;
  try {
    source_root.emplace(files::UserFolder::open(source, source_text));
  } catch (const Error&) {
    if (!fs::is_directory(source, ec)) throw Error(source_text + " isn't a folder");
    throw;
  }

  std::string name;
  for (const auto& part : source) {
    if (!part.empty() && part != "/" && part != ".") name = part.native();
  }
  name = name.empty() ? "folder" : text::utf8_lossy(name);

  const files::UserFolder project = open_project_folder(project_folder);
  const files::UserFolder uploads = project.folder("uploads", true);
  PassedOver passed_over;
  if (auto st = project.stat({})) passed_over.folders.emplace_back(st->st_dev, st->st_ino);

  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  FolderLeftOut left;
  // Built whole under the program's marked name in uploads/ (which the walk leaves out, should the
  // source hold it), synced once, then given the first free name: a crash leaves no half copy
  // under the user's name, and a folder that appears at the name meanwhile is never merged into.
  auto fill = [&](const files::UserFolder& copy_root) {
    // Each folder with its path below the source and its depth; the files of folders deeper than
    // an upload may nest are left out (a project's commits couldn't hold them) and counted.
    struct Pending {
      files::UserFolder from;
      std::string rel;
      std::size_t depth;
    };
    std::vector<Pending> stack;
    stack.push_back({source_root->folder({}), {}, 0});
    while (!stack.empty()) {
      Pending at = std::move(stack.back());
      stack.pop_back();
      std::optional<files::UserFolder> to;
      for (const auto& entry : source_entries(at.from)) {
        if (S_ISDIR(entry.st.st_mode)) {
          if (passed_over.has(entry.st)) continue;
          auto sub = source_folder(at.from, entry.name);
          if (!sub) continue;
          if (at.depth < kUploadMaxFolders) {
            stack.push_back({std::move(*sub), at.rel.empty() ? entry.name : at.rel + "/" + entry.name, at.depth + 1});
          } else {
            left.too_deep += count_too_deep(*sub, passed_over);
          }
          continue;
        }
        // Links, FIFOs, sockets and devices are left out: only plain files are copied.
        if (!S_ISREG(entry.st.st_mode)) continue;
        const auto size = static_cast<std::uint64_t>(entry.st.st_size);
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
        if (!to) to.emplace(at.rel.empty() ? copy_root.folder({}) : copy_root.folder(at.rel, true));
        try {
          // The source file is opened without following a link or waiting on a FIFO put in its
          // place after the listing; such a swap is left out like any link or FIFO.
          to->copy_in(entry.name, at.from, entry.name);
        } catch (const Error&) {
          if (at.from.kind(entry.name) == files::EntryKind::file) throw;
          continue;
        }
        ++files;
        bytes += size;
      }
    }
  };
  const std::string taken =
      uploads.build_into_free([&](int k) { return k == 1 ? name : name + "-" + std::to_string(k); }, fill);
  AttachedFolder out;
  out.path = "uploads/" + taken + "/";
  out.note = left_out_note(name, left);
  return out;
}

}  // namespace morvane::pages
