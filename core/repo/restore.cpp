// Restore: the working tree, index and heads brought back to one seal.
//
// Tree and index paths come from stored records that a damaged file, a
// remote or a hand-edited tree object may have filled, and objects may be
// missing from a partial copy or damaged on disk. So a restore first finds
// out everything it will do, then checks it: every path passes the
// working-tree guard and every object it will write is read and checked
// against its id, before the first write. A refused path, a missing or
// damaged object, or a file that cannot be read leaves the tree exactly as
// it was, rather than partly restored.
#include "core/repo/restore.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/base/parallel.hpp"
#include "core/repo/specs.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/repo/merge_record.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/write_lock.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/ops/restore.hpp"
#include "core/store/seal.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk {
namespace {

// What the write phase does with one entry of the tree.
enum class Write : std::uint8_t { None, Create, Overwrite };

struct PlannedWrite {
  const std::string* path;
  const index::IndexEntry* entry;
  Write write = Write::None;
};

// Index paths the tree does not hold, in ascending order.
std::vector<std::string> stale_paths(const index::Index& current, const index::Entries& tree) {
  std::vector<std::string> out;
  for (const auto& [path, entry] : current.entries) {
    if (!tree.contains(path)) out.push_back(path);
  }
  return out;
}

void check_paths(const Repository& repo, const index::Entries& tree, const std::vector<std::string>& stale) {
  for (const auto& [path, entry] : tree) worktree::check_target(repo.root(), path);
  for (const std::string& path : stale) worktree::check_target(repo.root(), path);
}

// Which tree entries differ from the working tree, in the tree's path
// order: each file there is read once (on a few threads) and hashed. A
// file is read by the scan's rules: a link or FIFO in its place is
// refused, never followed or waited on.
std::vector<PlannedWrite> plan_writes(const Repository& repo, const index::Entries& tree) {
  std::vector<PlannedWrite> plan;
  plan.reserve(tree.size());
  for (const auto& [path, entry] : tree) plan.push_back({&path, &entry});
  parallel::for_each_index(plan.size(), [&](std::size_t i, unsigned) {
    PlannedWrite& planned = plan[i];
    if (!fsutil::path_occupied(worktree::validate_path(repo.root(), *planned.path))) {
      planned.write = Write::Create;
      return;
    }
    const std::optional<std::string> current = worktree::read_file(repo.root(), *planned.path);
    if (!current || hash::hash_bytes(*current) != planned.entry->hash) planned.write = Write::Overwrite;
  });
  return plan;
}

// Every object the plan writes, each once, is read and checked against its
// id (on a few threads, one object at a time each, none kept). The failure
// of the first path in order that names a bad object fails the restore,
// saying whose content it is and that nothing was written.
void verify_objects(const Repository& repo, const std::vector<PlannedWrite>& plan) {
  std::vector<const PlannedWrite*> needed;
  for (const PlannedWrite& planned : plan) {
    if (planned.write != Write::None) needed.push_back(&planned);
  }
  // Files of equal content share one object: the first path (in order)
  // of each stands for it.
  std::stable_sort(needed.begin(), needed.end(),
                   [](const PlannedWrite* a, const PlannedWrite* b) { return a->entry->hash < b->entry->hash; });
  needed.erase(std::unique(needed.begin(), needed.end(),
                           [](const PlannedWrite* a, const PlannedWrite* b) { return a->entry->hash == b->entry->hash; }),
               needed.end());
  std::vector<std::optional<ZelkError>> failures(needed.size());
  parallel::for_each_index(needed.size(), [&](std::size_t i, unsigned) {
    try {
      repo.objects().verify(needed[i]->entry->hash);
    } catch (const ZelkError& err) {
      failures[i] = err;
    }
  });
  const PlannedWrite* first = nullptr;
  std::optional<ZelkError> failure;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    if (failures[i] && (first == nullptr || *needed[i]->path < *first->path)) {
      first = needed[i];
      failure = std::move(failures[i]);
    }
  }
  if (failure) {
    throw std::move(*failure).with_hint(fmt::format(" (the content of {}; nothing was restored)", *first->path));
  }
}

void write_tree(const Repository& repo, const std::vector<PlannedWrite>& plan, restore::RestoreResult& result) {
  for (const PlannedWrite& planned : plan) {
    if (planned.write == Write::None) continue;
    worktree::write_file(repo.root(), *planned.path, repo.objects().retrieve(planned.entry->hash));
    (planned.write == Write::Create ? result.created : result.modified).push_back(*planned.path);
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
    check_paths(repo, tree, stale);
    const std::vector<PlannedWrite> plan = plan_writes(repo, tree);
    verify_objects(repo, plan);
    // The index is about to lose what an applied convergence wrote into it.
    merge_record::drop(repo);

    RestoreResult result;
    result.seal_id = target.id;
    result.total_files = tree.size();
    write_tree(repo, plan, result);
    delete_stale(repo, stale, result);

    index::Index{tree}.save(repo.workspace_dir() / layout::kIndexFile);
    fsutil::atomic_write(repo.workspace_dir() / layout::kHeadFile, target.id);
    if (target.spec_id) specs::write_spec_head(repo, *target.spec_id, target.id);
    return result;
  });
}

}  // namespace restore
}  // namespace zelk
