/*
 * Implements the pure convergence rules: naming conflict strategies in both directions, picking
 * the bridge epoch from a HEAD chain, and giving the reason a spec is kept out. Nothing here reads
 * the store: callers pass the chain, the spec and the baseline flag already resolved.
 */
#include "core/ops/eligibility.hpp"

#include "core/base/notice.hpp"
#include "core/store/agent.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk::eligibility {

std::string strategy_name(ConflictStrategy strategy) {
  switch (strategy) {
    case ConflictStrategy::Manual:
      return "manual";
    case ConflictStrategy::MostRecent:
      return "most-recent";
    case ConflictStrategy::Orchestrator:
      return "orchestrator";
    // Covers Escalate and any stored byte past it, so every value gets a name.
    default:
      return "escalate";
  }
}

ConflictStrategy strategy_from_word(std::string_view word) {
  if (word == "manual") return ConflictStrategy::Manual;
  if (word == "orchestrator") return ConflictStrategy::Orchestrator;
  // Every word but the three exact names ends here as escalate, so only an exact "most-recent"
  // reaches the deprecation notice.
  if (word != "most-recent") return ConflictStrategy::Escalate;
  notice("zelk warning: 'most-recent' strategy is deprecated; use 'escalate' instead");
  return ConflictStrategy::MostRecent;
}

std::optional<BridgeEpoch> bridge_epoch(const std::vector<const seal::Seal*>& head_chain) {
  const seal::Seal* newest = nullptr;
  for (const seal::Seal* s : head_chain) {
    if (s->agent.id != agent::kBridgeAgent) continue;
    // `>=`: the chain runs newest first, so on a tie the seal met later
    // (further back) replaces the one met before.
    if (newest == nullptr || s->timestamp >= newest->timestamp) newest = s;
  }
  if (newest == nullptr) return std::nullopt;
  return BridgeEpoch{newest->id, newest->tree};
}

std::optional<std::string_view> ineligible_because(const spec::Spec& spec, bool require_complete, bool in_baseline) {
  // Steps run in order and the first failure wins: a spec with no seals that is also committed
  // still reports "no seals".
  if (spec.sealed_by.empty()) return "no seals";
  if (require_complete && spec.status != spec::SpecStatus::Complete) return "not complete";
  if (spec.commit_state != spec::CommitState::Uncommitted) return "finished into git";
  if (in_baseline) return "its work is in the last git import";
  return std::nullopt;
}

bool genesis_differs(const spec::Spec& spec, const std::optional<std::string>& bridge_tree) {
  // Both trees must be present, so without a bridge tree the result is false whatever the genesis
  // tree.
  return bridge_tree && spec.genesis_tree && *spec.genesis_tree != *bridge_tree;
}

}  // namespace zelk::eligibility
