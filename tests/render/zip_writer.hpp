// Writes ZIP files for the tests of the engine's unpacking and installation.
#pragma once
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::test {

namespace fs = std::filesystem;

struct Entry {
  std::string path;
  enum Kind { file, dir, symlink, hardlink } kind = file;
  unsigned mode = 0644;
  std::string data;  // file content, or the link target
};

// With `utf8_names`, the names are marked as UTF-8 as most ZIP writers mark them (the caller's
// thread must then be in a UTF-8 locale, see archives::Utf8EntryNames).
inline void write_zip(const fs::path& out, const std::vector<Entry>& entries, bool utf8_names = false) {
  ::archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (utf8_names) archive_write_set_options(a, "hdrcharset=UTF-8");
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) {
    archive_write_free(a);
    throw std::runtime_error("couldn't write " + out.string());
  }
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    switch (e.kind) {
      case Entry::file:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::dir:
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case Entry::symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.data.c_str());
        break;
      case Entry::hardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.data.c_str());
        break;
    }
    archive_entry_set_perm(en, e.mode);
    archive_write_header(a, en);
    if (e.kind == Entry::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace morvane::test
