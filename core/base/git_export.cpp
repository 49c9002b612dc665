/*
 * Writes git objects for export through libgit2 and touches no HEAD, index or work tree: blobs
 * from bytes, one-parent commits, and branch references. A tree edit goes in two passes. edit_tree
 * first sorts every FileEdit into a DirEdits tree keyed by path component. TreeWriter then walks
 * that tree depth first, building each directory in a treebuilder seeded from the matching base
 * tree. Children are written before their parent so the parent can point at each child's new id.
 * Ids cross the public methods as hex and are parsed with a strict length check.
 */
#include "core/base/git_export.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/git.hpp"
#include "core/base/libgit2.hpp"

namespace zelk::git {
namespace {

// libgit2 reads 40 characters whatever the string holds: a shorter id (a
// hand-edited state, say) is refused before it can read past the end.
git_oid parse_oid(const std::string& hex) {
  if (hex.size() != GIT_OID_HEXSZ) throw ZelkError(ErrorKind::Git, fmt::format("invalid object id '{}'", hex));
  git_oid id{};
  // A string of the right length that holds a non-hex character still fails here, through check.
  check(lib().git_oid_fromstr(&id, hex.c_str()));
  return id;
}

// git_oid_tostr_s returns a per-thread buffer that later calls reuse, so it is copied into the
// returned string at once.
std::string hex_of(const git_oid& id) { return lib().git_oid_tostr_s(&id); }

TreePtr lookup_tree(git_repository* repo, const git_oid& id) {
  git_tree* tree = nullptr;
  check(lib().git_tree_lookup(&tree, repo, &id));
  return TreePtr(tree);
}

// Empty parts are kept, not rejected: "a/b/c" gives {"a","b","c"}, "a//b" gives {"a","","b"}, "a/"
// gives {"a",""} and "" gives {""}. The result is therefore never empty.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t slash = path.find('/');
    parts.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

// Links count as files, so a removal takes out a symlink, while trees and submodules of that name
// are left alone.
bool is_file(git_filemode_t mode) {
  return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK;
}

// The edits below one directory, by name: files set or removed, and the
// subdirectories that hold edits of their own.
struct DirEdits {
  // A value of none means remove. Assigning again to the same name replaces an earlier edit, so
  // the last edit of a path wins.
  std::map<std::string, std::optional<git_oid>> files;
  std::map<std::string, DirEdits> dirs;
  bool replace = false;  // the directory's earlier entries are dropped

  // Walks the first `count` names and creates empty DirEdits on the way through operator[]. A
  // count of 0 returns this node. Example: names {"a","b","f"} with count 2 reach
  // dirs["a"].dirs["b"].
  DirEdits& descend(const std::vector<std::string>& names, std::size_t count) {
    DirEdits* node = this;
    for (std::size_t i = 0; i < count; ++i) node = &node->dirs[names[i]];
    return *node;
  }
};

// What a builder held under a name before an edit touched it.
struct Existing {
  bool present = false;
  // The default mode matches neither GIT_FILEMODE_BLOB_EXECUTABLE nor GIT_FILEMODE_TREE, so an
  // absent name never passes the mode tests in set_file or set_dir.
  git_filemode_t mode = GIT_FILEMODE_UNREADABLE;
  git_oid id{};
};

class TreeWriter {
 public:
  explicit TreeWriter(git_repository* repo) : repo_(repo) {}

  // `base` with `edits` applied; none when nothing is left in it.
  std::optional<git_oid> write(const git_tree* base, const DirEdits& edits) const {
    git_treebuilder* raw = nullptr;
    // With replace the builder starts empty. Subdirectories below it also start empty, because
    // set_dir then finds no earlier entry to take a base from.
    check(lib().git_treebuilder_new(&raw, repo_, edits.replace ? nullptr : base));
    const BuilderPtr builder(raw);
    // Files go first, then directories. A name that is both a file edit and a directory ("x" and
    // "x/y") ends up as the directory, because set_dir sees a blob, builds from empty and inserts
    // the tree over it.
    for (const auto& [name, blob] : edits.files) set_file(builder.get(), name, blob);
    for (const auto& [name, below] : edits.dirs) set_dir(builder.get(), name, below);
    // An empty result makes the parent drop this directory; at the root, edit_tree substitutes the
    // empty tree.
    if (lib().git_treebuilder_entrycount(builder.get()) == 0) return std::nullopt;
    git_oid id{};
    check(lib().git_treebuilder_write(&id, builder.get()));
    return id;
  }

 private:
  static Existing existing(git_treebuilder* builder, const std::string& name) {
    const git_tree_entry* entry = lib().git_treebuilder_get(builder, name.c_str());
    if (entry == nullptr) return {};
    // The id is copied out because the entry belongs to the builder, and the insert or remove that
    // follows may change it.
    return {true, lib().git_tree_entry_filemode(entry), *lib().git_tree_entry_id(entry)};
  }

  static void set_file(git_treebuilder* builder, const std::string& name, const std::optional<git_oid>& blob) {
    const Existing before = existing(builder, name);
    if (!blob) {
      // Removing a name that is absent, or that holds a tree or submodule, does nothing.
      if (before.present && is_file(before.mode)) check(lib().git_treebuilder_remove(builder, name.c_str()));
      return;
    }
    // Only an executable file passes its mode on. A replaced link, tree or submodule becomes a
    // regular blob.
    const git_filemode_t mode =
        before.mode == GIT_FILEMODE_BLOB_EXECUTABLE ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    check(lib().git_treebuilder_insert(nullptr, builder, name.c_str(), &*blob, mode));
  }

  void set_dir(git_treebuilder* builder, const std::string& name, const DirEdits& edits) const {
    const Existing before = existing(builder, name);
    // A submodule or file of this name is not a directory, so the edits build from empty and the
    // result replaces it.
    const bool was_dir = before.present && before.mode == GIT_FILEMODE_TREE;
    std::optional<TreePtr> base;
    if (was_dir) base = lookup_tree(repo_, before.id);
    const std::optional<git_oid> written = write(base ? base->get() : nullptr, edits);
    if (written) {
      check(lib().git_treebuilder_insert(nullptr, builder, name.c_str(), &*written, GIT_FILEMODE_TREE));
    } else if (was_dir) {
      check(lib().git_treebuilder_remove(builder, name.c_str()));
    }
  }

  git_repository* repo_;
};

// Writing an empty builder stores the empty tree object, so the returned id exists in the
// repository.
std::string empty_tree(git_repository* repo) {
  git_treebuilder* raw = nullptr;
  check(lib().git_treebuilder_new(&raw, repo, nullptr));
  const BuilderPtr builder(raw);
  git_oid id{};
  check(lib().git_treebuilder_write(&id, builder.get()));
  return hex_of(id);
}

std::string ref_name(const std::string& branch) {
  std::string name = "refs/heads/" + branch;
  int valid = 0;
  check(lib().git_reference_name_is_valid(&valid, name.c_str()));
  if (!valid) throw ZelkError(ErrorKind::Git, fmt::format("invalid reference name '{}'", name));
  return name;
}

}  // namespace

std::string CommitWriter::write_blob(std::string_view bytes) const {
  git_oid id{};
  check(lib().git_blob_create_from_buffer(&id, repo_, bytes.data(), bytes.size()));
  return hex_of(id);
}

// The tree id points into the commit, so it is converted to hex while the holder still keeps the
// commit alive.
std::string CommitWriter::commit_tree(const std::string& commit_id) const {
  const git_oid id = parse_oid(commit_id);
  git_commit* commit = nullptr;
  check(lib().git_commit_lookup(&commit, repo_, &id));
  const CommitHolder held(commit);
  return hex_of(*lib().git_commit_tree_id(commit));
}

std::string CommitWriter::edit_tree(const std::optional<std::string>& base, std::string_view dir,
                                    const std::vector<FileEdit>& edits, bool replace) const {
  DirEdits root;
  // An empty dir is the top level. Calling split("") would give {""} and descend into a directory
  // named by the empty string.
  const std::vector<std::string> dir_names = dir.empty() ? std::vector<std::string>() : split(dir);
  DirEdits& target = root.descend(dir_names, dir_names.size());
  target.replace = replace;
  for (const FileEdit& edit : edits) {
    const std::vector<std::string> names = split(edit.path);
    // The last component is the file name, and everything before it is the directory path.
    // Example: "a/b.txt" edits file "b.txt" in target.dirs["a"].
    DirEdits& holder = target.descend(names, names.size() - 1);
    holder.files[names.back()] = edit.blob_id ? std::optional<git_oid>(parse_oid(*edit.blob_id)) : std::nullopt;
  }
  std::optional<TreePtr> base_tree;
  if (base) base_tree = lookup_tree(repo_, parse_oid(*base));
  const std::optional<git_oid> written = TreeWriter(repo_).write(base_tree ? base_tree->get() : nullptr, root);
  // When every entry was removed, the id of the empty tree is returned instead of none.
  return written ? hex_of(*written) : empty_tree(repo_);
}

std::string CommitWriter::create_commit(const std::string& tree_id, const std::string& parent_id,
                                        const std::string& message, const Signature& who) const {
  const TreePtr tree = lookup_tree(repo_, parse_oid(tree_id));
  const git_oid parent_oid = parse_oid(parent_id);
  git_commit* parent = nullptr;
  check(lib().git_commit_lookup(&parent, repo_, &parent_oid));
  const CommitHolder parent_holder(parent);
  git_signature* signature = nullptr;
  // The final 0 is the time zone offset in minutes, so both signatures are in UTC.
  check(lib().git_signature_new(&signature, who.name.c_str(), who.email.c_str(), who.unix_seconds, 0));
  const SignaturePtr signature_holder(signature);
  const git_commit* parents[1] = {parent};
  git_oid id{};
  // The reference argument is null, so no ref moves. The author and committer are the same
  // signature.
  check(lib().git_commit_create(&id, repo_, nullptr, signature, signature, nullptr, message.c_str(), tree.get(), 1,
                                parents));
  return hex_of(id);
}

bool CommitWriter::branch_checked_out(const std::string& branch) const {
  const std::string name = ref_name(branch);
  git_reference* found = nullptr;
  // Any lookup failure, not only a missing branch, falls through to the HEAD test below.
  if (lib().git_reference_lookup(&found, repo_, name.c_str()) == 0) {
    const ReferencePtr held(found);
    // The result, passed through check, is 1 when some worktree has this branch checked out.
    return check(lib().git_branch_is_checked_out(found)) == 1;
  }
  // A branch not made yet can still be the HEAD of this work tree: an
  // unborn branch, which the first commit on it would fill.
  git_reference* head = nullptr;
  if (lib().git_reference_lookup(&head, repo_, "HEAD") < 0) return false;
  const ReferencePtr head_holder(head);
  // A detached HEAD names no branch, so it leaves target null and the answer false.
  const char* target = lib().git_reference_type(head) == GIT_REFERENCE_SYMBOLIC
                           ? lib().git_reference_symbolic_target(head)
                           : nullptr;
  return target != nullptr && name == target;
}

void CommitWriter::move_branch(const std::string& branch, const std::string& commit_id,
                               const std::string& log_message) const {
  const std::string name = ref_name(branch);
  const git_oid id = parse_oid(commit_id);
  git_reference* moved = nullptr;
  // The force flag 1 overwrites an existing branch wherever it pointed; the reference is held only
  // so it is freed.
  check(lib().git_reference_create(&moved, repo_, name.c_str(), &id, 1, log_message.c_str()));
  const ReferencePtr held(moved);
}

}  // namespace zelk::git
