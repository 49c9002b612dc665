/*
 * Wraps the libgit2 calls the program needs: finding and opening a repository, reading HEAD and
 * working-tree status, resolving commits, and walking a commit's tree. Each call's negative return
 * either becomes std::nullopt or goes through check(), which throws ZelkError Git with libgit2's
 * last message. Tree walks share one path: walk_below finds the start tree and runs a Walker,
 * which filters names and hands each blob entry to a visitor. walk_files then loads each blob's
 * bytes, while blob_ids reads only the entry's object id.
 */
#include "core/base/git.hpp"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/hex.hpp"
#include "core/base/libgit2.hpp"
#include "core/base/text.hpp"

namespace zelk::git {
namespace {

namespace fs = std::filesystem;

// Hexadecimal length of a SHA-1 object id, 20 bytes at two characters each; find_commit rejects
// ids of any other length.
constexpr std::size_t kCommitIdLength = 40;

// Names that must never become a path component inside the project.
bool is_unsafe_name(std::string_view name) {
  // A rejected directory name drops its whole subtree, because no frame is pushed for it; only the
  // directory itself adds to the skipped count.
  return name.empty() || name == "." || name == ".." || name == ".git" || !text::is_valid_utf8(name) ||
         name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos;
}

// What a walk does with each file entry it keeps, given its path.
using FileEntryVisitor = std::function<void(const std::string& path, const git_tree_entry* entry)>;

// The object of `entry`, which must be of `kind` (else Git with `mismatch`
// naming the path).
template <class T, void (*Libgit2::*Free)(T*)>
Holder<T, Free> lookup(git_repository* repo, const git_tree_entry* entry, git_object_t kind, const char* mismatch,
                       const std::string& path) {
  git_object* object = nullptr;
  // held owns the object from here on, so it is freed if the type check throws; release() then
  // hands it to the typed holder without a second free.
  check(lib().git_tree_entry_to_object(&object, repo, entry));
  ObjectPtr held(object);
  if (lib().git_object_type(object) != kind) {
    throw ZelkError(ErrorKind::Git, fmt::format(fmt::runtime(mismatch), path));
  }
  return Holder<T, Free>(reinterpret_cast<T*>(held.release()));
}

// Walks a tree depth first in git's entry order. The trees still open are
// kept on a stack of its own rather than the call stack: a hand-made tree
// can be nested as deep as its author likes.
class Walker {
 public:
  Walker(git_repository* repo, const FileEntryVisitor& visit) : repo_(repo), visit_(visit) {}

  void walk(const git_tree* tree, const std::string& prefix) {
    std::vector<Frame> open;
    // The starting frame owns nothing, because the caller keeps the starting tree alive.
    open.push_back(Frame{TreePtr(), tree, prefix, 0});
    while (!open.empty()) {
      // top is read only before push_back, which may reallocate the vector and leave the reference
      // dangling.
      Frame& top = open.back();
      // Once every entry is done, the frame is popped and its parent resumes at its own next. For
      // a root holding [a/ (tree), b], all of a is walked before b.
      if (top.next == lib().git_tree_entrycount(top.tree)) {
        open.pop_back();
        continue;
      }
      // next is advanced before any child frame is pushed, so the parent resumes after this entry.
      const git_tree_entry* entry = lib().git_tree_entry_byindex(top.tree, top.next++);
      if (std::optional<Frame> below = visit_entry(entry, top.prefix)) open.push_back(std::move(*below));
    }
  }

  std::size_t skipped() const { return skipped_; }

 private:
  // A tree being walked: its entries before `next` are done.
  struct Frame {
    // Holds the subtree open for as long as the frame is on the stack; tree points at it, and
    // moving the holder keeps that pointer valid.
    TreePtr owned;  // empty for the tree the walk started from
    const git_tree* tree;
    std::string prefix;
    std::size_t next;
  };

  // Visits a file at once; returns the frame of a subtree to walk next.
  std::optional<Frame> visit_entry(const git_tree_entry* entry, const std::string& prefix) {
    const std::string_view name = lib().git_tree_entry_name(entry);
    if (is_unsafe_name(name)) {
      ++skipped_;
      return std::nullopt;
    }
    // Only at the walk's top level, and not counted as skipped; a deeper ".zelk" is walked like
    // any other name.
    if (prefix.empty() && name == ".zelk") return std::nullopt;
    // Example: prefix "src" and name "main.c" give "src/main.c".
    std::string path = prefix.empty() ? std::string(name) : fmt::format("{}/{}", prefix, name);
    switch (lib().git_tree_entry_type(entry)) {
      case GIT_OBJECT_BLOB: visit_(path, entry); return std::nullopt;
      case GIT_OBJECT_TREE: {
        TreePtr sub =
            lookup<git_tree, &Libgit2::git_tree_free>(repo_, entry, GIT_OBJECT_TREE, "expected tree at {}", path);
        const git_tree* tree = sub.get();
        return Frame{std::move(sub), tree, std::move(path), 0};
      }
      // Neither case adds to skipped_.
      default: return std::nullopt;  // a submodule's commit or anything unknown
    }
  }

  git_repository* repo_;
  // A reference, so the visitor must outlive the Walker; walk_below keeps both local.
  const FileEntryVisitor& visit_;
  std::size_t skipped_ = 0;
};

// Walks the commit's tree below `subdir` as walk_files describes; returns
// the count of entries skipped.
std::size_t walk_below(git_repository* repo, const git_commit* commit, const std::string& subdir,
                       const FileEntryVisitor& visit) {
  git_tree* root = nullptr;
  check(lib().git_commit_tree(&root, commit));
  TreePtr root_holder(root);
  Walker walker(repo, visit);
  if (subdir.empty()) {
    walker.walk(root, "");
    return walker.skipped();
  }
  git_tree_entry* entry = nullptr;
  // A missing subdir, or one that names a file (next check), visits nothing and returns 0 instead
  // of throwing.
  if (lib().git_tree_entry_bypath(&entry, root, subdir.c_str()) < 0) return 0;
  const Holder<git_tree_entry, &Libgit2::git_tree_entry_free> entry_holder(entry);
  if (lib().git_tree_entry_type(entry) != GIT_OBJECT_TREE) return 0;
  git_object* object = nullptr;
  check(lib().git_tree_entry_to_object(&object, repo, entry));
  TreePtr sub(reinterpret_cast<git_tree*>(object));
  // The empty prefix makes paths relative to subdir, and it makes the ".zelk" rule apply to
  // subdir's own entries.
  walker.walk(sub.get(), "");
  return walker.skipped();
}

}  // namespace

std::string last_message() {
  const git_error* last = lib().git_error_last();
  return (last != nullptr && last->message != nullptr) ? last->message : "unknown error";
}

void ensure_initialized() {
  // libgit2 keeps its global state for the life of the process; it is never
  // shut down, so handles created later can never outlive it.
  static const int initialized = lib().git_libgit2_init();
  (void)initialized;
}

int check(int rc) {
  if (rc >= 0) return rc;
  throw ZelkError(ErrorKind::Git, last_message());
}

std::optional<RepoPtr> discover(const fs::path& start) {
  ensure_initialized();
  git_buf found = GIT_BUF_INIT;
  BufferPtr found_holder(&found);
  // 0 keeps discovery from crossing filesystem boundaries; nullptr sets no ceiling directories.
  if (lib().git_repository_discover(&found, start.c_str(), 0, nullptr) < 0) return std::nullopt;
  git_repository* repo = nullptr;
  // found.ptr holds the path of the repository's git directory that discovery found.
  if (lib().git_repository_open(&repo, found.ptr) < 0) return std::nullopt;
  return RepoPtr(repo, lib().git_repository_free);
}

std::optional<fs::path> workdir(git_repository* repo) {
  const char* dir = lib().git_repository_workdir(repo);
  if (dir == nullptr) return std::nullopt;
  return fs::path(dir);
}

std::optional<std::string> head_branch(git_repository* repo) {
  git_reference* head = nullptr;
  // Fails on an unborn branch, such as a fresh repository before its first commit.
  if (lib().git_repository_head(&head, repo) < 0) return std::nullopt;
  ReferencePtr held(head);
  // A detached HEAD is no branch, so it gives none.
  if (!lib().git_reference_is_branch(head)) return std::nullopt;
  const std::string name = lib().git_reference_shorthand(head);
  if (!text::is_valid_utf8(name)) return std::nullopt;
  return name;
}

bool is_valid_branch_name(std::string_view name) {
  ensure_initialized();
  // c_str() would stop at a NUL, so "main\0x" would be checked as "main"; such names are rejected
  // first.
  if (name.find('\0') != std::string_view::npos) return false;
  int valid = 0;
  check(lib().git_branch_name_is_valid(&valid, std::string(name).c_str()));
  return valid != 0;
}

std::optional<std::string> head_commit_id(git_repository* repo) {
  git_reference* head = nullptr;
  if (lib().git_repository_head(&head, repo) < 0) return std::nullopt;
  ReferencePtr held(head);
  // git_repository_head has already resolved HEAD, so a non-null target is the commit's id.
  const git_oid* target = lib().git_reference_target(head);
  if (target == nullptr) return std::nullopt;
  // git_oid_tostr_s writes into a libgit2 buffer that is reused, so it is copied into a string at
  // once.
  return std::string(lib().git_oid_tostr_s(target));
}

std::size_t dirty_count(git_repository* repo) {
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.flags = GIT_STATUS_OPT_DEFAULTS;  // untracked and ignored entries included
  git_status_list* list = nullptr;
  // A listing failure reads as 0, the same as a clean tree.
  if (lib().git_status_list_new(&list, repo, &options) < 0) return 0;
  StatusListPtr held(list);
  std::size_t dirty = 0;
  const std::size_t count = lib().git_status_list_entrycount(list);
  for (std::size_t i = 0; i < count; ++i) {
    // Masking out IGNORED drops entries that are only ignored; an untracked file (WT_NEW) still
    // counts.
    if ((lib().git_status_byindex(list, i)->status & ~GIT_STATUS_IGNORED) != 0) ++dirty;
  }
  return dirty;
}

CommitPtr resolve_commit(git_repository* repo, const std::string& ref) {
  git_object* object = nullptr;
  // Accepts any revision syntax, such as "HEAD~2" or a tag name.
  if (lib().git_revparse_single(&object, repo, ref.c_str()) < 0) {
    throw ZelkError(ErrorKind::Git, fmt::format("cannot resolve '{}': {}", ref, last_message()));
  }
  ObjectPtr held(object);
  git_object* peeled = nullptr;
  // Peeling turns an annotated tag into its commit; a tree or blob fails here. The new object is
  // separately owned, so held can free the original.
  if (lib().git_object_peel(&peeled, object, GIT_OBJECT_COMMIT) < 0) {
    throw ZelkError(ErrorKind::Git, fmt::format("not a commit: {}", last_message()));
  }
  return CommitPtr(reinterpret_cast<git_commit*>(peeled), lib().git_commit_free);
}

std::optional<CommitPtr> find_commit(git_repository* repo, std::string_view id) {
  // Short and uppercase ids are rejected here, which libgit2's parser alone would not enforce.
  if (id.size() != kCommitIdLength || !hex::is_lower_hex(id)) return std::nullopt;
  git_oid oid;
  if (lib().git_oid_fromstr(&oid, std::string(id).c_str()) < 0) return std::nullopt;
  git_commit* commit = nullptr;
  if (lib().git_commit_lookup(&commit, repo, &oid) < 0) return std::nullopt;
  return CommitPtr(commit, lib().git_commit_free);
}

std::string commit_id(const git_commit* commit) { return lib().git_oid_tostr_s(lib().git_commit_id(commit)); }

std::size_t walk_files(git_repository* repo, const git_commit* commit, const std::string& subdir,
                       const BlobVisitor& visit) {
  return walk_below(repo, commit, subdir, [&](const std::string& path, const git_tree_entry* entry) {
    // The content view is valid only during visit: blob is freed when this lambda returns.
    BlobPtr blob = lookup<git_blob, &Libgit2::git_blob_free>(repo, entry, GIT_OBJECT_BLOB, "expected blob at {}", path);
    const auto* data = static_cast<const char*>(lib().git_blob_rawcontent(blob.get()));
    visit(path, std::string_view(data, static_cast<std::size_t>(lib().git_blob_rawsize(blob.get()))));
  });
}

BlobIds blob_ids(git_repository* repo, const git_commit* commit, const std::string& subdir) {
  BlobIds ids;
  walk_below(repo, commit, subdir, [&](const std::string& path, const git_tree_entry* entry) {
    // Only the tree entry's id is read, so no blob is loaded.
    ids.insert_or_assign(path, lib().git_oid_tostr_s(lib().git_tree_entry_id(entry)));
  });
  return ids;
}

}  // namespace zelk::git
