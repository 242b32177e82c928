#include "pages/uploads.hpp"

#include <array>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace morvane::pages {

namespace {

// Names (exact, with case) that a folder copy never takes, files and folders alike.
constexpr std::array<std::string_view, 18> kLeftOut = {
    ".git", ".hg",   ".svn",   "node_modules", ".next",       ".nuxt",
    ".svelte-kit", ".turbo", ".cache", "dist", "build", "target",
    "venv", ".venv", "__pycache__", "Pods", "DerivedData", ".DS_Store"};

bool left_out(std::string_view name) {
  for (auto n : kLeftOut) {
    if (n == name) return true;
  }
  return is_secret_file_name(name);
}

}  // namespace

bool is_secret_file_name(std::string_view name) {
  std::string lower = text::ascii_lower(name);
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

std::string copy_attached_folder(const fs::path& project_folder, const std::string& source_text) {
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
  fs::path destination = uploads / name;
  for (int k = 2; files::entry_exists(destination); ++k) {
    destination = uploads / (name + "-" + std::to_string(k));
  }

  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<fs::path> stack = {source};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    fs::directory_iterator it(folder, ec);
    if (ec) throw_os_error(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) throw_os_error(ec);
      const fs::directory_entry& entry = *it;
      std::error_code sec;
      auto st = entry.symlink_status(sec);
      if (sec) continue;  // unreadable entries are passed over
      if (fs::is_symlink(st)) continue;
      if (left_out(entry.path().filename().native())) continue;
      if (fs::is_directory(st)) {
        stack.push_back(entry.path());
        continue;
      }
      std::uint64_t size = entry.file_size(sec);
      if (sec) continue;
      if (size > kAttachMaxFileBytes || files >= kAttachMaxFiles ||
          bytes + size > kAttachMaxTotalBytes) {
        continue;
      }
      fs::path target = destination / entry.path().lexically_relative(source);
      fs::create_directories(target.parent_path(), ec);
      if (ec) throw_os_error(ec);
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) throw_os_error(ec);
      ++files;
      bytes += size;
    }
  }
  fs::create_directories(destination, ec);
  if (ec) throw_os_error(ec);
  return destination.lexically_relative(project_folder).string() + "/";
}

}  // namespace morvane::pages
