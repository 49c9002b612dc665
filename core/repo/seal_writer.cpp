#include "core/repo/seal_writer.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/base/crypto.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/replacement.hpp"
#include "core/base/ids.hpp"
#include "core/base/ignore.hpp"
#include "core/store/history.hpp"
#include "core/store/keystore.hpp"
#include "core/store/layout.hpp"
#include "core/store/merged_heads.hpp"
#include "core/store/object.hpp"
#include "core/repo/diverged_road.hpp"
#include "core/repo/leftovers.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/seal.hpp"
#include "core/store/stat_cache.hpp"
#include "core/store/workspace.hpp"
#include "core/ops/sealing.hpp"

namespace zelk::seal_writer {
namespace {

namespace fs = std::filesystem;

std::optional<crypto::SigningKey> signing_key(const Repository& repo, std::string_view agent_id) {
  // A link in place of `keys/` is refused, not taken for a missing key.
  const keystore::KeyStore keys(layout::store_dir(repo.repo_dir(), layout::kKeysDir));
  try {
    return keys.load_agent_signing_key(agent_id);
  } catch (const ZelkError&) {
    return std::nullopt;  // no usable key: the seal is stored unsigned
  }
}

// The roads a seal refused over a spec line the working tree lacks names,
// each one that completes and keeps every sealed change: converging all
// specs, where it brings the spec's line back; restoring the spec's head,
// with the seals HEAD's line holds that no head would hold then, to make
// again. Both overwrite what no seal holds: the unsealed changes (the
// seal's own edit among them) are set aside first and made again on the
// result.
std::string spec_line_roads(const Repository& repo, history::History& view, std::string_view spec_id,
                            const ParentHead& parent) {
  const std::string spec_head = ids::short_id(*parent.spec_head);
  std::string restore = fmt::format("restore('{}') to go on from the spec's head", spec_head);
  const std::vector<std::string> remade =
      diverged_road::left_behind(view, view.spec_heads(), *parent.head, *parent.spec_head);
  if (!remade.empty()) restore += ", then " + diverged_road::remaking(remade);
  const std::vector<std::string> unsealed = diverged_road::unsealed_changes(repo);
  const auto carried = [&](const std::string& roads) {
    return unsealed.empty() ? roads : diverged_road::carrying_unsealed(unsealed, roads, " and seal again");
  };
  const std::optional<std::string> left_out = diverged_road::left_out_of_convergence(view, spec_id, *parent.head);
  if (left_out) return fmt::format("converge_all(apply=True) leaves its line out ({}): {}", *left_out, carried(restore));
  return carried(fmt::format("run converge_all(apply=True) to bring the spec's line into it, or {}", restore));
}

}  // namespace

state::WorkingState working_state(const Repository& repo, const index::Index& index, const state::ContentSink& sink) {
  const fs::path cache_path = repo.workspace_dir() / layout::kStatCacheFile;
  stat_cache::StatCache cache(cache_path, index.entries);
  state::WorkingState found = state::compute_state(repo.root(), index, ignore::IgnoreRules::load(repo.root()), sink,
                                                   &cache, leftovers::shown_by_scan(repo));
  cache.save(cache_path);
  return found;
}

StoredScan scan_and_store(const Repository& repo, const index::Index& index, object::ObjectBatch& objects,
                          const std::function<bool(std::string_view path)>& keep) {
  StoredScan scan;
  std::mutex sizes_mutex;
  const state::ContentSink store = [&](const state::FileState& change, std::string_view contents) {
    if (keep && !keep(change.path)) return;
    objects.add(*change.hash, contents);
    const std::lock_guard guard(sizes_mutex);
    scan.sizes.insert_or_assign(change.path, contents.size());
  };
  scan.state = working_state(repo, index, store);
  return scan;
}

ApartFromHead apart_from_head(history::History& view, const index::Index& index,
                              const std::optional<std::string>& head) {
  static const index::Entries kEmpty;
  ApartFromHead apart{&kEmpty, {}};
  if (head) {
    try {
      const seal::Seal& sealed = view.seal(*head);
      if (sealed.tree == index.tree_id()) return {};
      apart.head_tree = &view.tree(sealed.tree);
    } catch (const ZelkError& err) {
      if (err.kind() == ErrorKind::ObjectNotFound) return {};
      throw;
    }
  }
  index::for_each_change(*apart.head_tree, index.entries,
                         [&](const std::string& path, const index::IndexEntry*, const index::IndexEntry*) {
                           apart.paths.push_back(path);
                         });
  return apart;
}

std::future<ApartFromHead> apart_from_head_beside(history::History& view, const index::Index& index,
                                                  std::optional<std::string> head) {
  return std::async(std::launch::async | std::launch::deferred,
                    [&view, &index, head = std::move(head)] { return apart_from_head(view, index, head); });
}

void count_from_head(std::vector<state::FileState>& changes, const index::Entries& index,
                     const ApartFromHead& apart) {
  if (apart.paths.empty()) return;
  std::vector<state::FileState> counted;
  counted.reserve(changes.size() + apart.paths.size());
  auto scanned = changes.begin();
  for (const std::string& path : apart.paths) {
    for (; scanned != changes.end() && scanned->path < path; ++scanned) counted.push_back(std::move(*scanned));
    const bool rescanned = scanned != changes.end() && scanned->path == path;
    std::optional<std::string> now = rescanned ? scanned->hash : index::hash_in(index, path);
    if (rescanned) ++scanned;
    const std::optional<std::string> before = index::hash_in(*apart.head_tree, path);
    if (now == before) continue;
    const state::FileStatus status = !before ? state::FileStatus::New
                                     : !now  ? state::FileStatus::Deleted
                                             : state::FileStatus::Modified;
    counted.push_back({path, status, std::move(now)});
  }
  std::move(scanned, changes.end(), std::back_inserter(counted));
  changes = std::move(counted);
}

std::vector<std::optional<std::string>> apply_to_index(index::Index& index,
                                                       const std::vector<state::FileState>& entries,
                                                       const StoredSizes& sizes) {
  std::vector<std::optional<std::string>> previous;
  previous.reserve(entries.size());
  for (const state::FileState& entry : entries) {
    previous.push_back(index::hash_in(index.entries, entry.path));
    if (entry.status == state::FileStatus::Deleted) {
      index.remove(entry.path);
    } else {
      index.upsert(entry.path, *entry.hash, sizes.at(entry.path));
    }
  }
  return previous;
}

namespace {

// Every head but HEAD: each spec head file, whether or not its spec still
// has a record, and each merged head.
std::vector<std::string> other_heads(const Repository& repo, history::History& view) {
  std::vector<std::string> heads = merged_heads::read(repo.workspace_dir() / layout::kMergedHeadsFile);
  for (const auto& [name, head] : view.spec_heads()) {
    if (head) heads.push_back(*head);
  }
  return heads;
}

// Whether another head than HEAD holds HEAD's seal `head`, so that it stays
// on a head once HEAD moves. Most seals are settled by the heads alone; the
// walk goes down only as far as the lines part.
bool held_by_a_head(const Repository& repo, history::History& view, const std::string& head) {
  const std::vector<std::string> heads = other_heads(repo, view);
  if (std::find(heads.begin(), heads.end(), head) != heads.end()) return true;
  return view.reaches(heads, head);
}

}  // namespace

namespace {

// The seal head `id` that `named_by` holds names; none (with the error
// that says so) when its file is absent. Refuses one that is no seal id or
// whose file cannot be read, as check_parent says.
const seal::Seal* head_seal(history::History& view, const std::string& id, std::string_view named_by,
                            std::optional<ZelkError>& absent) {
  if (!ids::is_full_seal_id(id)) {
    throw ZelkError(ErrorKind::Other, fmt::format("{} holds '{}', which is not a seal id", named_by, id));
  }
  try {
    return &view.seal(id);
  } catch (const ZelkError& err) {
    if (err.kind() != ErrorKind::ObjectNotFound) {
      throw ZelkError(ErrorKind::Other,
                      fmt::format("{} names seal {}, whose file cannot be read: {}", named_by, id, err.display()));
    }
    absent = err;
    return nullptr;
  }
}

const seal::Seal* parent_seal(history::History& view, const ParentHead& parent, std::optional<ZelkError>& absent) {
  return head_seal(view, *parent.id, parent.named_by, absent);
}

// HEAD's seal, where the store holds it; checked as head_seal checks it.
std::optional<std::string> held_head(history::History& view, const ParentHead& workspace) {
  if (!workspace.id) return std::nullopt;
  std::optional<ZelkError> absent;
  if (!head_seal(view, *workspace.id, workspace.named_by, absent)) return std::nullopt;
  return workspace.id;
}

}  // namespace

ParentHead parent_head(const Repository& repo, history::History& view, const std::optional<std::string>& spec_id) {
  std::optional<std::string> read = repo.read_head();
  ParentHead workspace{read, std::string(layout::kHeadFile), std::nullopt, read};
  if (!spec_id) return workspace;
  std::optional<std::string> spec_head = specs::read_spec_head(repo, *spec_id);
  if (!spec_head) return workspace;
  workspace.spec_head = spec_head;
  ParentHead spec{spec_head, fmt::format("the head of spec '{}'", *spec_id), std::nullopt, read, spec_head};
  if (!workspace.id || *workspace.id == *spec.id) return spec;
  const std::optional<std::string> head = held_head(view, workspace);
  // HEAD on the spec's own line (its parents and merges): a seal for no
  // spec or an import made over the spec's head stays on that line.
  if (head && !held_by_a_head(repo, view, *head) && view.reaches({*head}, *spec.id, history::Follow::Merges)) {
    return workspace;
  }
  if (head && !view.reaches({*spec.id}, *head)) spec.made_from = head;
  return spec;
}

void check_parent(history::History& view, const ParentHead& parent) {
  std::optional<ZelkError> absent;
  if (parent.id) parent_seal(view, parent, absent);
}

void check_spec_line(const Repository& repo, history::History& view, std::string_view spec_id,
                     const ParentHead& parent, const std::vector<std::string>& applied) {
  if (!parent.spec_head || !parent.head || *parent.spec_head == *parent.head) return;
  std::optional<ZelkError> absent;
  if (!head_seal(view, *parent.head, layout::kHeadFile, absent)) return;
  if (!head_seal(view, *parent.spec_head, fmt::format("the head of spec '{}'", spec_id), absent)) return;
  std::vector<std::string> held = applied;
  held.push_back(*parent.head);
  if (view.reaches(held, *parent.spec_head)) return;
  throw ZelkError(ErrorKind::Other, fmt::format("cannot seal for spec '{}': its head {} is not in the working tree, "
                                                "which came from HEAD's seal {} \u2014 {}",
                                                spec_id, ids::short_id(*parent.spec_head),
                                                ids::short_id(*parent.head), spec_line_roads(repo, view, spec_id, parent)));
}

std::optional<std::string> parent_chain_hash(history::History& view, const ParentHead& parent,
                                             std::vector<std::string>& warnings) {
  if (!parent.id) return std::nullopt;
  std::optional<ZelkError> absent;
  const seal::Seal* loaded = parent_seal(view, parent, absent);
  if (loaded) return loaded->chain_hash;
  warnings.push_back(sealing::chain_break_text(*parent.id, absent->display()));
  return std::nullopt;
}

namespace {

fsutil::PreparedReplacement prepared_index(const Repository& repo, const index::Index& index) {
  return fsutil::PreparedReplacement(repo.workspace_dir() / layout::kIndexFile,
                                     [&index](const auto& put) { index.write_file(put); });
}

// HEAD names the seal, then the index made durable for it replaces the
// workspace's: the order every seal writes them in.
void move_head(const Repository& repo, const std::string& seal_id, fsutil::PreparedReplacement index_file) {
  fsutil::atomic_write(repo.workspace_dir() / layout::kHeadFile, seal_id);
  index_file.commit();
}

}  // namespace

void record(const Repository& repo, seal::Seal& sealed, const index::Index& index, object::ObjectBatch& objects,
            const std::function<void(const seal::Seal&)>& secured) {
  // The index file (a line or more for every tracked file) is written and
  // synced under a temporary name on another thread while this one signs
  // the seal and waits for the disk to make the objects and the seal
  // durable; it replaces the index only once HEAD has moved, as before.
  // Where no thread can be started it is written when it is needed. It is
  // written in pieces: its whole text, made on that thread, would stay
  // resident in the thread's heap after the seal (14 MB at 100,000 files).
  std::future<fsutil::PreparedReplacement> index_file =
      std::async(std::launch::async | std::launch::deferred, [&repo, &index] { return prepared_index(repo, index); });
  sealed.workspace = repo.workspace();
  sealed.secure(signing_key(repo, sealed.agent.id));
  if (secured) secured(sealed);
  objects.publish();
  Repository::save_seal(repo.repo_dir(), sealed);
  // An index that cannot be written stops the seal before HEAD names it.
  move_head(repo, sealed.id, index_file.get());
}

void finish(const Repository& repo, const seal::Seal& sealed, const index::Index& index) {
  if (repo.read_head() == sealed.id) {
    save_index(repo, index);
  } else {
    move_head(repo, sealed.id, prepared_index(repo, index));
  }
}

void save_index(const Repository& repo, const index::Index& index) {
  index.save(repo.workspace_dir() / layout::kIndexFile);
}

}  // namespace zelk::seal_writer
