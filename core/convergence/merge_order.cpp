/*
 * Computes a greedy merge order over the candidates. Each round scans every remaining candidate,
 * counts how many of its modified paths are already in the merged set, and keeps the one beats()
 * prefers. That pick's paths join the set before the next round, so overlaps are recounted every
 * round. The work is quadratic in the number of candidates.
 */
#include "core/convergence/merge_order.hpp"

#include <algorithm>
#include <list>
#include <unordered_set>

namespace zelk::convergence::merge_order {
namespace {

using PathSet = std::unordered_set<std::string>;

// Counts the candidate's paths that are already merged; for {a, b, c} against {b, c, d} the count
// is 2.
std::size_t overlap(const MergeCandidate& candidate, const PathSet& merged) {
  return static_cast<std::size_t>(std::count_if(candidate.modified_files.begin(), candidate.modified_files.end(),
                                                [&](const std::string& path) { return merged.contains(path); }));
}

// Whether `challenger` (with overlap `a`) beats `best` (with overlap `b`);
// equal keys keep the earlier candidate.
bool beats(const MergeCandidate& challenger, std::size_t a, const MergeCandidate& best, std::size_t b) {
  // The smaller overlap wins outright, before seals or ids are looked at.
  if (a != b) return a < b;
  if (challenger.seal_count != best.seal_count) return challenger.seal_count > best.seal_count;
  // Ties on both overlap and id return false, so the candidate met earlier in the list stays best.
  return challenger.spec_id < best.spec_id;
}

}  // namespace

std::vector<std::string> compute_merge_order(const std::vector<MergeCandidate>& candidates,
                                             const std::set<std::string>& already_merged) {
  // A list lets the pick be erased in place while the others keep their list order, which the
  // earlier-candidate tie rule relies on.
  std::list<const MergeCandidate*> remaining;
  for (const MergeCandidate& candidate : candidates) remaining.push_back(&candidate);
  PathSet merged(already_merged.begin(), already_merged.end());
  std::vector<std::string> order;
  order.reserve(candidates.size());
  while (!remaining.empty()) {
    auto best = remaining.begin();
    std::size_t best_overlap = overlap(**best, merged);
    for (auto it = std::next(best); it != remaining.end(); ++it) {
      const std::size_t o = overlap(**it, merged);
      if (beats(**it, o, **best, best_overlap)) {
        best = it;
        best_overlap = o;
      }
    }
    merged.insert((*best)->modified_files.begin(), (*best)->modified_files.end());
    order.push_back((*best)->spec_id);
    remaining.erase(best);
  }
  return order;
}

}  // namespace zelk::convergence::merge_order
