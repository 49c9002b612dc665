#include "core/repo/branches.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/ids.hpp"
#include "core/base/text.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/history.hpp"
#include "core/store/spec.hpp"
#include "core/store/workspace.hpp"

namespace zelk::branches {
namespace {

using history::SealIds;

// What HEAD holds: its seal and every seal it reaches through parent links
// and the merges the spec records remember, so that a spec whose work a
// sealed merge took in stays merged when HEAD comes back to that merge.
SealIds main_line_ids(history::History& view, const std::optional<std::string>& head,
                      const std::vector<spec::Spec>& specs) {
  if (!head) return {};
  return view.reached(*head, history::MergeLinks(specs));
}

// Collection removes the records of finished specs and leaves their heads:
// such a head is history, not a branch to converge.
std::set<std::string, std::less<>> spec_ids(const std::vector<spec::Spec>& specs) {
  std::set<std::string, std::less<>> ids;
  for (const spec::Spec& record : specs) ids.insert(record.id);
  return ids;
}

// The spec's chain from `head` down to where it meets the main line. Every
// seal past that point is held by HEAD too, so the walk stops there.
DivergedBranch off_main_line(history::History& view, const std::string& spec_id, const std::string& head,
                             const SealIds& main_line) {
  std::set<std::string> agents;
  std::uint64_t count = 0;
  for (history::ParentWalk walk(view, head); walk.pending() && !main_line.contains(*walk.pending());) {
    agents.insert(walk.next().agent.id);
    ++count;
  }
  return {text::lossy_utf8(spec_id), ids::short_id(head), count, {agents.begin(), agents.end()}};
}

}  // namespace

std::vector<DivergedBranch> diverged_branches(const Repository& repo) {
  history::History view = repo.history();
  return diverged_branches(repo, view);
}

std::vector<DivergedBranch> diverged_branches(const Repository& repo, history::History& view) {
  const std::vector<spec::Spec> specs = specs::list_specs(repo);
  const SealIds main_line = main_line_ids(view, repo.read_head(), specs);
  const std::set<std::string, std::less<>> recorded = spec_ids(specs);
  std::vector<DivergedBranch> out;
  for (const std::string& name : workspace::spec_head_names(repo.workspace_dir())) {
    const std::optional<std::string> head = specs::read_spec_head(repo, name);
    if (!head || main_line.contains(*head) || !recorded.contains(name)) continue;
    out.push_back(off_main_line(view, name, *head, main_line));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DivergedBranch& a, const DivergedBranch& b) { return a.spec_id < b.spec_id; });
  return out;
}

}  // namespace zelk::branches
