#include "core/repo/diverged_road.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "core/base/ids.hpp"
#include "core/repo/eligibility.hpp"
#include "core/repo/merge_bases.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk::diverged_road {
namespace {

using history::History;
using history::SealIds;

// A seal's paths are listed up to this many in the refusal.
constexpr std::size_t kPathsShown = 10;

// What the road restores, and how the refusal names it.
struct Target {
  std::string seal;
  std::string named;
};

Target restore_target(History& local, const SpecHeads& heads, const std::string& remote_head) {
  for (const auto& [spec_id, head] : heads) {
    if (head && *head != remote_head && local.reaches({*head}, remote_head)) {
      return {*head, fmt::format("the head of spec '{}', {}, which holds the remote's head {}", spec_id, *head,
                                 remote_head)};
    }
  }
  return {remote_head, fmt::format("the remote's head {}", remote_head)};
}

// The seals the lines from `starts` reach that `held` does not, in the
// order the walk entered them (newest first).
std::vector<std::string> reached_beyond(History& local, const std::vector<std::string>& starts, const SealIds& held) {
  std::vector<history::WalkStart> from;
  for (const std::string& start : starts) from.push_back({start});
  std::vector<std::string> out;
  local.walk(from, [&](const history::Entered& entered) {
    if (held.contains(entered.id)) return history::Next::Here;
    out.push_back(entered.id);
    return history::Next::Past;
  });
  return out;
}

// Whether converge_all runs at all: it refuses to where no spec is eligible.
bool any_eligible(History& local, const eligibility::Baseline& baseline) {
  const std::vector<spec::Spec>& records = local.specs();
  return std::any_of(records.begin(), records.end(), [&](const spec::Spec& record) {
    return !eligibility::ineligible_because(local, record, baseline, false);
  });
}

// The heads of the spec lines converge_all brings back once the target is
// restored, as it chooses them: every head of a spec with a record that the
// target does not hold, where any spec is eligible then (else it refuses
// to run and brings none).
std::vector<std::string> lines_brought_back(History& local, const SpecHeads& heads, const SealIds& held,
                                            const eligibility::Baseline& baseline) {
  if (!any_eligible(local, baseline)) return {};
  std::vector<std::string> out;
  for (const auto& [spec_id, head] : heads) {
    if (head && !held.contains(*head) && local.find_spec(spec_id) != nullptr) out.push_back(*head);
  }
  return out;
}

// Up to kPathsShown of `paths`, and how many more there are.
std::string shown_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> shown(paths.begin(), paths.begin() + std::min(paths.size(), kPathsShown));
  if (paths.size() > shown.size()) shown.push_back(fmt::format("and {} more", paths.size() - shown.size()));
  return fmt::format("{}", fmt::join(shown, ", "));
}

// A seal to make again: its short id, what keeps its spec out of
// convergence, and the paths it changed.
std::string described(History& local, const seal::Seal& sealed, const eligibility::Baseline& baseline) {
  std::string out = fmt::format("seal {}", ids::short_id(sealed.id));
  if (sealed.spec_id) {
    const spec::Spec* record = local.find_spec(*sealed.spec_id);
    const std::optional<std::string_view> reason = record ? eligibility::ineligible_because(local, *record, baseline, false)
                                                          : std::optional<std::string_view>("no record");
    out += fmt::format(" of spec '{}', which convergence leaves out ({})", *sealed.spec_id, reason.value_or("none"));
  }
  const merge_bases::Paths paths = merge_bases::own_paths(local, sealed.id);
  return paths.empty() ? out : fmt::format("{} ({})", out, shown_paths({paths.begin(), paths.end()}));
}

// What a road that restores `target` leaves to do: the spec lines
// converge_all brings back then, and the seals of the line `local_head`
// stands on that no such line holds, each described, to make again.
struct Remaining {
  std::vector<std::string> lines;
  std::vector<std::string> remade;
};

Remaining after_restoring(History& local, const SpecHeads& heads, const std::string& local_head,
                          const std::string& target) {
  const SealIds held = local.reached(target);
  const eligibility::Baseline baseline = eligibility::baseline_from(local, target);
  Remaining out;
  out.lines = lines_brought_back(local, heads, held, baseline);
  const std::vector<std::string> brought = reached_beyond(local, out.lines, held);
  const SealIds come_back(brought.begin(), brought.end());
  for (const std::string& id : reached_beyond(local, {local_head}, held)) {
    if (!come_back.contains(id)) out.remade.push_back(described(local, local.seal(id), baseline));
  }
  return out;
}

}  // namespace

std::vector<std::string> unsealed_changes(const Repository& repo, History& local, const std::string& local_head) {
  const index::Index index = repo.load_index();
  std::set<std::string> paths;
  for (const state::FileState& change : seal_writer::working_state(repo, index).changes) paths.insert(change.path);
  const index::Entries* sealed = nullptr;
  try {
    sealed = &local.seal_tree(local_head);
  } catch (const ZelkError& err) {
    // A HEAD seal this store lacks holds nothing to tell the index from.
    if (err.kind() != ErrorKind::ObjectNotFound) throw;
  }
  if (sealed) {
    for (const auto& [path, entry] : index.entries) {
      if (index::hash_in(*sealed, path) != entry.hash) paths.insert(path);
    }
    for (const auto& [path, entry] : *sealed) {
      if (!index.entries.contains(path)) paths.insert(path);
    }
  }
  return {paths.begin(), paths.end()};
}

std::vector<std::string> left_behind(History& local, const SpecHeads& heads, const std::string& local_head,
                                     const std::string& target) {
  return after_restoring(local, heads, local_head, target).remade;
}

std::optional<std::string> left_out_of_convergence(History& local, std::string_view spec_id,
                                                   const std::string& head) {
  if (local.find_spec(spec_id) == nullptr) return "it has no record";
  if (!any_eligible(local, eligibility::baseline_from(local, head))) return "no spec is eligible for convergence";
  return std::nullopt;
}

std::string remaking(const std::vector<std::string>& remade) {
  return fmt::format("make the changes of {} again (diff_seal shows each seal's)", fmt::join(remade, "; "));
}

ZelkError refusal(History& local, const SpecHeads& heads, const std::string& local_head,
                  const std::string& remote_head, const std::vector<std::string>& unsealed) {
  const Target target = restore_target(local, heads, remote_head);
  const Remaining left = after_restoring(local, heads, local_head, target.seal);

  // Unsealed changes come first: the restore would overwrite them.
  const std::string first =
      unsealed.empty() ? ""
                       : fmt::format("unsealed changes {}: seal them, or move them away, first; then ",
                                     shown_paths(unsealed));
  std::vector<std::string> steps{fmt::format("{}restore {}", first, target.named)};
  if (!left.lines.empty()) steps.emplace_back("then converge_all(apply=True)");
  if (!left.remade.empty()) steps.push_back(remaking(left.remade));
  // Nothing to bring back: the restored head holds all the local work its
  // specs still stand for.
  steps.emplace_back(!left.remade.empty() ? "then seal() and push()"
                     : !left.lines.empty() ? "seal() and push()"
                                           : "then pull()");
  return ZelkError(ErrorKind::HistoriesDiverged, fmt::format("{}", fmt::join(steps, ", ")));
}

}  // namespace zelk::diverged_road
