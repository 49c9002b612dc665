// Sealing the working tree: the main write path. One seal runs its reads and
// writes under the repository lock, from loading the index to moving the
// heads, and writes in an order that never leaves half a seal: objects and
// the tree first, then its sealing record (core/repo/sealing_record) once
// its id is final, the seal file, HEAD, the index, the spec's head and
// record and the links, and last the record's removal, each replaced
// atomically. A failure stops at once; anything written before the seal
// file is complete on its own (an unreferenced object, a record naming a
// seal that is not there, which the next call removes), and a seal whose
// file stands is finished by the next call under the lock, as its record
// says. A call that finished one and has nothing more to seal returns it.
#include "core/repo/sealing.hpp"

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/repo/specs.hpp"
#include "core/repo/storage.hpp"
#include "core/store/agent.hpp"
#include "core/store/applied_merge.hpp"
#include "core/store/config.hpp"
#include "core/store/history.hpp"
#include "core/store/object.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/repo/applied_merge.hpp"
#include "core/repo/post_seal_convergence.hpp"
#include "core/repo/project_config.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/sealing_record.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/repo/write_lock.hpp"
#include "core/store/seal.hpp"
#include "core/store/sealing_record.hpp"
#include "core/store/spec.hpp"
#include "core/ops/sealing.hpp"
#include "core/store/security.hpp"
#include "core/base/time.hpp"

namespace zelk::sealing {
namespace {

using seal::ChangeType;
using seal::FileChange;
using seal::Seal;

// The registration of the sealing agent; none when nothing is registered.
// A registration that exists but cannot be read throws: a damaged record
// must not pass a suspended agent as an unregistered one.
std::optional<agent::RegisteredAgent> registration(const Repository& repo, std::string_view agent_id) {
  return agent::load_registration(repo.repo_dir(), agent_id);
}

// Everything a seal can refuse before it takes the lock; nothing is written.
void check_request(const Repository& repo, const SealRequest& request) {
  agent::check_caller_agent_id(request.agent.id);
  // A git commit message cannot hold a NUL: such a seal could never be exported.
  if (request.summary.find('\0') != std::string::npos) {
    throw ZelkError(ErrorKind::InvalidInput, "seal summary cannot contain a NUL character");
  }
  if (request.spec_id) spec::check_id(*request.spec_id);
  const std::optional<agent::RegisteredAgent> registered = registration(repo, request.agent.id);
  if (registered && registered->status != agent::AgentStatus::Active) {
    throw ZelkError(ErrorKind::AgentRevoked, request.agent.id);
  }
}

// The index and the working state of one seal, the changed files already
// written to the seal's object batch as the scan read them, and where the
// index parted from HEAD's seal's tree before the seal.
struct Scan {
  index::Index index;
  state::WorkingState state;
  seal_writer::StoredSizes sizes;
  seal_writer::ApartFromHead apart;

  // Once the seal's changes are built from it, what the list and the sizes
  // said lives on in the changes and the index: a seal of many files need
  // not hold it twice while it is written.
  void drop_state() {
    state = {};
    sizes = {};
  }
};

// The scan of a seal whose HEAD, as read under the lock, is `head`.
Scan scan_work_tree(const Repository& repo, history::History& view, const std::optional<std::string>& head,
                    object::ObjectBatch& objects, const std::function<bool(std::string_view)>& keep = {}) {
  Scan scan{repo.load_index(), {}, {}, {}};
  std::future<seal_writer::ApartFromHead> apart = seal_writer::apart_from_head_beside(view, scan.index, head);
  seal_writer::StoredScan stored = seal_writer::scan_and_store(repo, scan.index, objects, keep);
  scan.apart = apart.get();
  scan.state = std::move(stored.state);
  scan.sizes = std::move(stored.sizes);
  return scan;
}

// An applied convergence the seal records: the paths it wrote into the
// index, where they part from HEAD's tree.
struct Applied {
  applied_merge::AppliedMerge record;

  // A merge whose files HEAD already held is still a merge: the seal that
  // records it joins the merged specs, so it is made with no change.
  bool joins_specs() const { return !record.specs.empty(); }
};

// Whether a seal with these changes has nothing to record.
bool nothing_to_seal(const std::vector<FileChange>& changes, const std::optional<Applied>& applied, bool allow_empty) {
  return changes.empty() && !allow_empty && !(applied && applied->joins_specs());
}

// The applied convergence waiting for this seal, if any (core/repo/applied_merge).
std::optional<Applied> take_up_applied(const Repository& repo) {
  std::optional<applied_merge::AppliedMerge> record = applied_merge::take_up(repo);
  if (!record) return std::nullopt;
  return Applied{std::move(*record)};
}

// The plain claim: every given working change, against the index, and the
// paths where the index parts from HEAD's tree (`apart`: what no seal holds
// yet, the paths an applied convergence wrote among them), against HEAD's
// tree, so that the changes are what the seal's tree changes. The entries'
// paths and hashes move into the changes (the index now holds the same
// hashes): a seal of many files holds each once less.
std::vector<FileChange> plain_changes(index::Index& index, std::vector<state::FileState> entries,
                                      const seal_writer::StoredSizes& sizes, const std::optional<Applied>& applied,
                                      const seal_writer::ApartFromHead& apart, bool allow_empty) {
  const bool ahead = applied || !apart.paths.empty();
  if (entries.empty() && !ahead && !allow_empty) throw ZelkError(ErrorKind::NothingToSeal);
  std::vector<std::optional<std::string>> previous = seal_writer::apply_to_index(index, entries, sizes);
  std::vector<FileChange> changes;
  changes.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    state::FileState& entry = entries[i];
    switch (entry.status) {
      case state::FileStatus::Deleted:
        changes.push_back({std::move(entry.path), ChangeType::Deleted, std::move(previous[i]), std::nullopt});
        break;
      case state::FileStatus::New:
      case state::FileStatus::Modified: {
        const ChangeType type = previous[i] ? ChangeType::Modified : ChangeType::Added;
        changes.push_back({std::move(entry.path), type, std::move(previous[i]), std::move(entry.hash)});
        break;
      }
    }
  }
  if (ahead) {
    if (!apart.paths.empty()) sealing::count_against_head(changes, index.entries, *apart.head_tree, apart.paths);
    sealing::sort_changes(changes);
    if (nothing_to_seal(changes, applied, allow_empty)) throw ZelkError(ErrorKind::NothingToSeal);
  }
  return changes;
}

// The newest seal on the spec's chain that `wanted` accepts. A seal whose
// file is absent ends the walk, as it ends the chain (a seal onto it
// carries the CHAIN_BREAK warning); the walk's other load errors and a
// loop fail it.
const Seal* newest_on_spec_chain(const Repository& repo, history::History& view, std::string_view spec_id,
                                 const std::function<bool(const Seal&)>& wanted) {
  for (history::ParentWalk walk(view, specs::read_spec_head(repo, spec_id)); walk.pending();) {
    const Seal* candidate = nullptr;
    try {
      candidate = &walk.next();
    } catch (const ZelkError& err) {
      if (err.kind() == ErrorKind::ObjectNotFound) return nullptr;
      throw;
    }
    if (wanted(*candidate)) return candidate;
  }
  return nullptr;
}

// The newest seal on the spec's chain made by the agent for the spec.
const Seal* last_seal_for(const Repository& repo, history::History& view, std::string_view spec_id,
                          std::string_view agent_id) {
  return newest_on_spec_chain(repo, view, spec_id, [&](const Seal& candidate) {
    return candidate.agent.id == agent_id && candidate.spec_id == spec_id;
  });
}

// What the agent's next seal for the spec is measured against: the newest
// seal on the spec's chain that the agent made for the spec, or that took
// up a merge the spec joined (a seal its record lists that merged tips, as
// every seal of another spec, or of none, that a spec's list holds did:
// the merge moved the spec's head onto it, whatever spec it was sealed
// for). Past such a merge seal the chain runs down HEAD's line of
// the time, where the agent's own seals may not be: measured from further
// down, a seal would claim every other spec's work the merge brought in.
const Seal* baseline_seal(const Repository& repo, history::History& view, std::string_view spec_id,
                          std::string_view agent_id) {
  const spec::Spec* record = view.find_spec(spec_id);
  std::unordered_set<std::string_view> listed;
  if (record) listed.insert(record->sealed_by.begin(), record->sealed_by.end());
  return newest_on_spec_chain(repo, view, spec_id, [&](const Seal& candidate) {
    if (candidate.spec_id == spec_id && candidate.agent.id == agent_id) return true;
    return listed.contains(candidate.id) &&
           (candidate.spec_id != spec_id || !view.parents(candidate.id).merged.empty());
  });
}

index::Entries baseline_after(const Repository& repo, history::History& view, const Seal* last_seal,
                              std::string_view spec_id) {
  if (last_seal) return view.tree(last_seal->tree);
  // A spec without a record (removed, or never added) has nothing to be
  // measured against but the empty tree; a damaged record fails the seal
  // before it is written, rather than letting it claim every file.
  const std::optional<spec::Spec> record = specs::find_spec(repo, spec_id);
  const std::optional<std::string> genesis = record ? record->genesis_tree : std::nullopt;
  return genesis ? view.tree(*genesis) : index::Entries{};
}

// Path to new content as recorded by each other spec's newest seal. A head
// that is a seal made for no spec or another (a merge that took the spec
// up) claims nothing: what it changed is the merge's, often this spec's own
// work, which this spec could otherwise never seal again in that version.
sealing::Claims other_spec_claims(history::History& view, std::string_view spec_id) {
  sealing::Claims claims;
  for (const spec::Spec& other : view.specs()) {
    if (other.id == spec_id) continue;
    const std::optional<std::string> head = view.spec_head(other.id);
    if (!head) continue;
    const Seal* newest = nullptr;
    try {
      newest = &view.seal(*head);
    } catch (const ZelkError&) {
      // A head that cannot be loaded claims no file: a claim only drops a
      // change from this seal, so one missed keeps that change in it.
      continue;
    }
    if (newest->spec_id != other.id) continue;
    for (const FileChange& change : newest->changes) {
      if (change.new_hash) claims.insert_or_assign(change.path, *change.new_hash);
    }
  }
  return claims;
}

// The tree of HEAD's seal `head`, read on the first request: empty where
// HEAD names no seal or one whose file is absent (a seal onto it carries
// the CHAIN_BREAK warning).
sealing::HeadTree head_tree_of(history::History& view, const std::optional<std::string>& head) {
  static const index::Entries kEmpty;
  return [&view, head]() -> const index::Entries& {
    if (!head) return kEmpty;
    try {
      return view.seal_tree(*head);
    } catch (const ZelkError& err) {
      if (err.kind() == ErrorKind::ObjectNotFound) return kEmpty;
      throw;
    }
  };
}

// The paths of `apart` that no applied convergence wrote.
std::vector<std::string> apart_unapplied(const seal_writer::ApartFromHead& apart,
                                         const std::optional<Applied>& applied) {
  std::vector<std::string> paths = apart.paths;
  if (applied) {
    const std::set<std::string_view> wrote(applied->record.paths.begin(), applied->record.paths.end());
    std::erase_if(paths, [&](const std::string& path) { return wrote.contains(path); });
  }
  return paths;
}

// The spec claim: the working changes update the index, but what the seal
// claims is measured against the spec's baseline, less what other specs
// already claimed once this agent has sealed the spec before. A path the
// working tree changed is this seal's own work, and the paths an applied
// convergence wrote are claimed like working changes: neither is dropped
// as another spec's (a spec that reverts its own change to the version
// another spec last sealed would otherwise have nothing to seal). The
// other paths where the index parted from HEAD's tree (`apart`) are
// claimed against HEAD's tree, whatever the baseline holds: no seal holds
// them yet, and this seal's tree does.
std::vector<FileChange> spec_changes(const Repository& repo, history::History& view, Scan& scan,
                                     const SealRequest& request, const std::optional<Applied>& applied,
                                     const std::optional<std::string>& head) {
  const std::string& spec_id = *request.spec_id;
  seal_writer::apply_to_index(scan.index, scan.state.changes, scan.sizes);
  const Seal* last = baseline_seal(repo, view, spec_id, request.agent.id);
  const index::Entries baseline = baseline_after(repo, view, last, spec_id);
  const sealing::HeadTree head_tree = head_tree_of(view, head);
  std::vector<FileChange> changes =
      sealing::changes_against_baseline(scan.state.changes, scan.index.entries, baseline, head_tree);
  if (applied) {
    sealing::claim_applied(changes, applied->record.paths, scan.state.changes, scan.index.entries, baseline,
                           head_tree);
  }
  const std::vector<std::string> unsealed = apart_unapplied(scan.apart, applied);
  if (!unsealed.empty()) sealing::count_against_head(changes, scan.index.entries, *scan.apart.head_tree, unsealed);
  if (last && !changes.empty()) {
    sealing::Claims claims = other_spec_claims(view, spec_id);
    if (applied) {
      for (const std::string& path : applied->record.paths) claims.erase(path);
    }
    for (const std::string& path : unsealed) claims.erase(path);
    for (const state::FileState& worked : scan.state.changes) claims.erase(worked.path);
    sealing::drop_claimed(changes, claims);
  }
  sealing::sort_changes(changes);
  if (nothing_to_seal(changes, applied, request.allow_empty)) throw ZelkError(ErrorKind::NothingToSeal);
  return changes;
}

std::vector<std::string> paths_of(const std::vector<FileChange>& changes) {
  std::vector<std::string> paths;
  paths.reserve(changes.size());
  for (const FileChange& change : changes) paths.push_back(change.path);
  return paths;
}

// The warnings of a seal, in the order they are added; may refuse the seal
// when the agent's scope is enforced. Refers to the seal's changes.
//
// The agent events are appended quietly: each is an audit copy of what
// stays known without it (the seal names its agent, whose registration can
// be read again at any time, and carries the scope warning, or the caller
// receives the scope refusal). Failing the seal over the copy would stop
// every agent's sealing while the log is unwritable.
class Warnings {
 public:
  Warnings(const Repository& repo, const SealRequest& request, const std::vector<FileChange>& changes)
      : repo_(repo), request_(request), changes_(changes), log_(repo.repo_dir()) {}

  void check_file_scope() {
    if (!request_.spec_id) return;
    const auto warning = sealing::check_file_scope(repo_, *request_.spec_id, paths_of(changes_));
    if (!warning) return;
    texts_.push_back(sealing::file_scope_warning_text(*warning));
    try {
      log_.emit_scope_violation(request_.agent.id, *request_.spec_id, warning->out_of_scope_files);
    } catch (const ZelkError& err) {
      texts_.push_back(sealing::security_log_failure_text(err.display()));
    }
  }

  void check_ghost_work() {
    if (changes_.empty() && !request_.summary.empty()) texts_.push_back(sealing::ghost_work_text());
  }

  // The registration is read again under the lock: a change since the
  // check before the lock decides here.
  void check_agent() {
    const std::string& id = request_.agent.id;
    const std::optional<agent::RegisteredAgent> registered = registration(repo_, id);
    if (!registered) {
      security::record_quietly([&] { log_.emit_unrecognized_agent(id); });
      return;
    }
    if (registered->status != agent::AgentStatus::Active) {
      texts_.push_back(sealing::agent_inactive_text(id, agent::display_name(registered->status)));
    }
    std::vector<std::string> outside;
    for (const FileChange& change : changes_) {
      if (!agent::is_in_scope(registered->scope_constraints, change.path)) outside.push_back(change.path);
    }
    if (outside.empty()) return;
    security::record_quietly([&] { log_.emit_agent_scope_violation(id, outside); });
    if (repo_.enforce_scope()) {
      throw ZelkError(ErrorKind::ScopeViolation, sealing::scope_violation_message(id, outside));
    }
    texts_.push_back(sealing::agent_scope_text(id, outside));
  }

  std::vector<std::string> take() { return std::move(texts_); }

 private:
  const Repository& repo_;
  const SealRequest& request_;
  const std::vector<FileChange>& changes_;
  security::SecurityEventLogger log_;
  std::vector<std::string> texts_;
};

// The seals a merge applied over HEAD holds.
std::vector<std::string> held_by(const std::optional<Applied>& applied) {
  return applied ? applied_merge::held_seals(applied->record) : std::vector<std::string>{};
}

// The head a seal chains onto, read first under the lock and refused when
// damaged, or when the working tree lacks part of the line of the spec the
// seal is for, before anything is scanned or stored.
seal_writer::ParentHead checked_parent(const Repository& repo, history::History& view, const SealRequest& request,
                                       const std::optional<Applied>& applied) {
  seal_writer::ParentHead parent = seal_writer::parent_head(repo, view, request.spec_id);
  seal_writer::check_parent(view, parent);
  if (request.spec_id) seal_writer::check_spec_line(repo, view, *request.spec_id, parent, held_by(applied));
  return parent;
}

// A seal written, or the one a killed run left that this call finished,
// and the HEAD it was built on.
struct Recorded {
  Seal seal;
  std::optional<std::string> built_on;
};

// From the stored tree to the last record: builds and secures the seal,
// begins its sealing record once its id is final (every record it will
// write checked first), stores it, moves HEAD and saves the index
// (seal_writer::record), then writes the rest (sealing_record::complete).
// A selective seal leaves its spec's claim and status as they stand.
Recorded record_seal(const Repository& repo, history::History& view, object::ObjectBatch& objects,
                     const SealRequest& request, seal_writer::ParentHead parent, std::string tree,
                     const index::Index& index, std::vector<FileChange> changes, const std::optional<Applied>& applied,
                     bool selective) {
  Warnings warnings(repo, request, changes);
  warnings.check_file_scope();
  warnings.check_ghost_work();
  warnings.check_agent();
  std::vector<std::string> texts = warnings.take();
  std::optional<std::string> parent_hash = seal_writer::parent_chain_hash(view, parent, texts);

  Seal sealed = Seal::create(std::move(parent.id), std::move(tree), request.agent, request.spec_id, request.status,
                             std::move(changes), request.verification, request.summary, std::move(texts),
                             std::move(parent_hash));
  sealing_record::SealingRecord record{
      {}, parent.head, parent.spec_head, parent.made_from,
      applied ? std::optional(applied->record) : std::nullopt, selective};
  seal_writer::record(repo, sealed, index, objects, [&](const Seal& secured) {
    record.seal = secured.id;
    sealing_record::begin(repo, secured, record);
  });
  sealing_record::complete(repo, sealed, record);
  return {std::move(sealed), std::move(parent.head)};
}

// Records the seal of `scan` with the changes `changes_of` finds in it.
// Where this call finished a seal a killed run left (`finished`) and has
// nothing more to seal, that seal is the call's: nothing changed
// (`changed`: the scan found a change to seal, a merge waits, or the index
// parts from HEAD's tree), also
// where empty seals are allowed, or the changes come to nothing to seal.
Recorded record_or_take(const Repository& repo, history::History& view, object::ObjectBatch& objects,
                        const SealRequest& request, seal_writer::ParentHead parent, Scan& scan, bool changed,
                        const std::function<std::vector<FileChange>()>& changes_of,
                        const std::optional<Applied>& applied, bool selective,
                        const std::optional<sealing_record::Finished>& finished) {
  const auto taken = [&] { return Recorded{view.seal(finished->seal), finished->built_on}; };
  if (finished && !changed) return taken();
  std::vector<FileChange> changes;
  try {
    changes = changes_of();
  } catch (const ZelkError& err) {
    if (!finished || err.kind() != ErrorKind::NothingToSeal) throw;
    return taken();
  }
  scan.drop_state();
  std::string tree = objects.add(scan.index.tree_bytes());
  return record_seal(repo, view, objects, request, std::move(parent), std::move(tree), scan.index,
                     std::move(changes), applied, selective);
}

// A project whose configuration loads with a `watch` table that converges
// on seal gets the outcome of post-seal convergence; others get none.
std::optional<seal::SealConvergenceResult> convergence_after_seal(const Repository& repo) {
  // No readable configuration asks for convergence.
  const std::optional<config::ProjectConfig> config = project_config::load(repo);
  if (!config || !config->watch || !config->watch->auto_converge_on_seal) return std::nullopt;
  return post_seal_convergence::try_post_seal_convergence(repo);
}

// Seals that landed between `expected` and the head the new seal was built
// on, HEAD as the seal read it under the lock (a seal that landed after the
// caller's read is always in the walk): every seal HEAD reaches that
// `expected` does not, newest first, whatever line each was sealed on. The
// warning is advisory: a history that cannot be walked gives none, a seal
// that cannot be loaded names no files.
std::optional<sealing::SealConflictWarning> conflict_since(history::History& view, const Seal& sealed,
                                                           const std::string& built_on, const std::string& expected) {
  sealing::SealConflictWarning warning{expected, built_on, {}, {}, {}, true};
  try {
    warning.intervening_seals =
        history::seals_apart(view, built_on, expected, history::Unloadable::EndAny).first_only;
  } catch (const ZelkError&) {
    return std::nullopt;
  }
  std::set<std::string> files;
  for (const std::string& id : warning.intervening_seals) {
    try {
      for (const FileChange& change : view.seal(id).changes) files.insert(change.path);
    } catch (const ZelkError&) {
    }
  }
  const std::vector<std::string> sealed_paths = paths_of(sealed.changes);
  const std::set<std::string, std::less<>> mine(sealed_paths.begin(), sealed_paths.end());
  for (const std::string& path : files) {
    if (mine.contains(path)) warning.overlapping_files.push_back(path);
  }
  warning.intervening_files.assign(files.begin(), files.end());
  warning.is_clean = warning.overlapping_files.empty();
  return warning;
}

// Hands the heap a seal has freed back to the system when the caller is
// about to build a large result: a seal of many files frees tens of MiB of
// per-file records at its end (scan results, the index, the object batch),
// which the allocator would otherwise keep resident while the caller builds
// the record of every change on top. A seal of a few changes keeps that
// heap for the next call: each page handed back is a page fault when the
// next scan of the same tree takes it again (a repeated seal of ten files
// at 100,000 faulted 18,000 pages in again, about a third of its time).
constexpr std::size_t kChangesWorthReleasing = 1000;

void release_freed_memory(const Seal& sealed) {
  if (sealed.changes.size() > kChangesWorthReleasing) ::malloc_trim(0);
}

// A selective seal records what its selection names: of the paths where
// the index parts from HEAD's tree, those outside it that no applied
// convergence wrote (that merge is recorded whole) go back to HEAD's
// entries in the index, so that the seal's tree holds HEAD's version of
// them and they stay changes for a later seal; `apart` keeps the paths
// left to count.
void leave_unselected(index::Index& index, seal_writer::ApartFromHead& apart,
                      const std::function<bool(std::string_view)>& chosen, const std::optional<Applied>& applied) {
  const std::vector<std::string> unapplied = apart_unapplied(apart, applied);
  const std::set<std::string_view> left(unapplied.begin(), unapplied.end());
  std::erase_if(apart.paths, [&](const std::string& path) {
    if (chosen(path) || !left.contains(path)) return false;
    const auto held = apart.head_tree->find(path);
    if (held == apart.head_tree->end()) {
      index.remove(path);
    } else {
      index.upsert(path, held->second.hash, held->second.size);
    }
    return true;
  });
}

// A full seal and the HEAD it was built on.
struct Made {
  Seal seal;
  std::optional<std::string> built_on;
};

// A full seal of every working change, from the check before the lock to
// the post-seal convergence after it.
Made seal_all(const Repository& repo, history::History& view, const SealRequest& request) {
  check_request(repo, request);
  std::optional<std::string> built_on;
  Seal sealed = repo::with_write_lock(repo, [&](const std::optional<sealing_record::Finished>& finished) {
    // First: finishing a merge seal that was killed may move spec heads.
    std::optional<Applied> applied = take_up_applied(repo);
    seal_writer::ParentHead parent = checked_parent(repo, view, request, applied);
    object::ObjectBatch objects(repo.objects());
    const std::optional<std::string> head = parent.head;
    Scan scan = scan_work_tree(repo, view, head, objects);
    const bool changed = !scan.state.changes.empty() || applied || !scan.apart.paths.empty();
    const auto changes_of = [&] {
      return request.spec_id ? spec_changes(repo, view, scan, request, applied, head)
                             : plain_changes(scan.index, std::move(scan.state.changes), scan.sizes, applied,
                                             scan.apart, request.allow_empty);
    };
    Recorded made = record_or_take(repo, view, objects, request, std::move(parent), scan, changed, changes_of,
                                   applied, false, finished);
    built_on = std::move(made.built_on);
    return std::move(made.seal);
  });
  release_freed_memory(sealed);
  // It reads all of `.zelk`: other writers need not wait for it.
  storage::check_storage_pressure(repo, sealed);
  // Convergence takes the lock itself when it applies a result.
  if (request.spec_id) sealed.convergence = convergence_after_seal(repo);
  return {std::move(sealed), std::move(built_on)};
}

}  // namespace

Seal seal(const Repository& repo, const SealRequest& request) {
  history::History view = repo.history();
  return seal_all(repo, view, request).seal;
}

Seal seal_paths(const Repository& repo, const SealRequest& request, const std::vector<std::string>& paths) {
  check_request(repo, request);
  for (const std::string& path : paths) fsutil::check_no_nul(path);
  history::History view = repo.history();
  Seal sealed = repo::with_write_lock(repo, [&](const std::optional<sealing_record::Finished>& finished) {
    // The index, and so the seal's tree, holds an applied merge whatever
    // the selection: the seal records all of it.
    std::optional<Applied> applied = take_up_applied(repo);
    seal_writer::ParentHead parent = checked_parent(repo, view, request, applied);
    const auto chosen = [&](std::string_view path) { return sealing::is_selected(path, paths); };
    object::ObjectBatch batch(repo.objects());
    Scan scan = scan_work_tree(repo, view, parent.head, batch, chosen);
    std::vector<state::FileState> selected;
    for (state::FileState& entry : scan.state.changes) {
      if (chosen(entry.path)) selected.push_back(std::move(entry));
    }
    leave_unselected(scan.index, scan.apart, chosen, applied);
    const bool changed = !selected.empty() || applied || !scan.apart.paths.empty();
    const auto changes_of = [&] {
      return plain_changes(scan.index, std::move(selected), scan.sizes, applied, scan.apart, request.allow_empty);
    };
    return record_or_take(repo, view, batch, request, std::move(parent), scan, changed, changes_of, applied, true,
                          finished)
        .seal;
  });
  release_freed_memory(sealed);
  return sealed;
}

CheckedSeal seal_with_check(const Repository& repo, const SealRequest& request,
                            const std::optional<std::string>& expected_head) {
  history::History view = repo.history();
  Made made = seal_all(repo, view, request);
  sealing::CheckedSeal checked{std::move(made.seal), std::nullopt};
  if (!expected_head || !made.built_on) return checked;
  std::string expected;
  try {
    expected = repo.resolve_seal_id(*expected_head);
  } catch (const ZelkError&) {
    return checked;  // an expected head that names no one seal checks nothing
  }
  if (*made.built_on != expected) checked.conflict = conflict_since(view, checked.seal, *made.built_on, expected);
  return checked;
}

SealResult seal_session(const Repository& repo, SealRequest request,
                        const std::optional<std::vector<std::string>>& paths) {
  if (!request.spec_id && request.agent.id != agent::kHumanAgent) {
    // The one open spec the agent claims; with none, or several, the seal
    // is for no spec. A spec list that cannot be read fails the seal: it
    // may hold the agent's spec.
    std::vector<std::string> claimed = specs::open_specs_claimed_by(repo, request.agent.id);
    if (claimed.size() == 1) request.spec_id = std::move(claimed.front());
  }
  // The head the caller's last context report showed: another agent's seal
  // since then is reported.
  const std::optional<std::string> context_head = repo.last_context_head();
  if (paths) {
    Seal sealed = seal_paths(repo, request, *paths);
    repo.clear_context_head();
    return seal_result(repo, std::move(sealed), std::nullopt);
  }
  if (!context_head) return seal_result(repo, seal(repo, request), std::nullopt);
  sealing::CheckedSeal checked = seal_with_check(repo, request, context_head);
  repo.clear_context_head();
  return seal_result(repo, std::move(checked.seal), std::move(checked.conflict));
}

SealResult seal_checked(const Repository& repo, const SealRequest& request,
                        const std::optional<std::string>& expected_head) {
  sealing::CheckedSeal checked = seal_with_check(repo, request, expected_head);
  return seal_result(repo, std::move(checked.seal), std::move(checked.conflict));
}

SealResult seal_result(const Repository& repo, Seal sealed, std::optional<SealConflictWarning> conflict) {
  SealResult result{std::move(sealed), std::move(conflict), std::nullopt, {}};
  // Checked again on the returned seal, so every seal method reports the
  // scope whatever the seal's own warnings hold.
  if (result.seal.spec_id) {
    result.file_scope_warning = check_file_scope(repo, *result.seal.spec_id, paths_of(result.seal.changes));
  }
  result.hints = sealing::seal_hints(result.seal, result.file_scope_warning);
  return result;
}

std::optional<FileScopeWarning> check_file_scope(const Repository& repo, std::string_view spec_id,
                                                 const std::vector<std::string>& paths) {
  // A spec without a record declares no scope to leave; a damaged record
  // fails the check, so that a seal for it stops before it is written.
  const std::optional<spec::Spec> record = specs::find_spec(repo, spec_id);
  if (!record) return std::nullopt;
  return sealing::classify_file_scope(spec_id, record->file_scope, paths);
}

index::Entries load_spec_baseline(const Repository& repo, std::string_view spec_id, std::string_view agent_id) {
  history::History view = repo.history();
  return baseline_after(repo, view, baseline_seal(repo, view, spec_id, agent_id), spec_id);
}

std::optional<Seal> find_last_seal_for_spec_and_agent(const Repository& repo, std::string_view spec_id,
                                                      std::string_view agent_id) {
  history::History view = repo.history();
  const Seal* found = last_seal_for(repo, view, spec_id, agent_id);
  return found ? std::optional<Seal>(*found) : std::nullopt;
}

Claims collect_other_spec_file_hashes(const Repository& repo, std::string_view spec_id) {
  history::History view = repo.history();
  return other_spec_claims(view, spec_id);
}

}  // namespace zelk::sealing
