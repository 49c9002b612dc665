// The life of the sealing record (core/store/sealing_record). A seal writes
// it once its id is final and every record it will write is checked
// (begin), before its seal file; once HEAD names the seal and the index
// holds its tree it writes the rest (complete): the spec's head, the seal
// entered once into its spec's record, the links it carries, the joins of
// the merge it records, the completion summary, and last removes the
// record. Every call that takes the workspace's repository lock finishes
// first a seal whose record a killed run left (finish_killed,
// repo::with_write_lock), each write made again where it stands already;
// a record that no longer describes what stands (its seal file is absent
// or cannot be read, or HEAD or the spec's head moved on) is removed and
// nothing finished. No call ever takes up a seal that left no record.
// Everything here runs under the repository lock.
#pragma once

#include <optional>
#include <string>

namespace zelk {

class Repository;

namespace seal {
struct Seal;
}

namespace sealing_record {

struct SealingRecord;

// Once seal `sealed` has its final id, before it writes anything: refuses
// what its records cannot take, as the seal would refuse it (a damaged
// record of its spec, a record the seal would make too large, a join of
// the merge it records that would), then saves `record`.
void begin(const Repository& repo, const seal::Seal& sealed, const SealingRecord& record);

// Once HEAD names `sealed` and the index holds its tree: moves its spec's
// head to it; enters it once into its spec's record (with its made-from
// link, its entry for the merge it records where that merged this spec,
// and for a full seal the spec's claim and status), or keeps the made-from
// link of a spec without a record in the store's ledger; joins the specs
// of the merge it records (applied_merge::join); writes the completion
// summary where the spec's status moved, or where a killed run entered a
// seal whose status is complete; then removes the record. Safe to run
// again on the same seal.
void complete(const Repository& repo, const seal::Seal& sealed, const SealingRecord& record);

// A seal a killed run left unfinished, as this call finished it: its id
// and the HEAD it was built on.
struct Finished {
  std::string seal;
  std::optional<std::string> built_on;
};

// How finish_killed takes a record it cannot read: as the damage it is,
// failing the call (every call but a restore), or removed unread, finishing
// nothing (a restore, the way out of one).
enum class Unreadable { Refuse, Remove };

// First under the repository lock: where the workspace holds a sealing
// record, finishes its seal (HEAD and the index from the seal's tree, as
// seal_writer::finish writes them, then complete) and returns it; where
// the record no longer describes what stands, removes it and returns none.
// None without a record. The errors of the writes, and the record's own
// when it cannot be read (`unreadable`).
std::optional<Finished> finish_killed(const Repository& repo, Unreadable unreadable = Unreadable::Refuse);

}  // namespace sealing_record
}  // namespace zelk
