#include "render/unzip.hpp"

#include "core/archive.hpp"

namespace morvane::render {

void unzip_to_folder(const std::filesystem::path& archive_path, const std::filesystem::path& folder) {
  archive::extract(archive_path, folder, {.format = archive::Format::zip});
}

}  // namespace morvane::render
