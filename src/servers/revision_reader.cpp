/*
 * Walks libgit2 from repository to revision, tree, entry and blob, then copies the bytes out. Each
 * handle gets an owner right after the call that yields it, so every early return frees what was
 * opened so far.
 */
#include "servers/revision_reader.hpp"

#include <memory>

#include "core/git_library.hpp"

namespace morvane::servers {

namespace fs = std::filesystem;

namespace {

template <class T, auto Free>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using RepoPtr = std::unique_ptr<git_repository, Freer<git_repository, git_repository_free>>;
using ObjectPtr = std::unique_ptr<git_object, Freer<git_object, git_object_free>>;
using EntryPtr = std::unique_ptr<git_tree_entry, Freer<git_tree_entry, git_tree_entry_free>>;

}  // namespace

std::optional<std::string> read_file_at_revision(const fs::path& folder, const std::string& revision,
                                                 const std::string& relative_path) {
  git_repository* raw_repo = nullptr;
  // Without NO_SEARCH, libgit2 would climb to parent folders and could read a repository that
  // merely encloses the project.
  if (git_repository_open_ext(&raw_repo, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    return std::nullopt;
  }
  // Declared first, so destroyed last, after the objects that belong to it.
  RepoPtr repo(raw_repo);
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, repo.get(), revision.c_str()) != 0) return std::nullopt;
  ObjectPtr target(raw);
  git_object* tree_raw = nullptr;
  // A commit or annotated tag peels to its tree; a revision naming a blob, such as "HEAD:a.html",
  // ends here.
  if (git_object_peel(&tree_raw, target.get(), GIT_OBJECT_TREE) != 0) return std::nullopt;
  ObjectPtr tree(tree_raw);
  git_tree_entry* entry_raw = nullptr;
  if (git_tree_entry_bypath(&entry_raw, reinterpret_cast<git_tree*>(tree.get()), relative_path.c_str()) != 0) {
    return std::nullopt;
  }
  EntryPtr entry(entry_raw);
  git_object* obj_raw = nullptr;
  if (git_tree_entry_to_object(&obj_raw, repo.get(), entry.get()) != 0) return std::nullopt;
  ObjectPtr obj(obj_raw);
  git_object* blob_raw = nullptr;
  // A path naming a folder yields a tree, which can't peel to a blob.
  if (git_object_peel(&blob_raw, obj.get(), GIT_OBJECT_BLOB) != 0) return std::nullopt;
  ObjectPtr blob(blob_raw);
  auto* b = reinterpret_cast<git_blob*>(blob.get());
  // The explicit size keeps NUL bytes, and an empty file gives an empty string, not nullopt.
  return std::string(static_cast<const char*>(git_blob_rawcontent(b)),
                     static_cast<std::size_t>(git_blob_rawsize(b)));
}

}  // namespace morvane::servers
