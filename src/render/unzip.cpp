#include "render/unzip.hpp"

#include "core/archive.hpp"

namespace morvane::render {

void unzip_to_folder(const std::filesystem::path& archive_path, const std::filesystem::path& folder) {
  archive::Extraction how;
  how.format = archive::Format::zip;
  archive::extract(archive_path, folder, how);
}

}  // namespace morvane::render
