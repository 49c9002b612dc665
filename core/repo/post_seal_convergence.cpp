#include "core/repo/post_seal_convergence.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/base/error.hpp"
#include "core/ops/eligibility.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/converge.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/eligibility.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/convergence_state.hpp"
#include "core/store/history.hpp"

namespace zelk::post_seal_convergence {

std::vector<overlaps::OverlapSet> detect_same_directory_overlaps(const Repository& repo) {
  const std::vector<spec::Spec> specs = specs::list_specs(repo);
  const std::optional<Timestamp> last = convergence_state::load_last_converged_at(repo.repo_dir());
  std::vector<const spec::Spec*> candidates;
  for (const spec::Spec& record : specs) {
    if (overlaps::is_candidate(record, last)) candidates.push_back(&record);
  }
  if (candidates.size() < 2) return {};

  history::History history = repo.history();
  std::map<std::string, std::vector<overlaps::Version>> versions_by_path;
  for (const spec::Spec* candidate : candidates) {
    const std::set<std::string> changed = converge::spec_modified_files(history, candidate->sealed_by);
    const index::Entries& tree = history.seal_tree(candidate->sealed_by.back());
    for (const std::string& path : changed) {
      // A path the spec deleted by its latest seal is no version of it.
      if (const auto entry = tree.find(path); entry != tree.end()) {
        versions_by_path[path].emplace_back(candidate->id, entry->second.hash);
      }
    }
  }
  return overlaps::find_overlaps(versions_by_path);
}

seal::SealConvergenceResult try_post_seal_convergence(const Repository& repo) {
  std::vector<overlaps::OverlapSet> found;
  try {
    found = detect_same_directory_overlaps(repo);
  } catch (const ZelkError&) {
    return overlaps::not_attempted();
  }
  if (found.empty()) return overlaps::not_attempted();
  try {
    // Specs that sealed in turn in one working tree descend from each
    // other: where no spec's line parted from HEAD's, nothing is left to
    // merge, and no run need read the history to find that.
    history::History view = repo.history();
    if (!branches::any_diverged(repo, view)) {
      convergence::ConvergeAllReport nothing;
      nothing.is_clean = true;
      return overlaps::attempted(found, nothing);
    }
    return overlaps::attempted(found, converge::converge_all(repo, eligibility::ConflictStrategy::Escalate, true));
  } catch (const ZelkError& err) {
    return overlaps::attempted(found, err.display());
  }
}

std::vector<spec::Spec> convergence_eligible_specs(const Repository& repo) {
  return eligibility::eligible_specs(repo, false);
}

}  // namespace zelk::post_seal_convergence
