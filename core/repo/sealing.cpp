// Sealing the working tree: the main write path. One seal runs its reads and
// writes under the repository lock, from loading the index to moving the
// heads, and writes in an order that never leaves half a seal: objects and
// the tree first, then the seal file and the link to the HEAD seal it was
// made from, then HEAD, the index, and the spec's head and record, each
// replaced atomically. A failure stops at once; anything written before it
// is complete on its own (an unreferenced object, or a stored seal the
// heads do not name yet). A seal killed once its file was written is
// finished by the same seal run again, which finds it standing (HEAD's, or
// the one its link names) and writes the rest rather than seal the same
// work twice or refuse it as already sealed.
#include "core/repo/sealing.hpp"

#include <malloc.h>

#include <algorithm>
#include <functional>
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
#include "core/base/hash.hpp"
#include "core/repo/applied_merge.hpp"
#include "core/repo/post_seal_convergence.hpp"
#include "core/repo/project_config.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/summary.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/repo/write_lock.hpp"
#include "core/store/seal.hpp"
#include "core/store/seal_links.hpp"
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
// written to the seal's object batch as the scan read them.
struct Scan {
  index::Index index;
  state::WorkingState state;
  seal_writer::StoredSizes sizes;

  // Once the seal's changes are built from it, what the list and the sizes
  // said lives on in the changes and the index: a seal of many files need
  // not hold it twice while it is written.
  void drop_state() {
    state = {};
    sizes = {};
  }
};

Scan scan_work_tree(const Repository& repo, object::ObjectBatch& objects,
                    const std::function<bool(std::string_view)>& keep = {}) {
  Scan scan{repo.load_index(), {}, {}};
  seal_writer::StoredScan stored = seal_writer::scan_and_store(repo, scan.index, objects, keep);
  scan.state = std::move(stored.state);
  scan.sizes = std::move(stored.sizes);
  return scan;
}

// An applied convergence the seal records: the paths it wrote into the
// index, and the tree of the HEAD it was applied over.
struct Applied {
  applied_merge::AppliedMerge record;
  const index::Entries* head_tree = nullptr;

  // A merge whose files HEAD already held is still a merge: the seal that
  // records it joins the merged specs, so it is made with no change.
  bool joins_specs() const { return !record.specs.empty(); }
};

// Whether a seal with these changes has nothing to record.
bool nothing_to_seal(const std::vector<FileChange>& changes, const std::optional<Applied>& applied, bool allow_empty) {
  return changes.empty() && !allow_empty && !(applied && applied->joins_specs());
}

// The applied convergence waiting for this seal, if any (core/repo/applied_merge).
std::optional<Applied> take_up_applied(const Repository& repo, history::History& view) {
  std::optional<applied_merge::AppliedMerge> record = applied_merge::take_up(repo);
  if (!record) return std::nullopt;
  static const index::Entries kEmpty;
  const index::Entries* tree = record->head ? &view.seal_tree(*record->head) : &kEmpty;
  return Applied{std::move(*record), tree};
}

// The plain claim: every given working change, against the index, and the
// paths an applied convergence wrote, against HEAD's tree. The entries'
// paths and hashes move into the changes (the index now holds the same
// hashes): a seal of many files holds each once less.
std::vector<FileChange> plain_changes(index::Index& index, std::vector<state::FileState> entries,
                                      const seal_writer::StoredSizes& sizes, const std::optional<Applied>& applied,
                                      bool allow_empty) {
  if (entries.empty() && !applied && !allow_empty) throw ZelkError(ErrorKind::NothingToSeal);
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
  if (applied) {
    sealing::count_applied_against_head(changes, index.entries, *applied->head_tree, applied->record.paths);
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

// The spec claim: the working changes update the index, but what the seal
// claims is measured against the spec's baseline, less what other specs
// already claimed once this agent has sealed the spec before. A path the
// working tree changed is this seal's own work, and the paths an applied
// convergence wrote are claimed like working changes: neither is dropped
// as another spec's (a spec that reverts its own change to the version
// another spec last sealed would otherwise have nothing to seal).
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
  if (last && !changes.empty()) {
    sealing::Claims claims = other_spec_claims(view, spec_id);
    if (applied) {
      for (const std::string& path : applied->record.paths) claims.erase(path);
    }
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
  if (request.spec_id) seal_writer::check_spec_line(view, *request.spec_id, parent, held_by(applied));
  return parent;
}

enum class SpecUpdate { Full, Selective };

// What a seal writes into spec records once it stands, made ready with the
// seal's final id before anything is written: the sealed spec's record
// with the seal recorded in it, and the moment it and the joins of an
// applied merge are stamped with. Each record those writes save is checked
// then (spec::file_bytes), so that a record the seal would make too large
// to write refuses the seal, rather than the seal standing without it.
struct SpecRecords {
  Timestamp now;
  std::optional<spec::Spec> sealed_spec;  // none: no spec, or one without a record
  // The record as it stood with the seal's made-from link alone added,
  // saved before HEAD moves: once HEAD names the seal, nothing tells what
  // HEAD named before. None where there is no new link to save.
  std::optional<spec::Spec> linked_spec;
  bool status_moved = false;
};

bool lists(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The records `sealed` will write, checked: its spec's record takes the
// seal in, with the HEAD seal it was made from
// (seal_writer::ParentHead::made_from), each unless it holds it already (a
// seal a killed run wrote, taken up). Only a full seal claims the spec and
// moves its status. A damaged record fails the seal before it is written:
// it is not rewritten from nothing.
SpecRecords spec_records_for(const Repository& repo, const Seal& sealed, const std::optional<std::string>& made_from,
                             SpecUpdate kind, const std::optional<Applied>& applied) {
  SpecRecords records{Timestamp::now(), std::nullopt, std::nullopt, false};
  if (sealed.spec_id) records.sealed_spec = specs::find_spec(repo, *sealed.spec_id);
  if (records.sealed_spec) {
    spec::Spec& record = *records.sealed_spec;
    const spec::SealLink link{sealed.id, made_from.value_or("")};
    if (made_from && std::find(record.made_from.begin(), record.made_from.end(), link) == record.made_from.end()) {
      record.made_from.push_back(link);
      records.linked_spec = record;
    }
    if (!lists(record.sealed_by, sealed.id)) record.sealed_by.push_back(sealed.id);
    if (applied) {
      for (const applied_merge::MergedSpec& merged : applied->record.specs) {
        if (merged.spec_id == record.id) applied_merge::enter_seal(record, merged, sealed.id, records.now);
      }
    }
    record.updated_at = records.now;
    record.last_activity = records.now;
    const spec::SpecStatus before = record.status;
    if (kind == SpecUpdate::Full) {
      if (!record.claimed_by) record.claimed_by = sealed.agent.id;
      record.status = sealing::next_spec_status(record.status, sealed.status);
    }
    records.status_moved = record.status != before;
    spec::file_bytes(record);
  }
  if (applied) applied_merge::check_join(repo, applied->record, sealed.id, records.now, sealed.spec_id);
  return records;
}

// A seal written or taken up, whether it moved its spec's status, and the
// HEAD it was built on where that is known.
struct Recorded {
  Seal seal;
  bool status_moved = false;
  std::optional<std::string> built_on;
};

// Before HEAD moves to `sealed`: the link to the HEAD seal it was made
// from, in its spec's record or, for a spec without one, in the ledger.
// A seal killed once HEAD moved is taken up by the next run of it, which
// could no longer tell what HEAD named before.
void save_made_from(const Repository& repo, const Seal& sealed, const SpecRecords& records,
                    const std::optional<std::string>& made_from) {
  if (records.linked_spec) {
    specs::save_spec(repo, *records.linked_spec);
  } else if (made_from && !records.sealed_spec) {
    seal_links::add(repo.repo_dir(), {.merged = {}, .made_from = {{sealed.id, *made_from}}});
  }
}

// Once HEAD names `sealed`: moves its spec's head to it (a spec without a
// record has none to update; the head still moves), saves the records made
// ready for it and joins the specs of an applied merge it records.
void record_in_specs(const Repository& repo, const Seal& sealed, const SpecRecords& records,
                     const std::optional<Applied>& applied) {
  if (sealed.spec_id) specs::write_spec_head(repo, *sealed.spec_id, sealed.id);
  if (records.sealed_spec) specs::save_spec(repo, *records.sealed_spec);
  if (applied) applied_merge::join(repo, applied->record, sealed.id, records.now);
}

// From the stored tree to the index and the spec records: builds, secures
// and stores the seal, saves its made-from link, then moves HEAD and saves
// the index, then records it in the specs (record_in_specs). An applied
// merge it records is marked with the seal's id before the seal is
// written.
Recorded record_seal(const Repository& repo, history::History& view, object::ObjectBatch& objects,
                     const SealRequest& request, seal_writer::ParentHead parent, std::string tree,
                     const index::Index& index, std::vector<FileChange> changes, std::optional<Applied>& applied,
                     SpecUpdate kind) {
  Warnings warnings(repo, request, changes);
  warnings.check_file_scope();
  warnings.check_ghost_work();
  warnings.check_agent();
  std::vector<std::string> texts = warnings.take();
  std::optional<std::string> parent_hash = seal_writer::parent_chain_hash(view, parent, texts);

  Seal sealed = Seal::create(std::move(parent.id), std::move(tree), request.agent, request.spec_id, request.status,
                             std::move(changes), request.verification, request.summary, std::move(texts),
                             std::move(parent_hash));
  SpecRecords records;
  seal_writer::record(
      repo, sealed, index, objects,
      [&](const Seal& secured) {
        records = spec_records_for(repo, secured, parent.made_from, kind, applied);
        if (applied) applied_merge::mark_sealing(repo, applied->record, secured.id);
      },
      [&] { save_made_from(repo, sealed, records, parent.made_from); });
  record_in_specs(repo, sealed, records, applied);
  return {std::move(sealed), records.status_moved, std::move(parent.head)};
}

// Whether `sealed` is what `request` seals in this workspace: the same
// agent, spec, summary and status.
bool made_by(const Repository& repo, const Seal& sealed, const SealRequest& request) {
  return sealed.agent.id == request.agent.id && sealed.spec_id == request.spec_id &&
         sealed.summary == request.summary && sealed.status == request.status &&
         sealed.workspace == repo.workspace();
}

const Seal* loaded(history::History& view, const std::string& id) {
  try {
    return &view.seal(id);
  } catch (const ZelkError&) {
    return nullptr;  // an unreadable seal is no seal to take up
  }
}

// The seal of the newest made-from link of the spec `request` seals for
// (its record's, or the ledger's for a spec without one) where that link
// is from the HEAD this seal is made from and the record does not list
// its seal yet: a seal killed after it saved its link, before HEAD moved.
std::optional<std::string> linked_before_head(const Repository& repo, history::History& view,
                                              const SealRequest& request, const seal_writer::ParentHead& parent) {
  if (!request.spec_id || !parent.made_from) return std::nullopt;
  const spec::Spec* record = view.find_spec(*request.spec_id);
  const std::vector<spec::SealLink> ledger = record ? std::vector<spec::SealLink>{}
                                                    : seal_links::load(repo.repo_dir()).made_from;
  const std::vector<spec::SealLink>& links = record ? record->made_from : ledger;
  if (links.empty() || links.back().head != *parent.made_from) return std::nullopt;
  if (record && lists(record->sealed_by, links.back().seal)) return std::nullopt;
  return links.back().seal;
}

// Whether HEAD's seal `sealed`, made for `request`, is not wholly recorded:
// the index the working tree was scanned against is not its tree
// (`index_stale`: the scan found changes, while the working tree is that
// tree), or its spec's head or record does not name it yet.
bool unrecorded(history::History& view, const Seal& sealed, const SealRequest& request,
                const seal_writer::ParentHead& parent, bool index_stale) {
  if (index_stale) return true;
  if (!request.spec_id) return false;
  if (parent.spec_head != sealed.id) return true;
  const spec::Spec* record = view.find_spec(*request.spec_id);
  return record && !lists(record->sealed_by, sealed.id);
}

// The seal this very call wrote in a run killed before it finished, which
// this run takes up rather than seal again (a second seal of the same
// work, or a refusal with nothing to seal, where the killed one is not
// recorded): a seal `request` makes whose tree is `tree` (read only once
// everything else matched), either HEAD's seal, not wholly recorded, or
// the seal a saved made-from link names, not yet on HEAD, whose parent is
// the one this seal chains onto. None otherwise: a seal of nothing is
// refused, and a seal by another agent, for another spec or with another
// summary is made, as ever.
const Seal* unfinished_seal(history::History& view, const Repository& repo, const SealRequest& request,
                            const seal_writer::ParentHead& parent, bool index_stale,
                            const std::function<std::string()>& tree) {
  if (parent.head) {
    const Seal* at_head = loaded(view, *parent.head);
    if (at_head && made_by(repo, *at_head, request) && unrecorded(view, *at_head, request, parent, index_stale) &&
        at_head->tree == tree()) {
      return at_head;
    }
  }
  const std::optional<std::string> linked = linked_before_head(repo, view, request, parent);
  const Seal* stored = linked ? loaded(view, *linked) : nullptr;
  if (stored && made_by(repo, *stored, request) && stored->parent == parent.id && stored->tree == tree()) {
    return stored;
  }
  return nullptr;
}

// Writes what a killed run of `killed` left unwritten, in the order of
// record_seal: HEAD and the index, then the spec's head and records; what
// stands already is written again unchanged. HEAD's seal taken up was
// built on a HEAD no longer known; one not yet on HEAD, on HEAD as read.
Recorded finish_seal(const Repository& repo, const Seal& killed, const seal_writer::ParentHead& parent,
                     const index::Index& index, std::optional<Applied>& applied, SpecUpdate kind) {
  SpecRecords records = spec_records_for(repo, killed, parent.made_from, kind, applied);
  if (applied) applied_merge::mark_sealing(repo, applied->record, killed.id);
  const bool on_head = parent.head == killed.id;
  save_made_from(repo, killed, records, parent.made_from);
  seal_writer::finish(repo, killed, index);
  record_in_specs(repo, killed, records, applied);
  return {killed, records.status_moved, on_head ? std::nullopt : parent.head};
}

// Records the seal of `scan` with the changes `changes_of` finds in it, or
// finishes the same seal a killed run left unfinished (unfinished_seal),
// which those changes, or the lack of any, would otherwise seal again.
// `index_stale`: the scan found a change to seal.
Recorded record_or_finish(const Repository& repo, history::History& view, object::ObjectBatch& objects,
                          const SealRequest& request, seal_writer::ParentHead parent, Scan& scan, bool index_stale,
                          const std::function<std::vector<FileChange>()>& changes_of, std::optional<Applied>& applied,
                          SpecUpdate kind) {
  std::vector<FileChange> changes;
  try {
    changes = changes_of();
  } catch (const ZelkError& err) {
    if (err.kind() != ErrorKind::NothingToSeal) throw;
    const Seal* killed = unfinished_seal(view, repo, request, parent, index_stale,
                                         [&] { return hash::hash_bytes(scan.index.tree_bytes()); });
    if (!killed) throw;
    return finish_seal(repo, *killed, parent, scan.index, applied, kind);
  }
  scan.drop_state();
  std::string tree = objects.add(scan.index.tree_bytes());
  if (const Seal* killed = unfinished_seal(view, repo, request, parent, index_stale, [&] { return tree; })) {
    return finish_seal(repo, *killed, parent, scan.index, applied, kind);
  }
  return record_seal(repo, view, objects, request, std::move(parent), std::move(tree), scan.index,
                     std::move(changes), applied, kind);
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

// A full seal and the HEAD it was built on.
struct Made {
  Seal seal;
  std::optional<std::string> built_on;
};

// A full seal of every working change, from the check before the lock to
// the post-seal convergence after it.
Made seal_all(const Repository& repo, history::History& view, const SealRequest& request) {
  check_request(repo, request);
  bool status_moved = false;
  std::optional<std::string> built_on;
  Seal sealed = repo::with_write_lock(repo, [&] {
    // First: finishing a merge seal that was killed may move spec heads.
    std::optional<Applied> applied = take_up_applied(repo, view);
    seal_writer::ParentHead parent = checked_parent(repo, view, request, applied);
    object::ObjectBatch objects(repo.objects());
    Scan scan = scan_work_tree(repo, objects);
    const std::optional<std::string> head = parent.head;
    const auto changes_of = [&] {
      return request.spec_id
                 ? spec_changes(repo, view, scan, request, applied, head)
                 : plain_changes(scan.index, std::move(scan.state.changes), scan.sizes, applied, request.allow_empty);
    };
    Recorded made = record_or_finish(repo, view, objects, request, std::move(parent), scan,
                                     !scan.state.changes.empty(), changes_of, applied, SpecUpdate::Full);
    status_moved = made.status_moved;
    built_on = std::move(made.built_on);
    return std::move(made.seal);
  });
  release_freed_memory(sealed);
  // Both read the whole history or all of `.zelk`: other writers need not
  // wait for them. A status that moved may have completed the last spec.
  if (status_moved) summary::check_all_specs_complete(repo);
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
  Seal sealed = repo::with_write_lock(repo, [&] {
    // The index, and so the seal's tree, holds an applied merge whatever
    // the selection: the seal records all of it.
    std::optional<Applied> applied = take_up_applied(repo, view);
    seal_writer::ParentHead parent = checked_parent(repo, view, request, applied);
    const auto chosen = [&](std::string_view path) { return sealing::is_selected(path, paths); };
    object::ObjectBatch batch(repo.objects());
    Scan scan = scan_work_tree(repo, batch, chosen);
    std::vector<state::FileState> selected;
    for (state::FileState& entry : scan.state.changes) {
      if (chosen(entry.path)) selected.push_back(std::move(entry));
    }
    const bool index_stale = !selected.empty();
    const auto changes_of = [&] {
      return plain_changes(scan.index, std::move(selected), scan.sizes, applied, request.allow_empty);
    };
    return record_or_finish(repo, view, batch, request, std::move(parent), scan, index_stale, changes_of, applied,
                            SpecUpdate::Selective)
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
