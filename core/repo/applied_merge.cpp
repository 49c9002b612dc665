#include "core/repo/applied_merge.hpp"

#include <algorithm>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/time.hpp"
#include "core/repo/converge.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/history.hpp"
#include "core/store/seal_links.hpp"
#include "core/store/spec.hpp"

namespace zelk::applied_merge {
namespace {

// HEAD's seal records the merge: only the joining of its specs may be
// left.
bool recorded_by_head(const AppliedMerge& record, const std::optional<std::string>& head) {
  return record.sealed_as && head == record.sealed_as;
}

const index::Entries& head_tree(history::History& view, const std::optional<std::string>& head) {
  static const index::Entries kEmpty;
  return head ? view.seal_tree(*head) : kEmpty;
}

// The record of a merged spec as a join reads it; none for a spec without
// a record, which has nothing to join. A damaged one is none too, left
// alone with its head, which stays at the merged tip (a branch the next
// convergence sees): every later seal retries an unfinished join, so
// failing here would stop all sealing over one spec file, which the
// doctor reports.
std::optional<spec::Spec> joinable_record(const Repository& repo, const std::string& spec_id) {
  try {
    return specs::load_spec(repo, spec_id);
  } catch (const ZelkError&) {
    return std::nullopt;
  }
}

bool lists(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether the record of a merged spec can name the merge's link to its
// tip: one that lists the tip among its seals (an entry naming another
// seal reads as made-from, as earlier builds wrote those).
bool names_the_tip(const spec::Spec& record, const MergedSpec& merged) {
  return lists(record.sealed_by, merged.tip);
}

// The link the seal that records the merge has to the tip of `merged`,
// where the record of its spec cannot hold it (none, or one that does not
// list the tip): the ledger keeps it, so that the merge is linked whoever
// takes it up.
void link_in_ledger(const MergedSpec& merged, const std::optional<spec::Spec>& record, const std::string& seal_id,
                    seal_links::Links& ledger) {
  if (!record || record->sealed_by.empty() || !names_the_tip(*record, merged)) {
    ledger.merged.push_back({seal_id, merged.tip});
  }
}

// Whether the merge seal takes over the spec's head `head`: the spec has
// none, or it stands where the merge found it (the tip, or where the apply
// moved it). A head that moved on since holds newer work of the spec,
// which the merge does not.
bool takes_over(const AppliedMerge& record, const MergedSpec& merged, const std::optional<std::string>& head) {
  if (!head || *head == merged.tip) return true;
  return std::any_of(record.moved_heads.begin(), record.moved_heads.end(), [&](const MovedHead& move) {
    return move.spec_id == merged.spec_id && move.to == *head;
  });
}

// Joins one spec to the merge seal, each step skipped once done, so that a
// join killed half way is finished by running it again. A spec whose tip
// is the seal itself (HEAD's seal recording a merge its tree held) has
// nothing to join.
void join_spec(const Repository& repo, const AppliedMerge& record, const MergedSpec& merged,
               const std::string& seal_id, Timestamp now, seal_links::Links& ledger) {
  if (merged.tip == seal_id) return;
  std::optional<spec::Spec> spec_record = joinable_record(repo, merged.spec_id);
  link_in_ledger(merged, spec_record, seal_id, ledger);
  if (!spec_record || spec_record->sealed_by.empty()) return;
  if (enter_seal(*spec_record, merged, seal_id, now)) specs::save_spec(repo, *spec_record);
  const std::optional<std::string> head = specs::read_spec_head(repo, merged.spec_id);
  if (head == seal_id || !takes_over(record, merged, head)) return;
  if (head) converge::archive_merged_head(repo, *head);
  specs::write_spec_head(repo, merged.spec_id, seal_id);
}

// The record is discarded with no seal taking it up: each head it moved
// that still names the seal the apply moved it to goes back, the last move
// first. A spec that had no head keeps the one the apply gave it.
void put_back_heads(const Repository& repo, const AppliedMerge& record) {
  for (auto move = record.moved_heads.rbegin(); move != record.moved_heads.rend(); ++move) {
    if (!move->from || specs::read_spec_head(repo, move->spec_id) != move->to) continue;
    specs::write_spec_head(repo, move->spec_id, *move->from);
  }
}

// Removes a record no seal took up, its heads put back first.
void discard(const Repository& repo, const AppliedMerge& record) {
  put_back_heads(repo, record);
  applied_merge::remove(repo.workspace_dir());
}

// Whether HEAD's seal holds the whole merge `record` notes: no path of it
// runs ahead of HEAD's tree in `index`, so the merge leaves nothing to
// seal. HEAD's seal may then record the merge itself, unless a merged tip
// other than HEAD descends from it: linking HEAD to such a tip would make
// each the other's ancestor, so that merge waits for a seal of its own.
bool held_by_head(history::History& view, const index::Index& index, const AppliedMerge& record) {
  if (!record.head) return false;
  const std::string& head = *record.head;
  const index::Entries& sealed = view.seal_tree(head);
  const bool ahead = std::any_of(record.paths.begin(), record.paths.end(), [&](const std::string& path) {
    return index::hash_in(index.entries, path) != index::hash_in(sealed, path);
  });
  return !ahead && std::none_of(record.specs.begin(), record.specs.end(), [&](const MergedSpec& merged) {
    return merged.tip != head && view.reaches({merged.tip}, head);
  });
}

}  // namespace

void record_apply(const Repository& repo, history::History& view, const index::Index& index,
                  const std::vector<std::string>& paths, const std::vector<MergedSpec>& specs,
                  const std::vector<MovedHead>& moves) {
  const std::optional<std::string> head = repo.read_head();
  const index::Entries& sealed = head_tree(view, head);
  std::vector<std::string> ahead;
  for (const std::string& path : paths) {
    if (index::hash_in(index.entries, path) != index::hash_in(sealed, path)) ahead.push_back(path);
  }
  if (ahead.empty() && specs.empty() && moves.empty()) return;
  std::optional<AppliedMerge> record = take_up(repo);
  if (!record) record = AppliedMerge{head, {}, {}, std::nullopt, {}};
  record->add(ahead, specs, moves);
  if (held_by_head(view, index, *record)) record->sealed_as = head;
  applied_merge::save(repo.workspace_dir(), *record);
}

namespace {

// Finishes the joining of a merge whose seal HEAD names already; whether
// it was so.
bool join_if_recorded(const Repository& repo, const AppliedMerge& record) {
  if (!recorded_by_head(record, repo.read_head())) return false;
  join(repo, record, *record.sealed_as, Timestamp::now());
  return true;
}

}  // namespace

void join_held(const Repository& repo) {
  if (const std::optional<AppliedMerge> record = applied_merge::load(repo.workspace_dir())) {
    join_if_recorded(repo, *record);
  }
}

std::optional<AppliedMerge> take_up(const Repository& repo) {
  std::optional<AppliedMerge> record = applied_merge::load(repo.workspace_dir());
  if (!record || join_if_recorded(repo, *record)) return std::nullopt;
  const std::optional<std::string> head = repo.read_head();
  if (record->head != head) {
    discard(repo, *record);
    return std::nullopt;
  }
  record->sealed_as.reset();  // an earlier build's seal, killed before it moved HEAD
  return record;
}

bool enter_seal(spec::Spec& record, const MergedSpec& merged, const std::string& seal_id, Timestamp now) {
  bool entered = false;
  if (!lists(record.sealed_by, seal_id)) {
    record.sealed_by.push_back(seal_id);
    entered = true;
  }
  const spec::SealLink link{seal_id, merged.tip};
  if (names_the_tip(record, merged) &&
      std::find(record.taken_in.begin(), record.taken_in.end(), link) == record.taken_in.end()) {
    record.taken_in.push_back(link);
    entered = true;
  }
  if (entered) record.updated_at = now;
  return entered;
}

void check_join(const Repository& repo, const AppliedMerge& record, const std::string& seal_id, Timestamp now,
                const std::optional<std::string>& sealed_spec) {
  for (const MergedSpec& merged : record.specs) {
    if (merged.spec_id == sealed_spec) continue;
    std::optional<spec::Spec> joined = joinable_record(repo, merged.spec_id);
    if (joined && !joined->sealed_by.empty() && enter_seal(*joined, merged, seal_id, now)) spec::file_bytes(*joined);
  }
}

void join(const Repository& repo, const AppliedMerge& record, const std::string& seal_id, Timestamp now) {
  seal_links::Links ledger;
  for (const MergedSpec& merged : record.specs) join_spec(repo, record, merged, seal_id, now, ledger);
  seal_links::add(repo.repo_dir(), ledger);
  applied_merge::remove(repo.workspace_dir());
}

void drop(const Repository& repo) {
  std::optional<AppliedMerge> record;
  try {
    record = applied_merge::load(repo.workspace_dir());
  } catch (const ZelkError&) {
    // A damaged record names nothing that can be finished; the restore
    // discards what it recorded all the same.
    applied_merge::remove(repo.workspace_dir());
    return;
  }
  if (record && !join_if_recorded(repo, *record)) discard(repo, *record);
}

std::vector<std::string> held_seals(const AppliedMerge& record) {
  std::vector<std::string> held;
  for (const MergedSpec& merged : record.specs) held.push_back(merged.tip);
  for (const MovedHead& moved : record.moved_heads) held.push_back(moved.to);
  return held;
}

std::optional<AppliedMerge> pending(const Repository& repo) {
  std::optional<AppliedMerge> record = applied_merge::load(repo.workspace_dir());
  if (!record) return std::nullopt;
  const std::optional<std::string> head = repo.read_head();
  if (record->head != head || recorded_by_head(*record, head)) return std::nullopt;
  return record;
}

}  // namespace zelk::applied_merge
