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

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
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
#include "core/base/replacement.hpp"
#include "core/repo/specs.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/repo/applied_merge.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/write_lock.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/ops/restore.hpp"
#include "core/store/cache_file.hpp"
#include "core/store/seal.hpp"
#include "core/store/stat_cache.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The workspace index and the stat cache that describes its files (which
// refers to it, so both stay where they were made).
struct WorkingIndex {
  std::unique_ptr<const index::Index> index;
  std::unique_ptr<const stat_cache::StatCache> cache;

  static WorkingIndex load(const Repository& repo) {
    auto index = std::make_unique<const index::Index>(repo.load_index());
    auto cache = std::make_unique<const stat_cache::StatCache>(repo.workspace_dir() / layout::kStatCacheFile,
                                                               index->entries);
    return {std::move(index), std::move(cache)};
  }
};

// What the write phase does with one entry of the tree.
enum class Write : std::uint8_t { None, Create, Overwrite };

struct PlannedWrite {
  const std::string* path;
  const index::IndexEntry* entry;
  std::optional<std::size_t> slot;  // the path's place in the workspace index, which the stat cache keys on
  Write write = Write::None;
};

// The tree set against the workspace index, in one merge pass over the two
// sorted maps: every tree entry with its place in the index, and the index
// paths the tree does not hold, each in ascending order.
struct Comparison {
  std::vector<PlannedWrite> plan;
  std::vector<std::string> stale;
};

Comparison compare(const index::Entries& current, const index::Entries& tree) {
  Comparison out;
  out.plan.reserve(tree.size());
  auto tracked = current.begin();
  std::size_t slot = 0;
  for (const auto& [path, entry] : tree) {
    for (; tracked != current.end() && tracked->first < path; ++tracked, ++slot) out.stale.push_back(tracked->first);
    const bool in_index = tracked != current.end() && tracked->first == path;
    out.plan.push_back({&path, &entry, in_index ? std::optional<std::size_t>(slot) : std::nullopt});
    if (in_index) ++tracked, ++slot;
  }
  for (; tracked != current.end(); ++tracked) out.stale.push_back(tracked->first);
  return out;
}

// The first failure, by position in the tree, of each kind the look at
// the targets can meet: a path the guard refuses or cannot examine, and a
// file that cannot be read. A refusal anywhere is reported before any
// unreadable file, as when the guard checked every path before any file
// was read.
struct LookFailures {
  struct At {
    std::size_t position;
    ZelkError error;
  };
  std::optional<At> refused;
  std::optional<At> unreadable;

  static void keep_first(std::optional<At>& first, const std::optional<At>& found) {
    if (found && (!first || found->position < first->position)) first = found;
  }
  void merge(const LookFailures& other) {
    keep_first(refused, other.refused);
    keep_first(unreadable, other.unreadable);
  }
};

// Whether the working file at one tree entry's path must be written: a
// missing file is created; an existing one is overwritten unless its
// content is the entry's. The content is known without reading the file
// where its metadata still matches what the stat cache recorded when it
// was last hashed, as the working-state scan knows it.
class TargetLook {
 public:
  TargetLook(const Repository& repo, const stat_cache::StatCache& cache) : walk_(repo.root()), cache_(cache) {}

  // Sets the entry's write, or notes why it cannot be decided in
  // `failures` (of the entry at `position`).
  void look(PlannedWrite& planned, std::size_t position, LookFailures& failures) {
    worktree::TargetWalk::Target target;
    try {
      target = walk_.examine(*planned.path);
    } catch (const ZelkError& err) {
      LookFailures::keep_first(failures.refused, LookFailures::At{position, err});
      return;
    }
    if (!target.metadata) {
      planned.write = Write::Create;
      return;
    }
    if (const std::optional<bool> same = cached_sameness(planned, *target.metadata)) {
      planned.write = *same ? Write::None : Write::Overwrite;
      return;
    }
    try {
      // A link or FIFO swapped in since the look is refused, never followed or waited on.
      const std::optional<fsutil::RegularFile> current =
          fsutil::read_regular_at(target.dir_fd, target.name, *planned.path);
      if (!current || hash::hash_bytes(current->bytes) != planned.entry->hash) planned.write = Write::Overwrite;
    } catch (const ZelkError& err) {
      LookFailures::keep_first(failures.unreadable, LookFailures::At{position, err});
    }
  }

 private:
  // Whether the file holds the entry's content, when the cache can tell.
  std::optional<bool> cached_sameness(const PlannedWrite& planned, const struct stat& metadata) const {
    if (!S_ISREG(metadata.st_mode)) return std::nullopt;
    const stat_cache::Known* known = planned.slot ? cache_.tracked(*planned.slot) : cache_.untracked(*planned.path);
    if (known == nullptr || known->stamp != cache_file::Stamp::of(metadata)) return std::nullopt;
    return known->digest_text() == planned.entry->hash;
  }

  worktree::TargetWalk walk_;
  const stat_cache::StatCache& cache_;
};

// Runs of consecutive tree entries, each looked at by one thread, which
// walks its directories once.
constexpr std::size_t kEntriesPerRun = 512;

// Decides each tree entry's write, on a few threads; a run stops at its
// first refusal, and goes on past an unreadable file to find one. Throws
// the first refused path in tree order; returns the first unreadable
// file's failure, which the caller throws once the index paths have passed
// the guard too.
std::optional<ZelkError> plan_writes(const Repository& repo, const stat_cache::StatCache& cache,
                                     std::vector<PlannedWrite>& plan) {
  const std::size_t runs = (plan.size() + kEntriesPerRun - 1) / kEntriesPerRun;
  std::vector<LookFailures> found(runs);
  parallel::for_each_index(runs, [&](std::size_t run, unsigned) {
    TargetLook look(repo, cache);
    const std::size_t end = std::min(plan.size(), (run + 1) * kEntriesPerRun);
    for (std::size_t i = run * kEntriesPerRun; i < end && !found[run].refused; ++i) look.look(plan[i], i, found[run]);
  });
  LookFailures first;
  for (const LookFailures& failures : found) first.merge(failures);
  if (first.refused) throw first.refused->error;
  if (first.unreadable) return first.unreadable->error;
  return std::nullopt;
}

// The contents that checking the objects read, by object id, kept for the
// write phase up to a budget so that most objects are read once.
using KeptContents = std::map<std::string_view, std::string, std::less<>>;
constexpr std::uint64_t kKeptBytes = std::uint64_t{64} << 20;

// Every object the plan writes, each once, is read and checked against its
// id (on a few threads, one object at a time each); the contents of those
// within the budget, by the sizes the tree records, are kept. The failure
// of the first path in order that names a bad object fails the restore,
// saying whose content it is and that nothing was written.
KeptContents verify_objects(const Repository& repo, const std::vector<PlannedWrite>& plan) {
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
  std::size_t within_budget = 0;
  for (std::uint64_t kept = 0; within_budget < needed.size(); ++within_budget) {
    kept += needed[within_budget]->entry->size;
    if (kept > kKeptBytes) break;
  }
  std::vector<std::optional<std::string>> contents(needed.size());
  std::vector<std::optional<ZelkError>> failures(needed.size());
  parallel::for_each_index(needed.size(), [&](std::size_t i, unsigned) {
    const index::IndexEntry& entry = *needed[i]->entry;
    try {
      if (i >= within_budget) return repo.objects().verify(entry.hash);
      std::string bytes = repo.objects().retrieve(entry.hash);
      // A tree that understates a size would stretch the budget.
      if (bytes.size() <= entry.size) contents[i] = std::move(bytes);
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
  KeptContents kept;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    if (contents[i]) kept.emplace(needed[i]->entry->hash, std::move(*contents[i]));
  }
  return kept;
}

// The write phase, in the tree's path order, through one walk: the
// directories of consecutive files are opened (or made) once.
void write_tree(const Repository& repo, const std::vector<PlannedWrite>& plan, const KeptContents& kept,
                restore::RestoreResult& result) {
  worktree::TargetWalk walk(repo.root(), worktree::TargetWalk::Missing::Made);
  for (const PlannedWrite& planned : plan) {
    if (planned.write == Write::None) continue;
    const auto found = kept.find(planned.entry->hash);
    if (found != kept.end()) {
      walk.write(*planned.path, found->second);
    } else {
      walk.write(*planned.path, repo.objects().retrieve(planned.entry->hash));
    }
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
    // The workspace index and its stat cache are read on another thread
    // while this one reads the tree; an unreadable tree is still the
    // failure reported first.
    std::future<WorkingIndex> working = std::async(std::launch::async | std::launch::deferred, [&repo] {
      return WorkingIndex::load(repo);
    });
    const index::Index restored{repo.load_tree_index(target.tree)};
    const WorkingIndex current = working.get();
    // The new index file (a line or more for every file of the tree) is
    // written and synced under a temporary name on another thread while
    // this one looks at the working tree and writes it; it replaces the
    // index once the working tree is done, as a plain save would.
    const fs::path index_path = repo.workspace_dir() / layout::kIndexFile;
    std::future<fsutil::PreparedReplacement> index_file =
        std::async(std::launch::async | std::launch::deferred, [&restored, &index_path] {
          return fsutil::PreparedReplacement(index_path, [&restored](const auto& put) { restored.write_file(put); });
        });
    Comparison comparison = compare(current.index->entries, restored.entries);
    const std::optional<ZelkError> unreadable = plan_writes(repo, *current.cache, comparison.plan);
    for (const std::string& path : comparison.stale) worktree::check_target(repo.root(), path);
    if (unreadable) throw *unreadable;
    const KeptContents kept = verify_objects(repo, comparison.plan);
    // The index is about to lose what an applied convergence wrote into it.
    applied_merge::drop(repo);

    RestoreResult result;
    result.seal_id = target.id;
    result.total_files = restored.entries.size();
    write_tree(repo, comparison.plan, kept, result);
    delete_stale(repo, comparison.stale, result);

    index_file.get().commit();
    fsutil::atomic_write(repo.workspace_dir() / layout::kHeadFile, target.id);
    if (target.spec_id) specs::write_spec_head(repo, *target.spec_id, target.id);
    return result;
  });
}

}  // namespace restore
}  // namespace zelk
