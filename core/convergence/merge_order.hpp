// The order in which many specs are merged into one base. Each step takes
// the spec whose changed paths meet the fewest paths merged so far, so that
// specs touching the same files meet as late, and as rarely, as possible.
// The engine never sees the store: callers describe each spec as a
// MergeCandidate. Pure and total.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zelk::convergence::merge_order {

// One spec waiting to be merged: its id, the paths its seals changed and how
// many seals it has.
struct MergeCandidate {
  std::string spec_id;
  std::set<std::string> modified_files;
  std::uint64_t seal_count = 0;
};

// The spec ids of `candidates`, one per candidate, in merge order. Greedy:
// each step picks the remaining candidate with the fewest paths already in
// the merged set (which starts as `already_merged` and grows by each pick's
// paths); ties go to more seals, then to the bytewise smaller spec id, then
// to the earlier candidate.
std::vector<std::string> compute_merge_order(const std::vector<MergeCandidate>& candidates,
                                             const std::set<std::string>& already_merged);

}  // namespace zelk::convergence::merge_order
