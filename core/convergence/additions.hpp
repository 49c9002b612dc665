// What a side added to the base, for the rules that keep the base and write
// both sides' additions after it: the additive composition of the region
// resolver (lines) and of the patterns (units), and the end-of-file append
// of both (the resolver's additions after the base's last line, the
// append pattern's units). Each stage keeps its own way of telling a kept
// item from an added one and of composing the result. Pure; nothing fails.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace zelk::convergence::additions {

// The items of `side` that `kept` (called once per item, in order) does not
// claim as base items, in order; none when one of them stands above a
// claimed item: written after the base, that addition would leave the lines
// it was written beside (a decorator would decorate whatever follows them).
template <class Item, class Kept>
std::optional<std::vector<Item>> below_kept(const std::vector<Item>& side, Kept&& kept) {
  std::vector<Item> added;
  for (const Item& item : side) {
    if (!kept(item)) {
      added.push_back(item);
    } else if (!added.empty()) {
      return std::nullopt;
    }
  }
  return added;
}

// What `side` appends to `base`: its items after a beginning that matches
// `base` item by item (`same(base item, side item)`); none when it does not
// begin so.
template <class Item, class BaseItem, class Same>
std::optional<std::span<const Item>> appended(const std::vector<Item>& side, const std::vector<BaseItem>& base,
                                              Same&& same) {
  if (side.size() < base.size() || !std::equal(base.begin(), base.end(), side.begin(), same)) return std::nullopt;
  return std::span<const Item>(side).subspan(base.size());
}

}  // namespace zelk::convergence::additions
