#include "net/file_responder.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/runtime.hpp"
#include "net/content_types.hpp"

namespace morvane::net {

namespace fs = std::filesystem;

std::optional<fs::path> folder_file_path(const fs::path& root, std::string_view relative_path) {
  auto checked = files::confined_request_path(relative_path);
  if (!checked) return std::nullopt;
  fs::path file = checked->empty() ? root : root / *checked;
  std::error_code ec;
  if (fs::is_directory(file, ec)) file /= "index.html";
  // The real location must stay inside the folder, links included.
  if (!files::path_is_inside(root, file)) return std::nullopt;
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
    auto bytes = files::read_file(*file);
    if (!bytes) return out;
    out.status = 200;
    out.file = *file;
    out.bytes = std::move(*bytes);
    out.content_type = content_type_for_path(file->filename().string());
    return out;
  };
  auto task = core::run_blocking(std::move(work));
  FolderFile file = co_await std::move(task);
  co_return file;
}

Response folder_file_response(FolderFile file) {
  if (file.status != 200) return Response::empty(file.status);
  return Response::with_body(200, file.content_type, std::move(file.bytes));
}

}  // namespace morvane::net
