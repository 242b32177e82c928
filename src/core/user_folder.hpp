// The one room for file access in folders the user owns: a project, an opened folder, a linked
// code folder, the Downloads folder, the program's data folder. Every reader and writer there
// goes through a UserFolder, a handle on a real folder, so the rules below hold at every door:
//
// - Names are resolved beneath the handle, never through a link and never out of it: a name is
//   one or more plain components (no "", ".", ".." nor a leading "/"), and each folder on the way
//   must be a real folder. The kernel resolves them (openat2 with RESOLVE_BENEATH and
//   RESOLVE_NO_SYMLINKS); where it can't, each component is opened with O_NOFOLLOW in turn.
// - Reads take regular files only, up to a size bound, and never wait: a FIFO, socket or device
//   is refused at once ("it isn't a regular file"), as is a link ("it is a link").
// - A write builds the file beside its target under a temporary name and renames it in: a crash
//   leaves the old file or the new one. A link standing at the target is replaced, never written
//   through; a hard link to a file elsewhere is left pointing at the old bytes.
// - A folder is replaced as a whole: built beside under a temporary name and swapped in with one
//   rename (RENAME_EXCHANGE), so a crash leaves the old folder or the new one, never a mix.
// - A rename into a name the user may also use (the Downloads folder, uploads) never replaces
//   what stands there: RENAME_NOREPLACE, and the next free name when it is taken.
// - Durability at the grain of the work: a single file is synced before the call answers; a
//   folder being built syncs its files once, together, before it is swapped in (SyncBatch).
//
// Temporary names carry the program's mark: "." + the target's name + ".morvane-tmp-" + six
// letters or digits (is_temporary_name). Each temporary is recorded, while it lives, in the
// program's data folder (a record file naming the temporary's device, inode and path, locked with
// flock by its maker). A crash leaves the record unlocked; remove_abandoned_temporaries removes
// the temporaries whose record is unlocked and whose entry is still the very one recorded, and
// nothing else: never a name that only looks like the program's, never a walk of a user's tree.
// Every process runs it once, at the latest before its first temporary (the window, each tool
// server at its start, the headless mode alike), so what a killed process left goes with the
// next process of the program, not only with the next write into the same folder.
//
// Errors name the file in the user's words: the name relative to the handle, prefixed with the
// handle's `shown` text (empty by default; give the folder's path or "the project's" own words
// when the relative name alone would not say where). Texts: "couldn't read <name>", "couldn't
// write <name>", "couldn't open <name>", "couldn't replace <name>", "couldn't save <name>",
// "couldn't remove <name>", with causes "it is a link", "it isn't a regular file", "it isn't a
// folder", "it is larger than <n> MiB", "it leads out of its folder" or the system's own reason.
//
// Threads: a UserFolder is a descriptor and may be used from any thread; it holds no lock.
// Operations on one name from two threads follow the file system's rules (the last rename wins).
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::files {

namespace fs = std::filesystem;

// Files written but not yet synced, synced together once their set is whole: the writeback of
// every file is started first, then each is waited for, so the disk sees one burst instead of one
// flush per file. Keeps at most a few hundred files open; a fuller batch syncs what it holds.
class SyncBatch {
 public:
  SyncBatch() = default;
  ~SyncBatch();  // closes what it holds, unsynced (a failed build is discarded anyway)
  SyncBatch(const SyncBatch&) = delete;
  SyncBatch& operator=(const SyncBatch&) = delete;

  // Takes over the open descriptor of a written file or of a folder that got new entries.
  void add(int fd);
  // Syncs everything handed over; throws Error "couldn't save the files" with the system's reason.
  void finish();

 private:
  void flush(bool close_all);
  std::vector<int> fds_;
  // The files and folders held, by device and inode: one handed over again (a folder that got
  // another entry) is synced once.
  std::set<std::pair<dev_t, ino_t>> held_;
};

// What a name beneath a folder is, without following a link.
enum class EntryKind { missing, file, folder, link, other };

class Temporary;

class UserFolder {
 public:
  // Opens the folder at `path`. Links in `path` itself are followed: the caller names the folder
  // it means (a project's recorded folder, the Downloads folder). Throws Error "couldn't open
  // <shown or path>" with "it isn't a folder" or the system's reason.
  static UserFolder open(const fs::path& path, std::string shown = {});
  // The same, making the folder (and missing folders above it) first.
  static UserFolder open_or_make(const fs::path& path, std::string shown = {});

  UserFolder(UserFolder&&) noexcept;
  UserFolder& operator=(UserFolder&&) noexcept;
  ~UserFolder();

  int fd() const { return fd_; }
  // The path it was opened at, joined with the names of the sub-folders walked to.
  const fs::path& path() const { return path_; }
  // How an error names `name` beneath this folder.
  std::string shown(std::string_view name) const;

  // The folder `name` beneath this one; with `make`, missing folders on the way are made (0755).
  // A link, or anything but a folder, on the way is refused ("it is a link", "it isn't a folder").
  UserFolder folder(std::string_view name, bool make = false) const;

  // What stands at `name` (links not followed); missing also when a folder on the way is missing.
  EntryKind kind(std::string_view name) const;
  // lstat of `name` beneath this folder, or nothing when missing.
  std::optional<struct stat> stat(std::string_view name) const;
  // The names in the folder `name` ("" for this one), "." and ".." left out, in no set order.
  std::vector<std::string> list(std::string_view name = {}) const;

  // The whole regular file `name`, at most `max_bytes`. Throws "couldn't read <name>" with the
  // reason; missing is "No such file or directory" here and nothing for read_if_present. With
  // `links_inside`, links are followed as long as every step stays beneath this folder (a
  // package.json linked to another file of the project), still never to a FIFO or device.
  std::string read(std::string_view name, std::size_t max_bytes, bool links_inside = false) const;
  std::optional<std::string> read_if_present(std::string_view name, std::size_t max_bytes,
                                             bool links_inside = false) const;
  // The regular file `name` opened for reading, checked as read checks it (its size at most
  // `max_bytes` when opened; a reader that takes more stops at the bound itself), or -1 when it is
  // missing. The caller closes it. Throws as read does.
  int open_to_read(std::string_view name, std::size_t max_bytes, bool links_inside = false) const;
  // Nothing for whatever can't be read so (missing, a link, not a regular file, too large).
  std::optional<std::string> read_or_none(std::string_view name, std::size_t max_bytes) const noexcept;
  // The beginning of the regular file `name`, read as read_or_none reads it but in pieces of
  // 64 KiB: after each piece `more` is shown all that was read so far and answers whether to read
  // on. For a reader that needs only the part of a file that holds what it looks for.
  std::optional<std::string> read_while(std::string_view name, std::size_t max_bytes,
                                        const std::function<bool(std::string_view read_so_far)>& more) const noexcept;

  // The end of the regular file `name`: its last `max_bytes` bytes (the whole file when smaller),
  // opened as read_or_none opens it; nothing for whatever can't be read so. For a log that only
  // grows, whose recent part is what its reader shows.
  std::optional<std::string> read_tail(std::string_view name, std::size_t max_bytes) const noexcept;

  // Writes `data` as the file `name` (its folder must exist): built under a temporary name beside
  // it, synced (into the folder's batch when it has one) and renamed over the target. A link at
  // the target is replaced; a folder there is refused. Throws "couldn't write <name>".
  void write(std::string_view name, std::string_view data, unsigned mode = 0644) const;
  // Copies the regular file `from_name` of `from` (never through a link) to `name` here, as write
  // does; keeps the source's permission bits. Throws "couldn't copy <from's name>".
  void copy_in(std::string_view name, const UserFolder& from, std::string_view from_name) const;
  // Appends one record with a single write (O_APPEND) to the regular file `name`, made when
  // missing; never through a link and never waiting on a FIFO. A file with other hard links is
  // first replaced by a copy of itself (the other names keep the old bytes, as after a write). A
  // record after a cut last line starts a line of its own. Throws "couldn't write <name>".
  void append(std::string_view name, std::string_view record) const;

  // Replaces the folder `name` as a whole: `fill` builds the new one in a fresh folder beside it
  // (its writes share one SyncBatch, synced once when fill returns), which then takes the name in
  // one rename; the old folder, or a link or file standing there, goes after. When fill throws,
  // the fresh folder is removed, the target is untouched and the error passes on. Throws
  // "couldn't replace <name>".
  void replace_folder(std::string_view name, const std::function<void(const UserFolder& fresh)>& fill) const;

  // Moves `from_name` of `from` into this folder under the first free name of name_for(first),
  // name_for(first + 1), ...: a name taken meanwhile, by anyone, is never replaced
  // (RENAME_NOREPLACE, or link and unlink where the file system lacks it). Answers the name it
  // took. Throws "couldn't save <name_for(first)>".
  std::string rename_into_free(const UserFolder& from, std::string_view from_name,
                               const std::function<std::string(int)>& name_for, int first = 1) const;

  // Builds a new folder beside the others, as replace_folder builds one (one batch, synced once),
  // then gives it the first free name of name_for(1), name_for(2), ... as rename_into_free does:
  // whatever stands at a name, or appears there meanwhile, stays. When fill throws, the fresh
  // folder goes and the error passes on. Answers the name taken. Throws "couldn't save
  // <name_for(1)>".
  std::string build_into_free(const std::function<std::string(int)>& name_for,
                              const std::function<void(const UserFolder& fresh)>& fill) const;

  // Moves the entry `from_name` to `to_name`, both beneath this folder, replacing what stands at
  // `to_name` (a link itself, never its target; a folder there is refused). Never through a link
  // on the way. Throws "couldn't move <from_name>" with the reason; missing is "No such file or
  // directory".
  void move(std::string_view from_name, std::string_view to_name) const;

  // Removes `name`: a file or link itself, a folder with everything in it (links inside removed,
  // never followed). Missing is no error. Throws "couldn't remove <name>".
  void remove(std::string_view name) const;
  // Moves the entry `from_name` of `from` (a staging folder of the program's, on the same file
  // system) to `name` beneath this folder, never through a link on the way. With `replace`, what
  // stands at `name` is replaced (a link itself, never its target; a folder there is refused);
  // without, nothing that stands there, or appears there meanwhile, is ever replaced
  // (RENAME_NOREPLACE; "it already exists"). Throws "couldn't save <name>" with the reason.
  void move_in(const UserFolder& from, std::string_view from_name, std::string_view name, bool replace) const;

  // The temporary folder `staging` (Kind::folder) as a folder to fill: the program's own until
  // its entries are moved out, so files are written into it in place, without a temporary each
  // (a crash leaves the whole staging folder, which goes as one leftover).
  static UserFolder staging(const Temporary& staging, std::shared_ptr<SyncBatch> batch);

  // Removes the folder `name` only while it is empty (one rmdir, so an entry made in it meanwhile
  // keeps it); answers whether it went. For a folder the program's own removals emptied.
  bool remove_if_empty(std::string_view name) const noexcept;

  // Syncs this folder's own entries (after renames into it) — into its batch when it has one.
  void sync_entries() const;
  // The batch the writes beneath this folder go into (set on the fresh folder of replace_folder).
  const std::shared_ptr<SyncBatch>& batch() const { return batch_; }
  UserFolder with_batch(std::shared_ptr<SyncBatch> batch) const;

 private:
  struct Place;
  UserFolder(int fd, fs::path path, std::string shown, std::shared_ptr<SyncBatch> batch);
  Place place_of(std::string_view name, const std::string& what) const;
  void write_with(std::string_view name, const std::string& what, unsigned mode,
                  const std::function<int(int fd)>& fill) const;
  int fd_ = -1;
  fs::path path_;
  std::string shown_;
  std::shared_ptr<SyncBatch> batch_;
  // The fresh folder of replace_folder (and the folders beneath it): the program's own until it
  // is swapped in, so its files are written in place.
  bool building_ = false;
};

// A temporary file or folder beside `target_name` in `folder`, under the program's marked name,
// recorded while it lives (so a crash's leftover is provably the program's). Removed when the
// object dies unless it was renamed in with `rename_over` or `rename_free`, or `keep` was called.
class Temporary {
 public:
  enum class Kind { file, folder };
  Temporary(const UserFolder& folder, std::string_view target_name, Kind kind, unsigned mode = 0644);
  // The same beside a path (its folder opened as the caller names it).
  static Temporary beside(const fs::path& target, Kind kind, unsigned mode = 0644);
  ~Temporary();
  Temporary(Temporary&&) noexcept;
  Temporary& operator=(Temporary&&) = delete;
  Temporary(const Temporary&) = delete;

  const std::string& name() const { return name_; }
  fs::path path() const { return dir_path_ / name_; }
  int dir_fd() const { return dir_fd_; }
  // The open file (Kind::file): where the maker writes. Stays the Temporary's.
  int file_fd() const { return file_fd_; }
  // Takes the target's name, replacing what stands there (a link itself, never its target).
  // Throws "couldn't write <target>" with the system's reason.
  void rename_over(std::string_view target_name);
  // Takes the target's name in one exchange when something stands there (a whole folder, a link,
  // a file), else by a plain rename: a crash leaves the old entry or the new one at the name. The
  // old entry then stands at the temporary name and goes when the object dies. Throws "couldn't
  // replace <target>" with the system's reason.
  void swap_over(std::string_view target_name);
  // Leaves it where it is and forgets it (its record goes): it has been moved away by the maker.
  void keep();

 private:
  friend class UserFolder;
  // A name reserved beside `of` for the entry now at `target` (a swap without RENAME_EXCHANGE).
  Temporary(const Temporary& of, const std::string& target);
  // Takes the target's name: a rename when nothing stands there, else an exchange, after which
  // the old entry stands at the temporary name and goes with the object.
  void swap_in(std::string_view target_name, const std::string& what);
  void forget_record();
  struct stat record_stat_ {};
  int dir_fd_ = -1;
  fs::path dir_path_;
  std::string name_;
  int file_fd_ = -1;
  int record_fd_ = -1;
  std::string record_name_;
  bool done_ = false;
};

// How a size bound is said: "64 MiB", or "300 bytes" when it is no whole number of MiB.
std::string size_limit_text(std::size_t max_bytes);

// The program's own temporary names: "." + a name + ".morvane-tmp-" + six letters or digits.
bool is_temporary_name(std::string_view file_name);
// The names the program made before its temporary names carried the mark: "." + a name + ".tmp-"
// + six letters or digits. Read only to clean the program's own data folders.
bool is_old_temporary_name(std::string_view file_name);

// Removes the temporaries whose maker is gone (see the top): unlocked record, the very entry
// recorded still there under a marked name. Answers how many it removed. Never throws.
std::size_t remove_abandoned_temporaries() noexcept;
// The same, once per process: the first call sweeps, every later one (and every Temporary made
// meanwhile, on any thread) waits until that sweep is done and then goes on. A process that makes
// no temporary of its own at first (the tool server) calls it at its start on a thread of its
// own, so what a killed one left goes at once without holding up the process's first answer.
void remove_abandoned_temporaries_once() noexcept;

}  // namespace morvane::files
