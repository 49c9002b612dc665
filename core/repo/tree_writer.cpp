#include "core/repo/tree_writer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/base/parallel.hpp"
#include "core/base/replacement.hpp"
#include "core/repo/leftovers.hpp"
#include "core/repo/repo.hpp"
#include "core/store/cache_file.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/object.hpp"
#include "core/store/stat_cache.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk::tree_writer {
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

// What the write does at one path.
enum class Change : std::uint8_t { None, Create, Overwrite, Remove };

// One path the write looks at: a path of the tree, or a path of the index
// that the tree lacks.
struct Target {
  const std::string* path;
  const index::IndexEntry* wanted;   // the tree's entry; null where the path leaves the working tree
  const index::IndexEntry* indexed;  // the index's entry; null for a path the index does not track
  const index::IndexEntry* sealed = nullptr;  // Keep::Work: HEAD's seal's entry; null where it holds none
  std::optional<std::size_t> slot;   // the path's place in the workspace index, which the stat cache keys on
  Change change = Change::None;
  bool loses_work = false;  // Keep::Work: the path holds work the change would lose
  // A path of the tree: a directory stands where its file goes, or a file
  // in place of a directory on its way (that file's path).
  bool directory_here = false;
  std::optional<std::string> blocked_by = std::nullopt;
  bool in_the_way = false;  // a removal that makes room for a file of the tree: done before the first write
};

// Refuses, before anything is looked at, a tree that names a file in
// another form than the scan's or that no working tree can hold, and an
// index or a sealed tree (the write's removals) that names a file in
// another form.
void check_tree(const index::Entries& tree, const index::Entries& current, const index::Entries& sealed) {
  worktree::check_stored_tree(tree);
  for (const index::Entries* removable : {&current, &sealed}) {
    for (const auto& [path, entry] : *removable) worktree::check_stored_path(path);
  }
}

// The tree set against the workspace index (Keep::Nothing), in one merge
// pass over the two sorted maps, in path order: every path of the tree,
// and beside them the paths of the index that the tree lacks, each a
// removal.
std::vector<Target> compare(const index::Entries& current, const index::Entries& tree) {
  std::vector<Target> targets;
  targets.reserve(tree.size());
  auto tracked = current.begin();
  std::size_t slot = 0;
  const auto leaving = [&] {
    targets.push_back({.path = &tracked->first, .wanted = nullptr, .indexed = &tracked->second, .slot = slot,
                       .change = Change::Remove});
    ++tracked, ++slot;
  };
  for (const auto& [path, entry] : tree) {
    while (tracked != current.end() && tracked->first < path) leaving();
    const bool in_index = tracked != current.end() && tracked->first == path;
    const index::IndexEntry* indexed = in_index ? &tracked->second : nullptr;
    targets.push_back({.path = &path, .wanted = &entry, .indexed = indexed,
                       .slot = in_index ? std::optional<std::size_t>(slot) : std::nullopt});
    if (in_index) ++tracked, ++slot;
  }
  while (tracked != current.end()) leaving();
  return targets;
}

// The tree set against HEAD's seal's (Keep::Work), in one merge pass over
// the three sorted maps, in path order: the paths whose entry the two
// trees do not share, those the tree lacks each a removal, with the
// index's entry and place where the index tracks them. A path only the
// index holds is none of them: no seal holds it, and the tree does not.
std::vector<Target> compare_sealed(const index::Entries& current, const index::Entries& sealed,
                                   const index::Entries& tree) {
  std::vector<Target> targets;
  auto tracked = current.begin();
  std::size_t slot = 0;
  const auto add = [&](const std::string& path, const index::IndexEntry* wanted, const index::IndexEntry* held) {
    while (tracked != current.end() && tracked->first < path) ++tracked, ++slot;
    const bool in_index = tracked != current.end() && tracked->first == path;
    targets.push_back({.path = &path, .wanted = wanted, .indexed = in_index ? &tracked->second : nullptr,
                       .sealed = held, .slot = in_index ? std::optional<std::size_t>(slot) : std::nullopt,
                       .change = wanted ? Change::None : Change::Remove});
  };
  auto held = sealed.begin();
  const auto leaving = [&] {
    add(held->first, nullptr, &held->second);
    ++held;
  };
  for (const auto& [path, entry] : tree) {
    while (held != sealed.end() && held->first < path) leaving();
    const bool in_seal = held != sealed.end() && held->first == path;
    if (!in_seal || held->second.hash != entry.hash) add(path, &entry, in_seal ? &held->second : nullptr);
    if (in_seal) ++held;
  }
  while (held != sealed.end()) leaving();
  return targets;
}

// The first failure, by position among the targets, of each kind the look
// can meet: a path the guard refuses or cannot examine, and a file that
// cannot be read. A refusal anywhere is reported before any unreadable
// file, as when the guard checked every path before any file was read.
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

// What the working file at one target holds, and so what the write does
// there. A file's content is known without reading it where its metadata
// still matches what the stat cache recorded when it was last hashed, as
// the working-state scan knows it.
class TargetLook {
 public:
  TargetLook(const Repository& repo, const stat_cache::StatCache& cache, Keep keep)
      : walk_(repo.root()), cache_(cache), keep_(keep) {}

  // Sets the target's change, or notes why it cannot be decided in
  // `failures` (of the target at `position`).
  void look(Target& target, std::size_t position, LookFailures& failures) {
    worktree::TargetWalk::Target found;
    try {
      found = walk_.examine(*target.path);
    } catch (const ZelkError& err) {
      LookFailures::keep_first(failures.refused, LookFailures::At{position, err});
      return;
    }
    // A directory holds no file of the index: a tracked file there is gone,
    // and a file of the tree goes there once the directory is cleared.
    if (found.metadata && S_ISDIR(found.metadata->st_mode)) {
      target.directory_here = target.wanted != nullptr;
      decide(target, std::nullopt);
      return;
    }
    target.blocked_by = std::move(found.blocked_by);
    // A restore removes what the tree lacks whatever it holds; a file gone
    // already (a file in place of a directory on its way included) is not
    // removed again.
    if (!target.wanted && keep_ == Keep::Nothing) {
      if (!found.metadata) target.change = Change::None;
      return;
    }
    std::string hashed;
    std::optional<std::string_view> digest;
    try {
      digest = content_digest(target, found, hashed);
    } catch (const ZelkError& err) {
      LookFailures::keep_first(failures.unreadable, LookFailures::At{position, err});
      return;
    }
    decide(target, digest);
  }

 private:
  // The digest of what is at the target, in the cache or in `hashed`; none
  // when nothing is there. A link or FIFO swapped in since the look is
  // refused, never followed or waited on.
  std::optional<std::string_view> content_digest(const Target& target, const worktree::TargetWalk::Target& found,
                                                 std::string& hashed) const {
    if (!found.metadata) return std::nullopt;
    if (const stat_cache::Known* known = cached(target, *found.metadata)) return known->digest_text();
    const std::optional<fsutil::RegularFile> current = fsutil::read_regular_at(found.dir_fd, found.name, *target.path);
    if (!current) return std::nullopt;
    hashed = hash::hash_bytes(current->bytes);
    return hashed;
  }

  // What the cache knew of the file, when its metadata still matches.
  const stat_cache::Known* cached(const Target& target, const struct stat& metadata) const {
    if (!S_ISREG(metadata.st_mode)) return nullptr;
    const stat_cache::Known* known = target.slot ? cache_.tracked(*target.slot) : cache_.untracked(*target.path);
    if (known == nullptr || known->stamp != cache_file::Stamp::of(metadata)) return nullptr;
    return known;
  }

  static std::optional<std::string_view> hash_of(const index::IndexEntry* entry) {
    return entry ? std::optional<std::string_view>(entry->hash) : std::nullopt;
  }

  void decide(Target& target, std::optional<std::string_view> digest) const {
    if (digest == hash_of(target.wanted)) {  // holds what the tree has there already
      target.change = Change::None;
      return;
    }
    target.change = !target.wanted ? Change::Remove : digest ? Change::Overwrite : Change::Create;
    if (keep_ == Keep::Work) target.loses_work = digest != hash_of(target.sealed);
  }

  worktree::TargetWalk walk_;
  const stat_cache::StatCache& cache_;
  Keep keep_;
};

// Runs of consecutive targets, each looked at by one thread, which walks
// its directories once.
constexpr std::size_t kTargetsPerRun = 512;

// Decides each target's change, on a few threads; a run stops at its first
// refusal, and goes on past an unreadable file to find one. Throws the
// first refused path in order, then the first unreadable file's failure.
void look_at_targets(const Repository& repo, const stat_cache::StatCache& cache, Keep keep,
                     std::vector<Target>& targets) {
  const std::size_t runs = (targets.size() + kTargetsPerRun - 1) / kTargetsPerRun;
  std::vector<LookFailures> found(runs);
  parallel::for_each_index(runs, [&](std::size_t run, unsigned) {
    TargetLook look(repo, cache, keep);
    const std::size_t end = std::min(targets.size(), (run + 1) * kTargetsPerRun);
    for (std::size_t i = run * kTargetsPerRun; i < end && !found[run].refused; ++i) look.look(targets[i], i, found[run]);
  });
  LookFailures first;
  for (const LookFailures& failures : found) first.merge(failures);
  if (first.refused) throw first.refused->error;
  if (first.unreadable) throw first.unreadable->error;
}

LostWork lost_work_of(const std::vector<Target>& targets) {
  LostWork lost;
  for (const Target& target : targets) {
    if (target.loses_work) (target.indexed || target.sealed ? lost.unsealed : lost.untracked).push_back(*target.path);
  }
  return lost;
}

// The target of `path`, which leaves the working tree and is removed there;
// null for any other path.
Target* removal_at(std::vector<Target>& targets, std::string_view path) {
  const auto found = std::lower_bound(targets.begin(), targets.end(), path,
                                      [](const Target& target, std::string_view p) { return *target.path < p; });
  if (found == targets.end() || *found->path != path || found->wanted || found->change != Change::Remove) {
    return nullptr;
  }
  return &*found;
}

// What stands where the tree's files go: a file in place of a directory
// they need, a directory in place of one of them. Removals the write makes
// anyway are marked to go before its first write, the directories to
// clear are added to `cleared`, and what killed writers left there (which
// `sweep` takes) to `left`; returns the files that stand there besides
// (untracked or ignored: no seal holds them), which the write must not
// remove, in path order.
std::vector<std::string> settle_the_way(const Repository& repo, const worktree::LeftoverSweep& sweep,
                                        std::vector<Target>& targets, std::vector<std::string>& cleared,
                                        std::vector<std::string>& left) {
  std::set<std::string> others;
  const auto make_room = [&](const std::string& path) {
    if (Target* removal = removal_at(targets, path)) {
      removal->in_the_way = true;
    } else if (sweep.takes(path)) {
      left.push_back(path);
    } else {
      others.insert(path);
    }
  };
  for (Target& target : targets) {
    if (target.blocked_by && target.wanted) make_room(*target.blocked_by);
    if (!target.directory_here) continue;
    for (const std::string& file : worktree::files_below(repo.root(), *target.path)) make_room(file);
    cleared.push_back(*target.path);
  }
  return {others.begin(), others.end()};
}

// The contents that checking the objects read, by object id, kept for the
// write phase up to a budget so that most objects are read once.
using KeptContents = std::map<std::string_view, std::string, std::less<>>;
constexpr std::uint64_t kKeptBytes = std::uint64_t{64} << 20;

// Every object the targets write, each once, is read and checked against
// its id (on a few threads, one object at a time each); the contents of
// those within the budget, by the sizes the tree records, are kept. The
// failure of the first path in order that names a bad object fails the
// write, saying whose content it is and that nothing was written.
KeptContents verify_objects(const Repository& repo, const std::vector<Target>& targets) {
  std::vector<const Target*> needed;
  for (const Target& target : targets) {
    if (target.change == Change::Create || target.change == Change::Overwrite) needed.push_back(&target);
  }
  // Files of equal content share one object: the first path (in order)
  // of each stands for it.
  std::stable_sort(needed.begin(), needed.end(),
                   [](const Target* a, const Target* b) { return a->wanted->hash < b->wanted->hash; });
  needed.erase(std::unique(needed.begin(), needed.end(),
                           [](const Target* a, const Target* b) { return a->wanted->hash == b->wanted->hash; }),
               needed.end());
  std::size_t within_budget = 0;
  for (std::uint64_t kept = 0; within_budget < needed.size(); ++within_budget) {
    kept += needed[within_budget]->wanted->size;
    if (kept > kKeptBytes) break;
  }
  std::vector<std::optional<std::string>> contents(needed.size());
  std::vector<std::optional<ZelkError>> failures(needed.size());
  parallel::for_each_index(needed.size(), [&](std::size_t i, unsigned) {
    const index::IndexEntry& entry = *needed[i]->wanted;
    try {
      if (i >= within_budget) return repo.objects().verify(entry.hash);
      std::string bytes = repo.objects().retrieve(entry.hash);
      // A tree that understates a size would stretch the budget.
      if (bytes.size() <= entry.size) contents[i] = std::move(bytes);
    } catch (const ZelkError& err) {
      failures[i] = err;
    }
  });
  const Target* first = nullptr;
  std::optional<ZelkError> failure;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    if (failures[i] && (first == nullptr || *needed[i]->path < *first->path)) {
      first = needed[i];
      failure = std::move(failures[i]);
    }
  }
  if (failure) {
    throw std::move(*failure).with_hint(fmt::format(" (the content of {}; nothing was written)", *first->path));
  }
  KeptContents kept;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    if (contents[i]) kept.emplace(needed[i]->wanted->hash, std::move(*contents[i]));
  }
  return kept;
}

bool writes(const Target& target) { return target.change == Change::Create || target.change == Change::Overwrite; }

// The content a target is written with: kept from the check, or read again.
void with_content(const Repository& repo, const KeptContents& kept, const Target& target,
                  const std::function<void(std::string_view)>& use) {
  const auto found = kept.find(target.wanted->hash);
  if (found != kept.end()) return use(found->second);
  use(repo.objects().retrieve(target.wanted->hash));
}

void record(const Target& target, restore::RestoreResult& changes) {
  (target.change == Change::Create ? changes.created : changes.modified).push_back(*target.path);
}

// The files written in place, in path order, through one walk: the
// directories of consecutive files are opened (or made) once.
void write_in_place(const Repository& repo, const std::vector<Target>& targets, const KeptContents& kept,
                    worktree::LeftoverSweep& sweep, restore::RestoreResult& changes) {
  worktree::TargetWalk walk(repo.root(), worktree::TargetWalk::Missing::Made, &sweep);
  for (const Target& target : targets) {
    if (!writes(target)) continue;
    with_content(repo, kept, target, [&](std::string_view bytes) { walk.write(*target.path, bytes); });
    record(target, changes);
  }
}

// The files replaced whole, each staged and made durable before the first
// takes its name: a write cut short leaves every file as it was or as the
// tree has it, never torn, so the next write tells its own files from work
// no seal holds.
void replace_whole(const Repository& repo, const std::vector<Target>& targets, const KeptContents& kept,
                   worktree::LeftoverSweep& sweep, restore::RestoreResult& changes) {
  worktree::Replacements replacements(
      repo.root(), static_cast<std::size_t>(std::count_if(targets.begin(), targets.end(), writes)), &sweep);
  for (const Target& target : targets) {
    if (!writes(target)) continue;
    with_content(repo, kept, target, [&](std::string_view bytes) { replacements.stage(*target.path, bytes); });
  }
  replacements.sync_staged();
  for (const Target& target : targets) {
    if (!writes(target)) continue;
    replacements.place(*target.path);
    record(target, changes);
  }
  replacements.sync_names();
}

void remove_target(const Repository& repo, const Target& target, restore::RestoreResult& changes) {
  if (worktree::remove_file(repo.root(), *target.path)) changes.deleted.push_back(*target.path);
  worktree::prune_empty_parents(repo.root(), *target.path);
}

// The removals in the way of the tree's files, then the directories that
// stood where its files go, empty by then.
void clear_the_way(const Repository& repo, const std::vector<Target>& targets,
                   const std::vector<std::string>& cleared, restore::RestoreResult& changes) {
  for (const Target& target : targets) {
    if (target.in_the_way) remove_target(repo, target, changes);
  }
  for (const std::string& dir : cleared) worktree::remove_empty_directories(repo.root(), dir);
}

// The paths that leave the working tree: each file still there is removed,
// and the directories each leaves empty go, also where the file was gone
// already (a write cut short after removing it), as they go after a
// removal.
void remove_leaving(const Repository& repo, const std::vector<Target>& targets, restore::RestoreResult& changes) {
  for (const Target& target : targets) {
    if (target.wanted || target.in_the_way) continue;
    if (target.change == Change::Remove) {
      remove_target(repo, target, changes);
    } else {
      worktree::prune_empty_parents(repo.root(), *target.path);
    }
  }
  std::sort(changes.deleted.begin(), changes.deleted.end());
}

}  // namespace

std::string in_the_way_reason(std::string_view operation, const std::vector<std::string>& paths) {
  return fmt::format("{} would remove untracked files in {} — move them away first", operation,
                     fmt::join(paths, ", "));
}

struct TreeWrite::State {
  const Repository& repo;
  Keep keep;
  index::Index tree;
  index::Entries sealed;  // Keep::Work: HEAD's seal's tree
  WorkingIndex current;
  // The new index file (a line or more for every file of the tree), written
  // and synced under a temporary name on another thread while this one
  // looks at the working tree and writes it; it replaces the index once the
  // working tree is done, as a plain save would.
  std::future<fsutil::PreparedReplacement> index_file;
  std::vector<Target> targets;
  std::vector<std::string> cleared;  // the directories that stand where files of the tree go
  std::vector<std::string> left;     // what killed writers left in them, or in place of a directory
  std::optional<KeptContents> kept;
  // Takes what killed writers left where the write removes or writes
  // files, never a path the index, the tree or HEAD's tree holds.
  std::optional<worktree::LeftoverSweep> sweep;
};

TreeWrite::TreeWrite(const Repository& repo, const std::string& tree_id, Keep keep,
                     const std::optional<std::string>& sealed_tree) {
  // The workspace index and its stat cache are read on another thread
  // while this one reads the tree; an unreadable tree is still the failure
  // reported first.
  std::future<WorkingIndex> working =
      std::async(std::launch::async | std::launch::deferred, [&repo] { return WorkingIndex::load(repo); });
  index::Index tree{repo.load_tree_index(tree_id)};
  index::Entries sealed = sealed_tree && keep == Keep::Work ? repo.load_tree_index(*sealed_tree) : index::Entries{};
  state_ = std::make_unique<State>(
      State{repo, keep, std::move(tree), std::move(sealed), working.get(), {}, {}, {}, {}, std::nullopt, std::nullopt});
  check_tree(state_->tree.entries, state_->current.index->entries, state_->sealed);
  state_->sweep.emplace(leftovers::kept_by_sweep(
      repo, [&tree = state_->tree.entries, &current = state_->current.index->entries](std::string_view path) {
        return tree.find(path) != tree.end() || current.find(path) != current.end();
      }));
  state_->index_file = std::async(std::launch::async | std::launch::deferred,
                                  [tree = &state_->tree, path = repo.workspace_dir() / layout::kIndexFile] {
                                    return fsutil::PreparedReplacement(
                                        path, [tree](const auto& put) { tree->write_file(put); });
                                  });
  state_->targets = keep == Keep::Nothing
                        ? compare(state_->current.index->entries, state_->tree.entries)
                        : compare_sealed(state_->current.index->entries, state_->sealed, state_->tree.entries);
  look_at_targets(repo, *state_->current.cache, keep, state_->targets);
  lost_ = lost_work_of(state_->targets);
  lost_.in_the_way = settle_the_way(repo, *state_->sweep, state_->targets, state_->cleared, state_->left);
}

TreeWrite::~TreeWrite() = default;

std::size_t TreeWrite::tree_size() const { return state_->tree.entries.size(); }

void TreeWrite::check_objects() { state_->kept = verify_objects(state_->repo, state_->targets); }

void TreeWrite::write(restore::RestoreResult& changes) {
  // What killed writers left where this one removes files, or in the
  // directories it clears, goes first, so that the directories the
  // removals empty can go too (the writers take care of where they write).
  worktree::LeftoverSweep& sweep = *state_->sweep;
  std::vector<std::string> removed = state_->left;
  for (const Target& target : state_->targets) {
    if (target.change == Change::Remove) removed.push_back(*target.path);
  }
  std::sort(removed.begin(), removed.end());
  sweep.beside(state_->repo.root(), removed);
  clear_the_way(state_->repo, state_->targets, state_->cleared, changes);
  if (state_->keep == Keep::Nothing) {
    write_in_place(state_->repo, state_->targets, *state_->kept, sweep, changes);
  } else {
    replace_whole(state_->repo, state_->targets, *state_->kept, sweep, changes);
  }
  remove_leaving(state_->repo, state_->targets, changes);
  state_->index_file.get().commit();
}

}  // namespace zelk::tree_writer
