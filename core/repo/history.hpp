// The history family of the repository's operations: read-only walks,
// newest first; no lock. A seal reached twice on one walk
// (hand-edited files) fails with Other naming it; a damaged seal fails with
// its id. A `limit` keeps the newest that many seals of a list; the whole
// list is loaded first, so a damaged seal past the limit still fails the
// call. Each walk loads seals through one history view
// (core/store/history.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/store/seal.hpp"

namespace zelk {

class Repository;

namespace history {

class History;

// The workspace head's chain; read_head's Io, ObjectNotFound, Json.
std::vector<seal::Seal> log(const Repository& repo, std::optional<std::uint64_t> limit = std::nullopt);
// Every seal the workspace head reaches through every parent
// (History::parents: parent, merge and made-from links), newest first:
// the work the current history holds. In one working tree a spec's seal
// takes its spec's previous seal as parent and links the HEAD seal it was
// made from, so the parent chain alone passes over other specs' seals.
// The seals only diverged spec branches hold are not reached. Empty for
// an empty HEAD; log()'s errors.
std::vector<seal::Seal> current_history(const Repository& repo);
// What the head of the spec a query names (resolve_spec) reaches through
// parent links and the merges that joined it, newest first: its own line,
// not the other specs' seals its working tree was made from. Where a merge
// applied over HEAD holds the spec's work and no seal recorded it yet, the
// line goes on from the tip the merge took. The errors of reading the
// record of that merge (core/repo/applied_merge).
std::vector<seal::Seal> spec_log(const Repository& repo, std::string_view spec_query,
                                 std::optional<std::uint64_t> limit = std::nullopt);
// Every seal reachable through every parent (History::parents) from HEAD,
// each spec head file and each line of `merged-heads`, once, stably sorted
// by timestamp. Head files are walked
// from the id they hold, whether or not their spec still exists;
// temporary files and non-files in `heads/` are skipped; an unloadable
// merged-heads seal only ends that line's walk.
std::vector<seal::Seal> log_all(const Repository& repo, std::optional<std::uint64_t> limit = std::nullopt);
// The same through a history view the caller goes on loading seals with.
std::vector<seal::Seal> log_all(const Repository& repo, History& view);
// load_seal(resolve_seal_id(query)).
seal::Seal get_seal(const Repository& repo, std::string_view query);

}  // namespace history
}  // namespace zelk
