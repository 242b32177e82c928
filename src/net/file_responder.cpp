#include "net/file_responder.hpp"

#include <system_error>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/runtime.hpp"
#include "net/content_types.hpp"

namespace morvane::net {

namespace fs = std::filesystem;

namespace {

// Whether the real location of `file` (links followed), taken below the real location of `root`,
// passes through a hidden name: a link "env.txt" to ".env", or "cfg" to ".git/config", names a
// hidden file as surely as the request itself would. The root's own location doesn't count (the
// projects live in hidden data folders).
bool resolves_to_hidden(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return true;
  fs::path real_file = fs::weakly_canonical(file, ec);
  if (ec) return true;
  for (const fs::path& part : real_file.lexically_relative(real_root)) {
    const std::string name = part.string();
    if (name != "." && !name.empty() && name.front() == '.') return true;
  }
  return false;
}

}  // namespace

std::optional<fs::path> folder_file_path(const fs::path& root, std::string_view relative_path) {
  // A NUL ends the name at the system call, so "index.html\0.png" would read index.html and
  // answer it as a picture.
  if (relative_path.find('\0') != std::string_view::npos) return std::nullopt;
  auto checked = files::confined_request_path(relative_path);
  if (!checked) return std::nullopt;
  fs::path file = checked->empty() ? root : root / *checked;
  std::error_code ec;
  if (fs::is_directory(file, ec)) file /= "index.html";
  // The real location must stay inside the folder, links included, and must not be hidden.
  if (!files::path_is_inside(root, file)) return std::nullopt;
  if (resolves_to_hidden(root, file)) return std::nullopt;
  return file;
}

boost::asio::awaitable<FolderFile> read_folder_file(fs::path root, std::string relative_path) {
  // Named, not a temporary inside the co_await: g++ 12 mishandles temporaries with non-trivial
  // destructors there.
  auto work = [root = std::move(root), relative = std::move(relative_path)] {
    FolderFile out;
    auto file = folder_file_path(root, relative);
    if (!file) {
      out.status = 403;
      return out;
    }
    std::optional<std::string> bytes;
    try {
      bytes = files::UserFolder::open(root).read_if_present(file->lexically_relative(root).generic_string(),
                                                            kMaxServedFileBytes, true);
    } catch (const Error& e) {
      out.status = 403;
      out.refused = error_text(e);
      return out;
    }
    if (!bytes) return out;
    out.status = 200;
    out.file = *file;
    out.bytes = std::move(*bytes);
    out.content_type = content_type_for_file(file->filename().string(), out.bytes);
    return out;
  };
  auto task = core::run_blocking(std::move(work));
  FolderFile file = co_await std::move(task);
  co_return file;
}

Response refused_file_response(std::string text) {
  return Response::with_body(403, "text/plain; charset=utf-8", std::move(text));
}

Response folder_file_response(FolderFile file) {
  if (file.status == 403 && !file.refused.empty()) return refused_file_response(std::move(file.refused));
  if (file.status != 200) return Response::empty(file.status);
  return Response::with_body(200, file.content_type, std::move(file.bytes));
}

}  // namespace morvane::net
