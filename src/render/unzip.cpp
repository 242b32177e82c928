/*
 * Passes the archive to the shared extractor with the format fixed as ZIP.
 */
#include "render/unzip.hpp"

#include "core/archive.hpp"

namespace morvane::render {

// Extraction options other than the format keep their defaults.
void unzip_to_folder(const std::filesystem::path& archive_path, const std::filesystem::path& folder) {
  archives::Extraction how;
  how.format = archives::Format::zip;
  archives::extract(archive_path, folder, how);
}

}  // namespace morvane::render
