// A diverged spec branch: a spec whose head seal is not on the workspace
// HEAD's chain, with the seals it holds off that chain. Convergence gathers
// the specs to merge from these, and the context report and the session
// summary warn about them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json_fwd.hpp"

namespace zelk::branches {

struct DivergedBranch {
  std::string spec_id;              // the head file's name
  std::string tip_seal;             // the head seal's short id
  std::uint64_t seal_count = 0;     // seals on the spec's chain off the HEAD chain, at least 1
  std::vector<std::string> agents;  // distinct agents of those seals, ascending

  bool operator==(const DivergedBranch&) const = default;
  json::Value to_json() const;
};

}  // namespace zelk::branches
