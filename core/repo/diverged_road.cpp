#include "core/repo/diverged_road.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/ids.hpp"
#include "core/repo/eligibility.hpp"
#include "core/repo/merge_bases.hpp"
#include "core/repo/repo.hpp"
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

// The seals of the line `local_head` stands on that neither `held` (the
// restored seal's) nor the spec lines converge_all brings back then
// (`lines`) hold, each described, to make again.
std::vector<std::string> remade_after(History& local, const std::vector<std::string>& lines, const SealIds& held,
                                      const std::string& local_head, const eligibility::Baseline& baseline) {
  const std::vector<std::string> brought = reached_beyond(local, lines, held);
  const SealIds come_back(brought.begin(), brought.end());
  std::vector<std::string> remade;
  for (const std::string& id : reached_beyond(local, {local_head}, held)) {
    if (!come_back.contains(id)) remade.push_back(described(local, local.seal(id), baseline));
  }
  return remade;
}

// A path's version in `tree` (none: absent).
std::optional<std::string> version(const index::Entries& tree, const std::string& path) {
  return index::hash_in(tree, path);
}

// What the line of `local_head` changed since it parted from the line of
// `target`, read from the trees: the nearest seal both hold (none where
// they share no seal: the empty tree stands for it), and the paths whose
// content differs between its tree and `local_head`'s where `target`'s
// differs from `local_head`'s too (a path both lines changed alike needs
// nothing), those `target`'s line changed as well apart.
struct NetChange {
  std::optional<std::string> base;
  std::vector<std::string> own;   // ascending: only this line changed them, to write as it holds them
  std::vector<std::string> both;  // ascending: both lines changed them, to merge by hand
  bool empty() const { return own.empty() && both.empty(); }
};

// The NetChange of `local_head` against `target`, which reaches `held`.
NetChange net_change_from(History& local, const SealIds& held, const std::string& local_head,
                          const std::string& target) {
  static const index::Entries kEmpty;
  NetChange out;
  const std::vector<std::string> bases = local.nearest_common_ancestors(held, local_head);
  if (!bases.empty()) out.base = bases.front();
  const index::Entries& base = out.base ? local.seal_tree(*out.base) : kEmpty;
  const index::Entries& mine = local.seal_tree(local_head);
  const index::Entries& theirs = local.seal_tree(target);
  index::for_each_change(base, mine,
                         [&](const std::string& path, const index::IndexEntry*, const index::IndexEntry*) {
                           const std::optional<std::string> other = version(theirs, path);
                           if (other == version(mine, path)) return;
                           (other == version(base, path) ? out.own : out.both).push_back(path);
                         });
  return out;
}

// The step of a road that writes the paths of `change` (not empty) as
// seal `local_head` holds them, naming the paths both lines changed apart,
// to merge by hand and never write over.
std::string writing(const NetChange& change, const std::string& local_head) {
  const std::string holder = ids::short_id(local_head);
  const std::string shown =
      change.base ? fmt::format(" (diff_seals('{}', '{}') shows them)", ids::short_id(*change.base), holder) : "";
  std::vector<std::string> parts;
  if (!change.own.empty()) {
    parts.push_back(fmt::format("write each path the line of seal {} changed as that seal holds it, deleting it where "
                                "it lacks it{}: {}",
                                holder, shown, shown_paths(change.own)));
  }
  if (!change.both.empty()) {
    parts.push_back(fmt::format("merge by hand what seal {} holds at each path both lines changed, never writing it "
                                "over{}: {}",
                                holder, change.own.empty() ? shown : "", shown_paths(change.both)));
  }
  return fmt::format("{}", fmt::join(parts, "; "));
}

// What a road that restores `target` leaves to do: the spec lines
// converge_all brings back then, and what the line `local_head` stands on
// changed since it parted from the target's.
struct Remaining {
  std::vector<std::string> lines;
  NetChange change;
};

Remaining after_restoring(History& local, const SpecHeads& heads, const std::string& local_head,
                          const std::string& target) {
  const SealIds held = local.reached(target);
  return {lines_brought_back(local, heads, held, eligibility::baseline_from(local, target)),
          net_change_from(local, held, local_head, target)};
}

}  // namespace

std::vector<std::string> unsealed_changes(const Repository& repo) {
  std::vector<std::string> paths;
  for (const state::FileState& change : repo.state().changes) paths.push_back(change.path);
  return paths;
}

std::string carrying(std::string_view road, std::string_view then) {
  return fmt::format(
      "set each aside and put it back as HEAD's seal holds it (deleting it where that seal lacks it); then {}; then "
      "make each edit again on the result (merging it where the file changed meanwhile){}",
      road, then);
}

std::string carrying_unsealed(const std::vector<std::string>& unsealed, std::string_view road,
                              std::string_view then) {
  return fmt::format("unsealed changes {}: {}", shown_paths(unsealed), carrying(road, then));
}

std::vector<std::string> left_behind(History& local, const SpecHeads& heads, const std::string& local_head,
                                     const std::string& target) {
  const SealIds held = local.reached(target);
  const eligibility::Baseline baseline = eligibility::baseline_from(local, target);
  return remade_after(local, lines_brought_back(local, heads, held, baseline), held, local_head, baseline);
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

  std::vector<std::string> steps{fmt::format("restore {}", target.named)};
  if (!left.lines.empty()) steps.emplace_back("then converge_all(apply=True)");
  if (!left.change.empty()) steps.push_back("then " + writing(left.change, local_head));
  // Nothing to write: the restored head holds all the local work its
  // specs still stand for.
  steps.emplace_back(!left.change.empty() ? "then seal() and push()"
                     : !left.lines.empty() ? "seal() and push()"
                                           : "then pull()");
  const std::string road = fmt::format("{}", fmt::join(steps, ", "));
  // Unsealed changes come first: the restore would overwrite them.
  return ZelkError(ErrorKind::HistoriesDiverged, unsealed.empty() ? road : carrying_unsealed(unsealed, road));
}

}  // namespace zelk::diverged_road
