/*
 * Decides which specs are in flight, finds the paths where their latest versions differ, and
 * builds the convergence record a seal returns. find_overlaps folds every differing path into at
 * most one OverlapSet. Both attempted overloads start from attempted_over, which counts the
 * overlapping paths and gathers the union of involved specs. They then add either the report's
 * outcome or the error text.
 */
#include "core/ops/overlaps.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/store/spec.hpp"

namespace zelk::overlaps {
namespace {

// Compares object ids only. Callers pass vectors of two or more, so front() always exists.
bool all_equal(const std::vector<Version>& versions) {
  return std::all_of(versions.begin(), versions.end(),
                     [&](const Version& v) { return v.second == versions.front().second; });
}

// What every attempted record shares: the specs and paths that overlapped.
seal::SealConvergenceResult attempted_over(const std::vector<OverlapSet>& found) {
  seal::SealConvergenceResult result;
  result.attempted = true;
  std::set<std::string> specs;
  for (const OverlapSet& set : found) {
    // overlaps_detected counts paths, summed over every set.
    result.overlaps_detected += set.paths.size();
    specs.insert(set.involved_specs.begin(), set.involved_specs.end());
  }
  result.specs_involved.assign(specs.begin(), specs.end());
  return result;
}

}  // namespace

bool is_candidate(const spec::Spec& spec, const std::optional<Timestamp>& last_converged_at) {
  // A spec with no seals never counts, whatever its status.
  if (spec.sealed_by.empty()) return false;
  if (spec.status != spec::SpecStatus::Complete) return true;
  if (!spec.completed_at) return false;
  // Strictly later: a completion at the same instant as the last convergence is not in flight.
  // With no convergence yet, every completed sealed spec counts.
  return !last_converged_at || *spec.completed_at > *last_converged_at;
}

std::vector<OverlapSet> find_overlaps(const std::map<std::string, std::vector<Version>>& versions_by_path) {
  OverlapSet set;
  std::set<std::string> involved;
  // The map is ordered by path bytes already: the details come out sorted.
  for (const auto& [path, versions] : versions_by_path) {
    // For example, [(a,x),(b,x)] is skipped as equal, while [(a,x),(b,y)] overlaps and adds a and
    // b.
    if (versions.size() < 2 || all_equal(versions)) continue;
    for (const Version& v : versions) involved.insert(v.first);
    set.paths.push_back(path);
    set.details.push_back({path, versions});
  }
  // No differing path yields an empty vector, never an empty set.
  if (set.details.empty()) return {};
  set.involved_specs.assign(involved.begin(), involved.end());
  return {std::move(set)};
}

// All defaults; attempted stays false.
seal::SealConvergenceResult not_attempted() { return {}; }

seal::SealConvergenceResult attempted(const std::vector<OverlapSet>& found,
                                      const convergence::ConvergeAllReport& report) {
  seal::SealConvergenceResult result = attempted_over(found);
  result.succeeded = report.is_clean;
  // For example, 3 auto-merged files and 2 resolutions record 5.
  result.files_merged = report.total_auto_merged + report.total_resolutions;
  // A clean report leaves the message unset. An unclean one with no escalations still gets a
  // warning text.
  if (!report.is_clean) {
    result.message = report.escalations.empty() ? std::string("convergence completed with warnings")
                                                : fmt::format("{} escalations", report.escalations.size());
  }
  return result;
}

seal::SealConvergenceResult attempted(const std::vector<OverlapSet>& found, std::string_view error) {
  seal::SealConvergenceResult result = attempted_over(found);
  result.message = fmt::format("convergence failed: {}", error);
  return result;
}

}  // namespace zelk::overlaps
