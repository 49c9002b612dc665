/*
 * Decides which eligible specs join a seal-tree convergence once a spec is marked done, and
 * records how that convergence ended. converge_after_done reads the eligible specs. participants
 * keeps those whose sealed changes touch a path the finished spec's seals touched.
 * converge_from_seal_trees merges them, and record_outcome or record_error turns the result into a
 * security event. Only ZelkError is caught: a read failure before convergence ends silently, while
 * a convergence failure leaves an event.
 */
#include "core/repo/completion_convergence.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/repo/converge.hpp"
#include "core/repo/eligibility.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/seal_tree_convergence.hpp"
#include "core/store/history.hpp"
#include "core/store/security.hpp"
#include "core/store/spec.hpp"

namespace zelk::completion_convergence {
namespace {

// False when either set is empty.
bool share_a_path(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& path) { return b.contains(path); });
}

// `done` and every other candidate that changed a path `done` changed, in
// id order; only `done` when none did. Fails with the first changed-path
// read that fails.
std::vector<std::string> participants(const Repository& repo, const spec::Spec& done,
                                      const std::vector<spec::Spec>& candidates) {
  // One history view serves every changed-path read below.
  history::History history = repo.history();
  const std::set<std::string> mine = converge::spec_modified_files(history, done.sealed_by);
  std::vector<std::string> ids{done.id};
  for (const spec::Spec& other : candidates) {
    // Skipped because `done` is already first in `ids`.
    if (other.id == done.id) continue;
    if (share_a_path(mine, converge::spec_modified_files(history, other.sealed_by))) ids.push_back(other.id);
  }
  return ids;
}

void record_outcome(const Repository& repo, const std::string& spec_id,
                    const seal_tree::SealTreeConvergenceReport& report) {
  security::record_convergence_event(
      repo.repo_dir(), "completion_convergence",
      report.is_clean ? security::Severity::Info : security::Severity::Warning,
      fmt::format("Spec '{}' completed, convergence fired: {} files merged, {} escalations, clean={}", spec_id,
                  report.merged_files.size(), report.escalations.size(), report.is_clean));
}

void record_error(const Repository& repo, const std::string& spec_id, const ZelkError& err) {
  security::record_convergence_event(repo.repo_dir(), "completion_convergence_error", security::Severity::Warning,
                                     fmt::format("Convergence failed after spec '{}' completed: {}", spec_id,
                                                 err.display()));
}

}  // namespace

void converge_after_done(const Repository& repo, const spec::Spec& done) {
  std::vector<std::string> ids;
  try {
    const std::vector<spec::Spec> candidates = eligibility::eligible_specs(repo, true);
    const auto self = std::find_if(candidates.begin(), candidates.end(),
                                   [&](const spec::Spec& candidate) { return candidate.id == done.id; });
    // With fewer than two candidates, or `done` not eligible, there is nothing to converge with.
    if (candidates.size() < 2 || self == candidates.end()) return;
    // Passes the eligible copy, so its `sealed_by` is the one eligibility loaded.
    ids = participants(repo, *self, candidates);
  } catch (const ZelkError&) {
    return;
  }
  // If `done` changed a.cpp and the only other spec changed b.cpp, ids is {done} and nothing runs.
  if (ids.size() < 2) return;
  try {
    // A separate try, so a convergence failure is recorded as an event rather than dropped.
    record_outcome(repo, done.id, seal_tree::converge_from_seal_trees(repo, ids));
  } catch (const ZelkError& err) {
    record_error(repo, done.id, err);
  }
}

}  // namespace zelk::completion_convergence
