#include "core/repo/eligibility.hpp"

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/repo/merge_bases.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/agent.hpp"
#include "core/store/convergence_state.hpp"
#include "core/store/history.hpp"
#include "core/store/seal.hpp"
#include "core/store/security.hpp"
#include "core/store/spec.hpp"

namespace zelk::eligibility {
namespace {

// An agent with no readable registration is trusted least, never more.
TrustLevel registered_trust(const Repository& repo, std::string_view agent_id) {
  try {
    return repo.load_agent(agent_id).trust_level;
  } catch (const ZelkError&) {
    return TrustLevel::Untrusted;
  }
}

}  // namespace

Baseline baseline_of(const Repository& repo, history::History& view) {
  std::optional<std::string> head;
  try {
    head = repo.read_head();
  } catch (const ZelkError&) {
    return {};  // as below
  }
  return baseline_from(view, head);
}

Baseline baseline_from(history::History& view, const std::optional<std::string>& head) {
  try {
    // Read ahead as a log of the chain reads it. The seals stay in the
    // view for the run's other walks: only pointers to them are taken.
    if (head) view.preload_seals();
    std::vector<const seal::Seal*> chain;
    for (history::ParentWalk walk(view, head); walk.pending();) chain.push_back(&walk.next());
    Baseline out{bridge_epoch(chain), {}};
    if (out.bridge) out.held = view.reached(out.bridge->seal);
    return out;
  } catch (const ZelkError&) {
    // No baseline keeps no spec out; a convergence reads the chain again
    // for its base and fails there on a damaged seal.
    return {};
  }
}

std::optional<std::string_view> ineligible_because(history::History& view, const spec::Spec& spec,
                                                   const Baseline& baseline, bool require_complete) {
  bool in_baseline = false;
  if (!baseline.held.empty() && !spec.sealed_by.empty()) {
    try {
      in_baseline = baseline.held.contains(merge_bases::spec_tip(view, spec));
    } catch (const ZelkError&) {
      // As the header says: the merge reads the head again.
    }
  }
  return eligibility::ineligible_because(spec, require_complete, in_baseline);
}

bool spec_eligible(const Repository& repo, history::History& view, const spec::Spec& spec, const Baseline& baseline,
                   bool require_complete) {
  if (ineligible_because(view, spec, baseline, require_complete)) return false;
  const std::optional<std::string> bridge_tree = baseline.bridge ? std::optional(baseline.bridge->tree) : std::nullopt;
  if (genesis_differs(spec, bridge_tree)) {
    security::record_convergence_event(
        repo.repo_dir(), "genesis_tree_mismatch", security::Severity::Info,
        fmt::format("spec '{}' genesis tree differs from bridge tree (soft check, allowed)", spec.id));
  }
  return true;
}

std::vector<spec::Spec> eligible_specs(const Repository& repo, bool require_complete) {
  history::History view = repo.history();
  return eligible_specs(repo, require_complete, view);
}

std::vector<spec::Spec> eligible_specs(const Repository& repo, bool require_complete, history::History& view) {
  const Baseline baseline = baseline_of(repo, view);
  std::vector<spec::Spec> eligible;
  for (const spec::Spec& record : view.specs()) {
    if (spec_eligible(repo, view, record, baseline, require_complete)) eligible.push_back(record);
  }
  return eligible;
}

std::optional<std::string> spec_latest_agent(history::History& view, std::string_view spec_id) {
  try {
    const spec::Spec* record = view.find_spec(spec_id);
    if (record == nullptr || record->sealed_by.empty()) return std::nullopt;
    return view.seal(record->sealed_by.back()).agent.id;
  } catch (const ZelkError&) {
    // No agent, as specified for every kind of convergence; the merge of
    // that spec reads the same seal for its tree and fails there when the
    // seal is damaged, so no merge runs on the missing trust.
    return std::nullopt;
  }
}

std::optional<TrustPair> merge_trust(const Repository& repo, history::History& view, std::string_view left_spec,
                                     std::string_view right_spec) {
  const std::optional<std::string> left_agent = spec_latest_agent(view, left_spec);
  if (!left_agent) return std::nullopt;
  const std::optional<std::string> right_agent = spec_latest_agent(view, right_spec);
  if (!right_agent) return std::nullopt;
  return TrustPair{registered_trust(repo, *left_agent), registered_trust(repo, *right_agent)};
}

void save_last_converged_at(const Repository& repo) {
  try {
    convergence_state::save(repo.repo_dir(), Timestamp::now());
  } catch (const ZelkError&) {
    // The convergence is applied already: failing now would report it as
    // not applied. Without the file readers take the time as none.
  }
}

}  // namespace zelk::eligibility
