// The steps every seal goes through, whoever makes it: sealing the working
// tree (sealing.cpp) and importing a git commit (bridge.cpp). Keeping them in
// one place keeps the two on the same rules: the same lock, the same way of
// bringing the index to the working tree, the same chain link, key and
// order of writes. Callers hold the write lock
// (repo::with_write_lock, core/repo/write_lock.hpp) from their first read
// to their last write.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/index.hpp"
#include "core/worktree/state.hpp"

namespace zelk {

class Repository;
namespace seal {
struct Seal;
}
namespace history {
class History;
}
namespace object {
class ObjectBatch;
}

namespace seal_writer {

// The working tree against `index` under the project's ignore rules, files
// of the temporary form shown where HEAD's seal's tree holds them
// (leftovers::shown_by_scan). The state and diff reports run this same
// scan, so that they show exactly what the next seal would record.
// With a `sink`, the contents of each new or modified file reach it as the
// scan read them (state::ContentSink).
state::WorkingState working_state(const Repository& repo, const index::Index& index,
                                  const state::ContentSink& sink = {});

// Where the index and HEAD's seal's tree part: the paths the index holds
// and that tree does not, or holds otherwise (the working files a first
// import indexed, a merge applied over HEAD), and that tree. No seal holds
// what the index holds there: the state, the diff and the next seal count
// each such path from HEAD's tree, as the working tree holds it. Nothing
// where they agree (the index's tree id is the seal's) and where HEAD's
// seal or its tree is absent (the index stands in for it); HEAD naming no
// seal parts from the empty tree. The errors of reading a seal or tree
// that is there but damaged.
struct ApartFromHead {
  const index::Entries* head_tree = nullptr;  // read only where they part
  std::vector<std::string> paths;             // in path order
};
ApartFromHead apart_from_head(history::History& view, const index::Index& index,
                              const std::optional<std::string>& head);
// apart_from_head asked on a thread of its own, for a caller to scan the
// working tree meanwhile: at many files, writing out and hashing the
// index's tree costs a tenth of a scan that reads no file. `view` and
// `index` are the task's until the answer is taken.
std::future<ApartFromHead> apart_from_head_beside(history::History& view, const index::Index& index,
                                                  std::optional<std::string> head);

// `changes`, the working tree against `index` in path order, made the
// working tree against HEAD's tree at the paths `apart` names: each is new,
// modified or deleted against that tree with the working tree's hash (the
// scan's where it changed the path, else the index's), or no change where
// the working tree holds what that tree holds. Stays in path order.
void count_from_head(std::vector<state::FileState>& changes, const index::Entries& index,
                     const ApartFromHead& apart);

// The size of each file a scan stored, by path.
using StoredSizes = std::map<std::string, std::uint64_t, std::less<>>;

// working_state, storing into `objects` the contents of each new or modified
// file that `keep` admits (every one when `keep` is empty) exactly as the
// scan read and hashed them: each file is read once, never through a link,
// never blocking, so what a seal records is what was hashed.
struct StoredScan {
  state::WorkingState state;
  StoredSizes sizes;
};
StoredScan scan_and_store(const Repository& repo, const index::Index& index, object::ObjectBatch& objects,
                          const std::function<bool(std::string_view path)>& keep = {});

// Brings `index` up to `entries` (changes of a scan that stored them): new
// and modified files enter with the hash the scan computed and the size it
// stored; deleted files leave it. Returns, for each entry, the hash the
// index held before.
std::vector<std::optional<std::string>> apply_to_index(index::Index& index,
                                                       const std::vector<state::FileState>& entries,
                                                       const StoredSizes& sizes);

// The seal a new seal chains onto, and the head that names it.
struct ParentHead {
  std::optional<std::string> id;  // none: the workspace has no seal yet
  std::string named_by;           // "HEAD", or "the head of spec '<id>'"
  // HEAD's seal, where the parent does not reach it: the working tree the
  // new seal is made from came from HEAD's seal, so the new seal descends
  // from it, and the spec's record keeps the link (spec::Spec::made_from).
  std::optional<std::string> made_from;
  // HEAD as read: the head the new seal is built on, whatever its parent.
  std::optional<std::string> head;
  // The head of the spec the seal is for, where it has one.
  std::optional<std::string> spec_head;
};

// The head a new seal chains onto: HEAD for a seal for no spec and for a
// spec's first seal; for a later seal of a spec, the spec's head S, so that
// the spec's own line runs through its seals. But where no other head (S,
// the head of every spec, the merged heads; neither HEAD nor a remote's
// head counts) reaches HEAD's seal and HEAD descends from S through its
// parents and merges (a seal for no spec, an import from git was made over
// S), the parent is HEAD: the spec's own line holds it. Wherever
// the parent is not HEAD's seal and does not reach it, HEAD's seal is the
// one the new seal is `made_from`: every seal made in one working tree
// then descends from the seal made before it there, so that seals made in
// turn never read as diverged lines. Where HEAD names no seal this store
// holds there is no such link. Refuses, before anything is written, a
// HEAD that holds anything but a seal id, or names a seal file that is
// there but cannot be read (check_parent's texts, named "HEAD"). The
// errors of reading the heads, the spec records and the seals the walks
// meet. The heads and records are read through `view`, which the seal
// reads them through again.
ParentHead parent_head(const Repository& repo, history::History& view, const std::optional<std::string>& spec_id);

// Refuses a damaged parent head before a seal writes anything (Other,
// naming the text): one that is not a seal id ("<named_by> holds '<text>',
// which is not a seal id"), or names a seal file that is there but cannot
// be read, a link, a FIFO or damaged bytes ("<named_by> names seal <id>,
// whose file cannot be read: <error>"). Sealing onto it would record the
// damage as the new seal's parent. A parent whose seal file is absent
// passes: the seal carries the CHAIN_BREAK warning instead.
void check_parent(history::History& view, const ParentHead& parent);

// Refuses, before anything is written, a seal for spec `spec_id` whose
// head HEAD's seal does not reach (Other, naming both seals and the roads
// that complete: converging all specs where it brings the spec's line back,
// and the restore of the spec's head, with the seals of HEAD's line no
// head would hold then, to make again; the unsealed changes
// either would overwrite set aside first and made again after,
// diverged_road::carrying): the working tree came from HEAD's seal, so it lacks part of the
// spec's line (it was restored or pulled onto another line, or onto an
// older seal that is not the spec's own), and the seal would record that
// work undone while nothing is left diverged to bring it back. `applied`
// are the seals a merge applied over HEAD holds (its merged tips, the heads
// it moved), which the working tree holds as well. A spec without a head
// (its first seal), and a HEAD or head whose seal file is absent (the seal
// carries CHAIN_BREAK), pass. The walk's errors.
void check_spec_line(const Repository& repo, history::History& view, std::string_view spec_id,
                     const ParentHead& parent, const std::vector<std::string>& applied);

// The chain hash of the parent seal, which links a new seal to it; none
// without a parent. A parent whose seal file is absent gives none and
// appends the CHAIN_BREAK text to `warnings`: the new seal still names it.
// A damaged parent is refused as check_parent refuses it.
std::optional<std::string> parent_chain_hash(history::History& view, const ParentHead& parent,
                                             std::vector<std::string>& warnings);

// Finishes and writes a built seal: stamps the workspace, secures it with
// the agent's signing key (unsigned when no key loads), runs `secured` with
// the seal's final id when given, publishes `objects` (every object durable
// before anything names it), then writes the seal file, moves HEAD to it
// and saves `index`, in that order; the index's bytes are made durable
// under a temporary name meanwhile, so that a failure to write them ends
// the seal before HEAD moves. The first failing write ends it with its
// error (SealExists, Io), and `index` must not change until it returns.
void record(const Repository& repo, seal::Seal& sealed, const index::Index& index, object::ObjectBatch& objects,
            const std::function<void(const seal::Seal&)>& secured = {});

// Finishes the writes of record() for a seal whose file a killed run
// wrote (core/repo/sealing_record): moves HEAD to it where HEAD does not
// name it yet, then saves `index`, in record()'s order. Io.
void finish(const Repository& repo, const seal::Seal& sealed, const index::Index& index);

// Replaces the workspace's index file with `index`. Io.
void save_index(const Repository& repo, const index::Index& index);

}  // namespace seal_writer
}  // namespace zelk
