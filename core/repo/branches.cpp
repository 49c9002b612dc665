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
#include "core/store/workspace.hpp"

namespace zelk::branches {
namespace {

using SealIds = std::unordered_set<std::string>;

SealIds main_line_ids(history::History& view, std::optional<std::string> head) {
  SealIds ids;
  for (history::ParentWalk walk(view, std::move(head)); walk.pending();) {
    std::string id = *walk.pending();
    walk.next();
    ids.insert(std::move(id));
  }
  return ids;
}

// Collection removes the records of finished specs and leaves their heads:
// such a head is history, not a branch to converge.
bool spec_exists(const Repository& repo, const std::string& spec_id) {
  try {
    specs::load_spec(repo, spec_id);
    return true;
  } catch (const ZelkError& err) {
    if (err.kind() == ErrorKind::SpecNotFound) return false;
    throw;
  }
}

// The spec's chain from `head` down to where it meets the main line. Every
// seal past that point is on the main line too, so the walk stops there.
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
  const SealIds main_line = main_line_ids(view, repo.read_head());
  std::vector<DivergedBranch> out;
  for (const std::string& name : workspace::spec_head_names(repo.workspace_dir())) {
    const std::optional<std::string> head = specs::read_spec_head(repo, name);
    if (!head || main_line.contains(*head) || !spec_exists(repo, name)) continue;
    out.push_back(off_main_line(view, name, *head, main_line));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DivergedBranch& a, const DivergedBranch& b) { return a.spec_id < b.spec_id; });
  return out;
}

}  // namespace zelk::branches
