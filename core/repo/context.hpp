// The context report of an open repository: the document of core/ops/context
// for the whole project, one spec or one agent's world, read afresh from the
// working tree, the history, the specs and the heads. It writes no file
// (chain failures it finds go to the security log once each) and takes no
// lock. Its one lasting effect: the handle records the head seal it reported
// on, so that the caller's next seal can tell whether another agent sealed
// in between.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/ops/context.hpp"

namespace zelk {

class Repository;
namespace history {
class History;
}

namespace context {

// Whose world the report covers.
struct ContextScope {
  enum class Kind : std::uint8_t { All, Spec, Agent };
  Kind kind = Kind::All;
  std::string id;  // the spec id (exact, no prefix lookup) or the agent id

  static ContextScope all() { return {}; }
  static ContextScope spec(std::string id) { return {Kind::Spec, std::move(id)}; }
  static ContextScope agent(std::string id) { return {Kind::Agent, std::move(id)}; }
};

// Narrows the recent seals before the limit is applied. `workspace` is for
// the whole-project report only, which then also shows that workspace's
// task and dependencies.
struct ContextFilter {
  std::optional<std::string> agent;
  std::optional<std::string> workspace;
  std::optional<seal::TaskStatus> status;
};

// The document. The head is recorded once the working tree, the history and
// the head itself were read; a later failure leaves it recorded. At most
// `seal_limit` recent seals are shown, and as many are checked for
// file-scope violations. Fails with the errors of the scan, the history
// walks, the diff, the index, the spec named by the scope (SpecNotFound,
// PathTraversal for an id that cannot name a file) and the diverged
// branches; unreadable configuration, stale-spec scan and first spec
// listing count as empty.
ContextOutput report(const Repository& repo, const ContextScope& scope, std::uint64_t seal_limit,
                     const ContextFilter& filter);

// The verdict on the workspace head's chain, through `view`; none when there
// is nothing to judge or the chain cannot be read. A failure is recorded in
// the security log only when it is not already the last event about its
// seal.
std::optional<ChainIntegritySummary> build_chain_integrity(const Repository& repo, history::History& view);

}  // namespace context
}  // namespace zelk
