// Which specs take part in repository-level convergence, and the small
// vocabulary every kind of convergence shares: the bridge epoch and the
// names of the conflict strategies.
//
// A spec takes part when it has sealed work, is not yet in git, and its
// work is not in the git baseline: the newest import of the git history on
// HEAD's line (the bridge epoch) does not reach its head. Asked by ancestry,
// never by when the spec was made: a spec whose head HEAD's seal does not
// reach always takes part, whatever import came after its creation. These
// are the pure rules; core/repo/eligibility reads what they need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::seal {
struct Seal;
}
namespace zelk::spec {
struct Spec;
}

namespace zelk::eligibility {

// What a convergence does with a file it cannot merge. Stored as one byte;
// any value past Escalate also means escalate.
enum class ConflictStrategy : std::uint8_t { Manual = 0, MostRecent = 1, Orchestrator = 2, Escalate = 3 };

// "manual", "most-recent", "orchestrator", "escalate" (every value from 3).
std::string strategy_name(ConflictStrategy strategy);

// The strategy a caller's word names, compared exactly: "manual",
// "most-recent" and "orchestrator"; any other word (another letter case
// included) runs as escalate, never an error. "most-recent" is deprecated:
// naming it writes a notice saying so.
ConflictStrategy strategy_from_word(std::string_view word);

// The newest import of git history on the main line: its seal and the tree
// it recorded.
struct BridgeEpoch {
  std::string seal;
  std::string tree;

  bool operator==(const BridgeEpoch&) const = default;
};

// The epoch among `head_chain` (the workspace HEAD chain, newest first):
// the seal of the git-bridge agent (agent::kBridgeAgent, compared exactly)
// with the greatest timestamp; of equal timestamps the one further back in
// the chain wins. None when the chain holds no bridge seal.
std::optional<BridgeEpoch> bridge_epoch(const std::vector<const seal::Seal*>& head_chain);

// The eligibility test, first failing step deciding: the spec has a seal;
// it is complete when `require_complete`; it is uncommitted; its work is
// not in the git baseline (`in_baseline`: the newest import reaches its
// head). The step that keeps the spec out, as a reason people read ("no
// seals", "not complete", "finished into git", "its work is in the last
// git import"); none for an eligible spec.
std::optional<std::string_view> ineligible_because(const spec::Spec& spec, bool require_complete, bool in_baseline);

// Whether an eligible spec started from another tree than the bridge
// recorded: a soft finding, never a reason to leave the spec out. False
// without a bridge tree or a genesis tree.
bool genesis_differs(const spec::Spec& spec, const std::optional<std::string>& bridge_tree);

}  // namespace zelk::eligibility
