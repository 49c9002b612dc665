/*
 * Runs the project's git operations through libgit2; each public method opens the repository at
 * workdir_ afresh and frees it on return. Staging calls add_all and update_all with the caller's
 * filter as the skip callback. Committing builds an in-memory index from the real index's entries
 * for non-excluded paths plus HEAD's entries for excluded ones, writes it as a tree and commits
 * that on HEAD. commit_paths starts from HEAD's tree in a temporary index and stages only the
 * named paths. It then commits and copies just the changed entries back into the user's index, so
 * other staged work is kept.
 */
#include "core/base/git_ops.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/git.hpp"
#include "core/base/libgit2.hpp"

namespace zelk::git {
namespace {

namespace fs = std::filesystem;

// Throws Other "<what>: <libgit2's message>" for a failed call.
void check_step(int rc, std::string_view what) {
  if (rc < 0) throw ZelkError(ErrorKind::Other, fmt::format("{}: {}", what, last_message()));
}

// git_repository_open does not search parent directories, which is why `open` needs the exact
// working directory.
RepositoryPtr open_repository(const fs::path& path, std::string_view what) {
  ensure_initialized();
  git_repository* repo = nullptr;
  check_step(lib().git_repository_open(&repo, path.c_str()), what);
  return RepositoryPtr(repo);
}

IndexPtr repository_index(git_repository* repo) {
  git_index* index = nullptr;
  check_step(lib().git_repository_index(&index, repo), "failed to read git index");
  return IndexPtr(index);
}

IndexPtr in_memory_index() {
  git_index* index = nullptr;
  check_step(lib().git_index_new(&index), "failed to read git index");
  return IndexPtr(index);
}

// HEAD peeled to `T`; none when HEAD does not resolve (an unborn branch).
template <class T, void (*Libgit2::*Free)(T*)>
std::optional<Holder<T, Free>> peeled_head(git_repository* repo, git_object_t kind, std::string_view what) {
  git_reference* head = nullptr;
  // Any failure of git_repository_head, not only an unborn branch, yields none.
  if (lib().git_repository_head(&head, repo) < 0) return std::nullopt;
  ReferencePtr held(head);
  git_object* object = nullptr;
  check_step(lib().git_reference_peel(&object, head, kind), what);
  return Holder<T, Free>(reinterpret_cast<T*>(object));
}

std::optional<TreePtr> head_tree(git_repository* repo) {
  return peeled_head<git_tree, &Libgit2::git_tree_free>(repo, GIT_OBJECT_TREE, "failed to get HEAD tree");
}

// The libgit2 callback form of a filter: a positive answer skips the path.
int skip_excluded(const char* path, const char* /*matched*/, void* payload) {
  // libgit2 adds the path on 0 and skips it on a positive answer.
  return (*static_cast<const PathFilter*>(payload))(path) ? 1 : 0;
}

// The tree the index would commit, entries of `excluded` paths as HEAD has
// them (or absent when HEAD has none).
git_oid filtered_index_tree(git_repository* repo, git_index* index, const std::optional<TreePtr>& head,
                            const PathFilter& excluded) {
  // `out` starts empty; index entries for paths the filter passes go in first. Example: excluding
  // "secret" while the index changes both "a.txt" and "secret" gives a tree with the new "a.txt"
  // and HEAD's "secret".
  IndexPtr out = in_memory_index();
  const std::size_t count = lib().git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = lib().git_index_get_byindex(index, i);
    if (!excluded(entry->path)) check_step(lib().git_index_add(out.get(), entry), "failed to write tree");
  }
  // Without HEAD, excluded paths are simply absent from the tree.
  if (head) {
    IndexPtr committed = in_memory_index();
    check_step(lib().git_index_read_tree(committed.get(), head->get()), "failed to get HEAD tree");
    const std::size_t head_count = lib().git_index_entrycount(committed.get());
    for (std::size_t i = 0; i < head_count; ++i) {
      const git_index_entry* entry = lib().git_index_get_byindex(committed.get(), i);
      if (excluded(entry->path)) check_step(lib().git_index_add(out.get(), entry), "failed to write tree");
    }
  }
  git_oid tree{};
  // The index has no repository of its own, so the tree objects must be written into `repo`
  // explicitly.
  check_step(lib().git_index_write_tree_to(&tree, out.get(), repo), "failed to write tree");
  return tree;
}

bool same_tree(const git_oid& tree, const std::optional<TreePtr>& head) {
  if (head) return lib().git_oid_equal(&tree, lib().git_tree_id(head->get())) != 0;
  // Without HEAD, only the empty tree commits nothing.
  git_oid empty{};
  check_step(lib().git_oid_fromstr(&empty, "4b825dc642cb6eb9a060e54bf8d69288fbee4904"), "failed to write tree");
  return lib().git_oid_equal(&tree, &empty) != 0;
}

// Reads user.name and user.email from the repository's configuration and stamps the current time.
SignaturePtr user_signature(git_repository* repo) {
  git_signature* signature = nullptr;
  check_step(lib().git_signature_default(&signature, repo), "git user not configured (set user.name and user.email)");
  return SignaturePtr(signature);
}

// Commits `tree_id` on HEAD, moving the branch HEAD names.
std::string create_commit(git_repository* repo, const git_signature* who, std::string_view message,
                          const git_oid& tree_id) {
  git_tree* tree = nullptr;
  check_step(lib().git_tree_lookup(&tree, repo, &tree_id), "failed to find tree");
  TreePtr tree_holder(tree);
  const std::optional<CommitHolder> parent =
      peeled_head<git_commit, &Libgit2::git_commit_free>(repo, GIT_OBJECT_COMMIT, "failed to resolve HEAD");
  // On an unborn branch the array holds null, but the count passed is 0, so a root commit is made.
  const git_commit* parents[1] = {parent ? parent->get() : nullptr};
  const std::string text(message);
  git_oid id{};
  // Updating "HEAD" moves the branch HEAD points to, or creates it when unborn.
  check_step(lib().git_commit_create(&id, repo, "HEAD", who, who, nullptr, text.c_str(), tree, parent ? 1 : 0, parents),
             "failed to create commit");
  return lib().git_oid_tostr_s(&id);
}

// lstat does not follow links, so a symlink to a directory counts as a link and is stored as one.
bool is_file_or_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
}

// A dangling symlink is present, so it is neither added nor removed.
bool is_present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The entry `index` holds for `path` at stage 0, as (id, mode); none when absent.
std::optional<std::pair<git_oid, std::uint32_t>> entry_of(git_index* index, const std::string& path) {
  // Only stage 0 is looked at; conflict stages count as absent.
  const git_index_entry* entry = lib().git_index_get_bypath(index, path.c_str(), 0);
  if (entry == nullptr) return std::nullopt;
  return std::make_pair(entry->id, entry->mode);
}

bool same_entry(const std::optional<std::pair<git_oid, std::uint32_t>>& a,
                const std::optional<std::pair<git_oid, std::uint32_t>>& b) {
  // Two absent entries are equal; one absent and one present differ.
  if (!a || !b) return a.has_value() == b.has_value();
  // The mode is compared too, so making a file executable counts as a change.
  return lib().git_oid_equal(&a->first, &b->first) != 0 && a->second == b->second;
}

}  // namespace

Git2Ops Git2Ops::open(const fs::path& workdir) {
  // The repository is opened only to fail early; it is released here and each operation opens it
  // again.
  open_repository(workdir, "not a git repository");
  return Git2Ops(workdir);
}

std::uint64_t Git2Ops::stage_all(const PathFilter& excluded) const {
  const RepositoryPtr repo = open_repository(workdir_, "failed to open git repository");
  const IndexPtr index = repository_index(repo.get());
  const std::size_t before = lib().git_index_entrycount(index.get());
  // git_strarray holds char**, so the pattern lives in a writable array; "*" matches every path.
  char everything[] = "*";
  char* patterns[] = {everything};
  const git_strarray pathspec{patterns, 1};
  auto* payload = const_cast<PathFilter*>(&excluded);
  check_step(lib().git_index_add_all(index.get(), &pathspec, GIT_INDEX_ADD_DEFAULT, &skip_excluded, payload),
             "failed to stage all files");
  // add_all adds new and modified files; update_all drops entries whose files are gone. Both use
  // the same filter, so an excluded path is neither added nor removed.
  check_step(lib().git_index_update_all(index.get(), &pathspec, &skip_excluded, payload),
             "failed to update index for deletions");
  check_step(lib().git_index_write(index.get()), "failed to write git index");
  const std::size_t after = lib().git_index_entrycount(index.get());
  // This is the net change in entry count: 10 entries before and 7 after gives 3, while 3 added
  // plus 3 deleted gives 0.
  return after > before ? after - before : before - after;
}

bool Git2Ops::has_staged_changes(const PathFilter& excluded) const {
  const RepositoryPtr repo = open_repository(workdir_, "failed to open git repository");
  const IndexPtr index = repository_index(repo.get());
  const std::optional<TreePtr> head = head_tree(repo.get());
  return !same_tree(filtered_index_tree(repo.get(), index.get(), head, excluded), head);
}

std::string Git2Ops::commit(std::string_view message, const PathFilter& excluded) const {
  const RepositoryPtr repo = open_repository(workdir_, "failed to open git repository");
  // The identity is read first, so a missing user configuration fails before any tree is written.
  const SignaturePtr who = user_signature(repo.get());
  const IndexPtr index = repository_index(repo.get());
  const std::optional<TreePtr> head = head_tree(repo.get());
  const git_oid tree = filtered_index_tree(repo.get(), index.get(), head, excluded);
  return create_commit(repo.get(), who.get(), message, tree);
}

std::vector<std::string> Git2Ops::changed_paths(const PathFilter& excluded) const {
  const RepositoryPtr repo = open_repository(workdir_, "failed to open git repository");
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Untracked directories are recursed, so each new file inside them is listed by its own path.
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* list = nullptr;
  check_step(lib().git_status_list_new(&list, repo.get(), &options), "failed to list changes");
  const StatusListPtr held(list);
  // The set removes duplicates, such as a path changed in both index and work tree, and sorts the
  // result.
  std::set<std::string> paths;
  const std::size_t count = lib().git_status_list_entrycount(list);
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = lib().git_status_byindex(list, i);
    for (const git_diff_delta* delta : {entry->head_to_index, entry->index_to_workdir}) {
      if (delta == nullptr) continue;
      // Both sides of a delta are taken, so a rename contributes its old and its new name.
      for (const char* path : {delta->old_file.path, delta->new_file.path}) {
        if (path != nullptr && !excluded(path)) paths.insert(path);
      }
    }
  }
  return {paths.begin(), paths.end()};
}

std::optional<std::string> Git2Ops::commit_paths(std::string_view message, const std::vector<std::string>& paths) const {
  const RepositoryPtr repo = open_repository(workdir_, "failed to open git repository");
  const SignaturePtr who = user_signature(repo.get());
  const IndexPtr staged = repository_index(repo.get());
  const std::optional<TreePtr> head = head_tree(repo.get());

  // HEAD's tree in an index of its own, which the repository lends its
  // working directory to so files are read with git's own rules.
  const IndexPtr building = in_memory_index();
  if (head) check_step(lib().git_index_read_tree(building.get(), head->get()), "failed to get HEAD tree");
  // `staged` was fetched before this swap, so it still refers to the on-disk index while the
  // repository handle now uses `building`.
  check_step(lib().git_repository_set_index(repo.get(), building.get()), "failed to read git index");
  std::vector<std::string> changed;
  for (const std::string& path : paths) {
    const auto before = entry_of(building.get(), path);
    const fs::path on_disk = workdir_ / path;
    const std::string step = fmt::format("failed to stage '{}'", path);
    if (is_file_or_link(on_disk)) {
      check_step(lib().git_index_add_bypath(building.get(), path.c_str()), step);
    } else if (!is_present(on_disk) && before) {
      check_step(lib().git_index_remove_bypath(building.get(), path.c_str()), step);
    }
    // A file identical to HEAD's entry yields the same id and mode, so it is not counted as
    // changed.
    if (!same_entry(before, entry_of(building.get(), path))) changed.push_back(path);
  }
  // Nothing is written, neither tree, commit nor index.
  if (changed.empty()) return std::nullopt;

  git_oid tree{};
  check_step(lib().git_index_write_tree_to(&tree, building.get(), repo.get()), "failed to write tree");
  const std::string id = create_commit(repo.get(), who.get(), message, tree);
  // Only changed paths are synced: an entry present in `building` is copied, and an absent one is
  // removed from the user's index.
  for (const std::string& path : changed) {
    if (const git_index_entry* entry = lib().git_index_get_bypath(building.get(), path.c_str(), 0)) {
      check_step(lib().git_index_add(staged.get(), entry), "failed to write git index");
    } else {
      check_step(lib().git_index_remove_bypath(staged.get(), path.c_str()), "failed to write git index");
    }
  }
  // Only the user's index goes to disk; `building` is never written.
  check_step(lib().git_index_write(staged.get()), "failed to write git index");
  return id;
}

}  // namespace zelk::git
