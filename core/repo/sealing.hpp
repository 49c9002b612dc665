// The sealing family of the repository's operations: the working tree's
// changes recorded as a new seal under the write lock (objects, tree, its
// sealing record, seal file, HEAD, index, then the spec head, record and
// links, and the record's removal), and what a spec seal is measured
// against.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ops/sealing.hpp"
#include "core/store/index.hpp"
#include "core/store/seal.hpp"

namespace zelk {

class Repository;

namespace sealing {

// Records every working-tree change as a new seal. The seal comes back
// with its warnings (and, for a spec seal in a project that converges on
// seal, `convergence`). A seal a killed run left unfinished in the
// workspace is finished first (core/repo/sealing_record); where nothing
// more is to seal then, also with allow_empty, that seal is returned.
seal::Seal seal(const Repository& repo, const SealRequest& request);
// Seals only the changes at or below `paths` (a path holding a NUL is
// refused: fsutil::check_no_nul); the rest stay unsealed. A killed seal is
// finished first and returned as seal() returns it.
seal::Seal seal_paths(const Repository& repo, const SealRequest& request, const std::vector<std::string>& paths);
// Seals like seal() and reports the seals between `expected_head` (an id
// or prefix) and the head the new seal was built on.
CheckedSeal seal_with_check(const Repository& repo, const SealRequest& request,
                            const std::optional<std::string>& expected_head);

// Sealing on a caller's behalf, as the Python seal methods run it: the
// seal comes back as a SealResult with the file-scope warning recomputed
// from its changes and the hints.
//
// Without a spec, an agent other than agent::kHumanAgent seals for the one
// pending or in-progress spec it claimed (none or several: no spec; a spec
// list that cannot be read fails the seal). With
// `paths`, seal_paths, and the recorded context head is forgotten
// unchecked; otherwise a recorded context head is checked
// (seal_with_check) and then forgotten. A failed seal keeps it.
SealResult seal_session(const Repository& repo, SealRequest request,
                        const std::optional<std::vector<std::string>>& paths);
// seal_with_check against `expected_head` as given, as a SealResult; the
// context head is neither read nor cleared.
SealResult seal_checked(const Repository& repo, const SealRequest& request,
                        const std::optional<std::string>& expected_head);
// The result of a seal made: its conflict warning as given, the spec's
// file-scope warning for its changes, and the hints. Fails only as
// check_file_scope fails.
SealResult seal_result(const Repository& repo, seal::Seal sealed, std::optional<SealConflictWarning> conflict);

// The paths outside the spec's declared file scope; none for a spec
// without a record. A damaged record fails it (specs::find_spec).
std::optional<FileScopeWarning> check_file_scope(const Repository& repo, std::string_view spec_id,
                                                 const std::vector<std::string>& paths);
// What a spec seal is measured against: the tree of the agent's previous
// seal for the spec or of a newer seal that took up a merge of the spec,
// else the spec's genesis tree, else (no record, or none in it) nothing. A
// damaged spec record fails it.
index::Entries load_spec_baseline(const Repository& repo, std::string_view spec_id, std::string_view agent_id);
// The newest seal on the spec's chain made by the agent for the spec.
std::optional<seal::Seal> find_last_seal_for_spec_and_agent(const Repository& repo, std::string_view spec_id,
                                                            std::string_view agent_id);
// Path to new content as recorded by each other spec's newest seal, where
// that seal was made for the spec (a merge seal as its head claims nothing).
Claims collect_other_spec_file_hashes(const Repository& repo, std::string_view spec_id);

}  // namespace sealing
}  // namespace zelk
