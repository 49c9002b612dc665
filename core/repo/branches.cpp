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
#include "core/store/layout.hpp"
#include "core/store/spec.hpp"
#include "core/store/workspace.hpp"

namespace zelk::branches {
namespace {

using history::SealIds;

// What HEAD holds: its seal and every seal it reaches through parent links
// and the merges the spec records remember, so that a spec whose work a
// sealed merge took in stays merged when HEAD comes back to that merge.
SealIds main_line_ids(history::History& view, const std::optional<std::string>& head) {
  if (!head) return {};
  return view.reached(*head);
}

// What the spec's head reaches that the main line does not: the walk from
// `head` stops at every seal HEAD holds, below which HEAD holds all.
DivergedBranch off_main_line(history::History& view, const std::string& spec_id, const std::string& head,
                             const SealIds& main_line) {
  std::set<std::string> agents;
  std::uint64_t count = 0;
  view.walk({{head}}, [&](const history::Entered& entered) {
    if (main_line.contains(entered.id)) return history::Next::Here;
    agents.insert(view.seal(entered.id).agent.id);
    ++count;
    return history::Next::Past;
  });
  return {text::lossy_utf8(spec_id), ids::short_id(head), count, {agents.begin(), agents.end()}};
}

}  // namespace

std::vector<DivergedBranch> diverged_branches(const Repository& repo) {
  // The main line is most of the history, and most of its seals were read
  // before: the seal header cache passes them without reading them again.
  history::History view = repo.history();
  view.remember_headers(repo.repo_dir() / layout::kSealHeaderCacheFile);
  std::vector<DivergedBranch> out = diverged_branches(repo, view);
  view.save_headers();
  return out;
}

bool any_diverged(const Repository& repo, history::History& view) {
  const std::optional<std::string> main_head = repo.read_head();
  for (const auto& [name, head] : view.spec_heads()) {
    if (!head || view.find_spec(name) == nullptr) continue;
    if (!main_head || !view.reaches({*main_head}, *head)) return true;
  }
  return false;
}

std::vector<DivergedBranch> diverged_branches(const Repository& repo, history::History& view) {
  const std::optional<std::string> main_head = repo.read_head();
  const SealIds main_line = main_line_ids(view, main_head);
  std::vector<DivergedBranch> out;
  for (const auto& [name, head] : view.spec_heads()) {
    if (!head || main_line.contains(*head) || view.find_spec(name) == nullptr) continue;
    out.push_back(off_main_line(view, name, *head, main_line));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DivergedBranch& a, const DivergedBranch& b) { return a.spec_id < b.spec_id; });
  return out;
}

}  // namespace zelk::branches
