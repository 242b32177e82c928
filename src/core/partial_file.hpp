// Files that are made under a hidden name and take their real name only once they are whole: an
// export into the Downloads folder never shows a half-written file under the name the user will
// open, whatever way its work ends.
//
// A partial file is ".morvane-partial-<name>" in the folder of its name, created exclusively (so
// two makers never write one file) and locked (flock) by the process that makes it. It is renamed
// to its name by `commit`, which never replaces a file that appeared under the name meanwhile (a
// file the user saved there while the export ran): it then takes the next free name of the same
// series ("Race 2.pdf" after "Race.pdf"); dropped uncommitted it is removed; at the program's end every partial
// file still being made is removed; one left by a process that was killed outright is no longer
// locked, and the next start removes it (`remove_abandoned_partials`).
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace morvane::files {

namespace fs = std::filesystem;

inline constexpr std::string_view kPartialPrefix = ".morvane-partial-";

// The hidden name `final_path` is made under: the same folder, kPartialPrefix and the name (so the
// extension, which some writers go by, stays the same).
fs::path partial_path_for(const fs::path& final_path);

class PartialFile {
 public:
  // Takes the partial file of `final_path`: created empty, exclusively, and locked. Throws Error
  // "couldn't create <final_path>" with the system's reason (it exists: another export is making
  // the same file), or with "the program is ending" once remove_partials_at_exit has run.
  // `name_for` names the series the final name belongs to (name_for(first) is its file name);
  // without it the series is "<stem>.<ext>", "<stem> 2.<ext>", "<stem> 3.<ext>", ...
  explicit PartialFile(fs::path final_path, std::function<std::string(int)> name_for = {}, int first = 1);
  // The first name of name_for(1), name_for(2), ... in `folder` for which neither the name nor its
  // partial file stands there, taken as above. `name_for` is kept (a copy) for the commit: it must
  // own what it names.
  static std::shared_ptr<PartialFile> create_free(const fs::path& folder,
                                                  const std::function<std::string(int)>& name_for);
  // Removes the partial file unless it was committed.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Where the maker writes. Write into it in place (open and truncate, or replace it by a rename);
  // it is the maker's until `commit`.
  const fs::path& path() const { return partial_; }
  // The name the file gets when it is whole; after `commit`, the name it took.
  const fs::path& final_path() const { return final_; }

  // The file is whole: it is synced, then takes its name, or the next free one of its series when
  // a file stands there now (nothing is ever replaced). Answers the path it took. Throws Error "couldn't save
  // <final_path>" with the reason (also when the program is ending and the partial file is gone
  // already).
  fs::path commit();

 private:
  friend int open_output_file(const fs::path& path);
  fs::path final_;
  fs::path partial_;
  std::function<std::string(int)> name_for_;
  int first_ = 1;
  int lock_fd_ = -1;
  bool done_ = false;
};

// Opens, empty, the file an export writes its output into. The partial file this process is
// making at `path` is written in place through a descriptor of its own locked file, so the lock
// stays on the very file that takes the name, and nothing put at its name meanwhile (a link) is
// followed. Any other path (a picture made in the program's private temporary folder) is created
// or truncated, never through a link at its name. Answers a descriptor the caller closes; throws
// Error "couldn't write <file name>" with the reason.
int open_output_file(const fs::path& path);

// Writes `data` as the whole output file at `path`: in place into a partial file as above (synced
// when it is committed), else crash-safely as files::write_file_atomic does.
void write_output_file(const fs::path& path, std::string_view data);

// Removes the partial files in `folder` whose maker is gone: not locked, and unchanged for a while
// (a maker locks its file the moment it creates it). Answers how many were removed.
std::size_t remove_abandoned_partials(const fs::path& folder);

// Removes every partial file this process is still making, for the program's end (a quit while an
// export runs): their makers' later commits fail, and no partial file is made from then on.
void remove_partials_at_exit() noexcept;

}  // namespace morvane::files
