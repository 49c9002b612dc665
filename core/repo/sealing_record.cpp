#include "core/repo/sealing_record.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/time.hpp"
#include "core/ops/sealing.hpp"
#include "core/repo/applied_merge.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/summary.hpp"
#include "core/store/index.hpp"
#include "core/store/seal.hpp"
#include "core/store/seal_links.hpp"
#include "core/store/sealing_record.hpp"
#include "core/store/spec.hpp"

namespace zelk::sealing_record {
namespace {

using seal::Seal;

bool lists(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What entering a seal into its spec's record comes to.
struct SpecEntry {
  bool has_record = false;            // none: a seal for no spec, or a spec without a record
  std::optional<spec::Spec> entered;  // the record with the seal entered; none where it lists the seal already
  bool status_moved = false;
};

// The record of the spec `sealed` is for with the seal entered at `now`:
// into its sealed_by with its made-from link, its entry for the merge it
// records where that merged this spec, and, for a full seal, the spec's
// claim and status. A record saved whole by the run that wrote the seal
// lists it already and is left as it stands. A damaged record, or one the
// entry would make too large to write (spec::file_bytes), throws.
SpecEntry enter_in_spec(const Repository& repo, const Seal& sealed, const SealingRecord& record, Timestamp now) {
  SpecEntry entry;
  if (!sealed.spec_id) return entry;
  std::optional<spec::Spec> found = specs::find_spec(repo, *sealed.spec_id);
  entry.has_record = found.has_value();
  if (!found || lists(found->sealed_by, sealed.id)) return entry;
  spec::Spec& spec = *found;
  spec.sealed_by.push_back(sealed.id);
  if (record.made_from) spec.made_from.push_back({sealed.id, *record.made_from});
  if (record.applied) {
    for (const applied_merge::MergedSpec& merged : record.applied->specs) {
      if (merged.spec_id == spec.id) applied_merge::enter_seal(spec, merged, sealed.id, now);
    }
  }
  spec.updated_at = now;
  spec.last_activity = now;
  const spec::SpecStatus before = spec.status;
  if (!record.selective) {
    if (!spec.claimed_by) spec.claimed_by = sealed.agent.id;
    spec.status = sealing::next_spec_status(spec.status, sealed.status);
  }
  entry.status_moved = spec.status != before;
  spec::file_bytes(spec);
  entry.entered = std::move(found);
  return entry;
}

// The seal `record` names where it can still be finished, with the index
// of its tree: its file and tree read, and HEAD and its spec's head each
// name what the seal replaces or the seal itself. None where they do not:
// the seal was never written whole, or the workspace moved on without it.
std::optional<Seal> finishable(const Repository& repo, const SealingRecord& record, index::Index& index) {
  const std::optional<std::string> head = repo.read_head();
  if (head != record.head && head != record.seal) return std::nullopt;
  Seal sealed;
  try {
    sealed = repo.load_seal(record.seal);
    index.entries = repo.load_tree_index(sealed.tree);
  } catch (const ZelkError&) {
    return std::nullopt;  // absent, or no seal to finish: unreadable
  }
  if (sealed.spec_id) {
    const std::optional<std::string> spec_head = specs::read_spec_head(repo, *sealed.spec_id);
    if (spec_head != record.spec_head && spec_head != record.seal) return std::nullopt;
  }
  return sealed;
}

}  // namespace

void begin(const Repository& repo, const Seal& sealed, const SealingRecord& record) {
  const Timestamp now = Timestamp::now();
  enter_in_spec(repo, sealed, record, now);
  if (record.applied) applied_merge::check_join(repo, *record.applied, sealed.id, now, sealed.spec_id);
  sealing_record::save(repo.workspace_dir(), record);
}

void complete(const Repository& repo, const Seal& sealed, const SealingRecord& record) {
  const Timestamp now = Timestamp::now();
  // A spec without a record has none to update; its head still moves.
  if (sealed.spec_id) specs::write_spec_head(repo, *sealed.spec_id, sealed.id);
  const SpecEntry entry = enter_in_spec(repo, sealed, record, now);
  if (entry.entered) {
    specs::save_spec(repo, *entry.entered);
  } else if (record.made_from && !entry.has_record) {
    seal_links::add(repo.repo_dir(), {.merged = {}, .made_from = {{sealed.id, *record.made_from}}});
  }
  if (record.applied) applied_merge::join(repo, *record.applied, sealed.id, now);
  const bool entered_complete = entry.has_record && !entry.entered && sealed.status == seal::TaskStatus::Complete;
  if (entry.status_moved || entered_complete) summary::check_all_specs_complete(repo);
  sealing_record::remove(repo.workspace_dir());
}

std::optional<Finished> finish_killed(const Repository& repo, Unreadable unreadable) {
  std::optional<SealingRecord> record;
  try {
    record = sealing_record::load(repo.workspace_dir());
  } catch (const ZelkError&) {
    if (unreadable == Unreadable::Refuse) throw;
    sealing_record::remove(repo.workspace_dir());
    return std::nullopt;
  }
  if (!record) return std::nullopt;
  index::Index index;
  const std::optional<Seal> sealed = finishable(repo, *record, index);
  if (!sealed) {
    sealing_record::remove(repo.workspace_dir());
    return std::nullopt;
  }
  seal_writer::finish(repo, *sealed, index);
  complete(repo, *sealed, *record);
  return Finished{record->seal, record->head};
}

}  // namespace zelk::sealing_record
