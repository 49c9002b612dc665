#include "core/convergence/containment.hpp"

#include <algorithm>
#include <unordered_set>

namespace zelk::convergence::containment {
namespace {

using std::string_view;

// Hashed: the resolver's whole-file region can hold every line of a large
// file.
bool holds(const std::vector<string_view>& big, const std::vector<string_view>& small) {
  if (big.size() <= small.size()) return false;
  const std::unordered_set<string_view> texts(big.begin(), big.end());
  return std::all_of(small.begin(), small.end(), [&](string_view text) { return texts.contains(text); });
}

}  // namespace

std::optional<Side> containing_side(const std::vector<string_view>& left, const std::vector<string_view>& right) {
  if (holds(left, right)) return Side::Left;
  if (holds(right, left)) return Side::Right;
  return std::nullopt;
}

}  // namespace zelk::convergence::containment
