// The life of the applied-merge record: written by an apply, taken up by the
// next seal, dropped by a restore. It makes no seal of its own; it lets the
// next seal of any kind record the merge. Applying a merge (every
// convergence writes through core/repo/converge_apply) leaves the merged
// files in the working tree and the index, so that no file differs from
// the index while HEAD's tree lacks the merge; the record it leaves beside
// the index (core/store/applied_merge) says so. The next seal of any kind
// takes the record up: its changes list the merged paths against HEAD's
// tree, and each spec whose whole work the merge held joins the seal (the
// seal enters its sealed_by and its head moves to it, the old head kept in
// merged-heads), so that neither side of the merge is left diverged. The
// working state and the diff show the merged paths too until then. A merge
// that leaves nothing to seal (HEAD's tree holds every file it wrote) is
// recorded by HEAD's seal itself, at once: its specs join that seal as
// they would a new one, so that their lines stay joined and their logs
// keep their seals, and no seal is made.
//
// The record stands over the HEAD it was applied over: once HEAD moved
// another way (a bridge import, a pull) it is dropped unread, and a restore
// drops it. A record dropped so puts back the spec heads its applies moved
// (an apply moves merged specs' heads to the seal the merge started from),
// each still where the apply left it: the merge they stood for is gone, and
// a head left there would drop its spec's own work from its tip. A seal
// that records the merge carries it in its sealing record
// (core/repo/sealing_record), which joins its specs where a kill stopped
// it.
// Everything here but the read-only queries runs under the repository lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/time.hpp"
#include "core/store/applied_merge.hpp"
#include "core/store/index.hpp"

namespace zelk {

class Repository;

namespace history {
class History;
}
namespace spec {
struct Spec;
}

namespace applied_merge {

// After an apply wrote its files and updated `index`, before it saves that
// index and moves the spec heads `moves`:
// notes the `paths` whose new index entry differs from HEAD's tree (read
// through `view`, the apply's own, which may hold it already), the `specs`
// whose whole work the apply wrote and the moves, adding to a record that
// still stands. A merge whose files HEAD already held is noted too, for
// its specs, marked as recorded by HEAD's seal (join_held joins it): nothing
// is noted only when no path runs ahead of HEAD, no spec was merged and no
// head moves. Io, and the errors of reading HEAD's tree.
void record_apply(const Repository& repo, history::History& view, const index::Index& index,
                  const std::vector<std::string>& paths, const std::vector<MergedSpec>& specs,
                  const std::vector<MovedHead>& moves);

// Right after record_apply, before the apply moves its heads (a head the
// join moved stays): joins the specs of a merge that HEAD's seal records
// (record_apply marked it so) to that seal, and the record goes. Nothing for a record a seal is still to
// take up. Each spec's link is written before its head moves to HEAD's
// seal, so that a kill leaves every spec either joined (HEAD reaches its
// tip) or diverged, which a run again merges; a record left behind with
// all its specs joined is removed by the next writer (take_up, drop).
void join_held(const Repository& repo);

// Before a seal reads the index: finishes the joining of a merge that
// HEAD's seal records (marked so), drops a record that no longer stands
// over HEAD, and returns the one for this seal to take up.
// A record that cannot be read fails it (Io, Json).
std::optional<AppliedMerge> take_up(const Repository& repo);

// Enters seal `seal_id`, which took up the merge, into the record of the
// merged spec `merged` at `now`: into its sealed_by, and its link to the
// tip the merge held into taken_in, each unless it stands there already
// (the seal may be made for this very spec); whether anything was. The
// record names the tip, so the link holds wherever the list puts the seal
// (another clone's seals of the spec may stand after the tip by now). A
// record that does not list the tip names no link: join() keeps it in the
// store's ledger instead.
bool enter_seal(spec::Spec& record, const MergedSpec& merged, const std::string& seal_id, Timestamp now);

// Before seal `seal_id` is written: refuses (spec::file_bytes) a spec
// record that join() at `now` would make too large to write, so that the
// seal fails before it stands rather than leave a join that every later
// seal retries and fails. The spec the seal is for (`sealed_spec`) is left
// to the seal: its record takes the seal in first (enter_seal), and the
// join adds nothing to it.
void check_join(const Repository& repo, const AppliedMerge& record, const std::string& seal_id, Timestamp now,
                const std::optional<std::string>& sealed_spec);

// Once seal `seal_id` is written and HEAD names it: the seal is linked to
// every tip the merge took in, whatever seal it is (for no spec, for one
// of the merged specs, for another): each merged spec's record enters it
// (enter_seal), and the links no record can hold go to the store's ledger
// (core/store/seal_links). Each recorded spec whose head still stands
// where the merge found it moves its head to the seal, the old head
// archived in merged-heads (a spec that sealed since keeps its newer work
// apart); then the record goes. Safe to run again on the same seal.
void join(const Repository& repo, const AppliedMerge& record, const std::string& seal_id, Timestamp now);

// Before a restore writes: the merged files leave the index, so no seal may
// record the merge, and the heads it moved go back. A seal that recorded it
// and was killed before its specs joined is finished first. A record that
// cannot be read is removed as it is (applied_merge::remove), so that a
// restore is the way out of one.
void drop(const Repository& repo);

// Read only: the record of merges applied over HEAD that no seal took up
// yet, whose files stand in the index while HEAD's tree lacks them; none
// without one. A record that cannot be read fails it (Io, Json).
std::optional<AppliedMerge> pending(const Repository& repo);

// The seals the working tree holds through merge `record` applied over
// HEAD, beside HEAD's seal: its merged tips and the spec heads it moved.
std::vector<std::string> held_seals(const AppliedMerge& record);

}  // namespace applied_merge
}  // namespace zelk
