// Restore: the working tree, index and heads brought back to one seal.
//
// Tree and index paths come from stored records that a damaged file, a
// remote or a hand-edited tree object may have filled, and objects may be
// missing from a partial copy. So every path is checked by the working-tree
// guard and every object's presence is confirmed before the first write: a
// refused path or a missing object leaves the tree exactly as it was.
#include "core/repo/restore.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/repo/specs.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/repo/merge_seal.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/write_lock.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/ops/restore.hpp"
#include "core/store/seal.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk {
namespace {

// Throws the object store's own error (InvalidObjectHash, ObjectNotFound)
// when the object is not on disk, without reading any object that is.
void require_object(const object::ObjectStore& objects, const std::string& id) {
  if (id.size() < 2 || !fsutil::path_occupied(objects.object_path(id))) objects.retrieve(id);
}

// Index paths the tree does not hold, in ascending order.
std::vector<std::string> stale_paths(const index::Index& current, const index::Entries& tree) {
  std::vector<std::string> out;
  for (const auto& [path, entry] : current.entries) {
    if (!tree.contains(path)) out.push_back(path);
  }
  return out;
}

void check_everything(const Repository& repo, const index::Entries& tree, const std::vector<std::string>& stale) {
  for (const auto& [path, entry] : tree) {
    worktree::check_target(repo.root(), path);
    require_object(repo.objects(), entry.hash);
  }
  for (const std::string& path : stale) worktree::check_target(repo.root(), path);
}

void write_tree(const Repository& repo, const index::Entries& tree, restore::RestoreResult& result) {
  for (const auto& [path, entry] : tree) {
    const std::string content = repo.objects().retrieve(entry.hash);
    const std::filesystem::path target = worktree::validate_path(repo.root(), path);
    const bool existed = fsutil::path_occupied(target);
    // Read by the scan's rules: a link or FIFO swapped in since the checks
    // is refused, never followed or waited on.
    const std::optional<std::string> current = existed ? worktree::read_file(repo.root(), path) : std::nullopt;
    if (current && hash::hash_bytes(*current) == entry.hash) continue;
    worktree::write_file(repo.root(), path, content);
    (existed ? result.modified : result.created).push_back(path);
  }
}

void delete_stale(const Repository& repo, const std::vector<std::string>& stale, restore::RestoreResult& result) {
  for (const std::string& path : stale) {
    if (worktree::remove_file(repo.root(), path)) result.deleted.push_back(path);
    worktree::prune_empty_parents(repo.root(), path);
  }
}

}  // namespace

namespace restore {

RestoreResult restore(const Repository& repo, std::string_view query) {
  return repo::with_write_lock(repo, [&] {
    const std::string id = repo.resolve_seal_id(query);
    const seal::Seal target = repo.load_seal(id);
    const index::Entries tree = repo.load_tree_index(target.tree);
    const index::Index current = repo.load_index();
    const std::vector<std::string> stale = stale_paths(current, tree);
    check_everything(repo, tree, stale);
    // The index is about to lose what an applied convergence wrote into it.
    merge_seal::drop(repo);

    RestoreResult result;
    result.seal_id = target.id;
    result.total_files = tree.size();
    write_tree(repo, tree, result);
    delete_stale(repo, stale, result);

    index::Index{tree}.save(repo.workspace_dir() / layout::kIndexFile);
    fsutil::atomic_write(repo.workspace_dir() / layout::kHeadFile, target.id);
    if (target.spec_id) specs::write_spec_head(repo, *target.spec_id, target.id);
    return result;
  });
}

}  // namespace restore
}  // namespace zelk
