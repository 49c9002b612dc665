// The rules the region resolver and the patterns share: one side holding
// the other, a side's additions below what it kept, and what a side appends
// to the base.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/additions.hpp"
#include "core/convergence/containment.hpp"

namespace zelk {
namespace {

using convergence::containment::Side;
using Texts = std::vector<std::string_view>;

// Order is ignored and an extra copy of a text counts as more. A side is returned only when it
// holds the other and has more. Identical contents, two empty sides, or sides that each have a
// text of their own give nullopt.
TEST(Containment, ContainingSide) {
  struct Case {
    const char* label;
    Texts left, right;
    std::optional<Side> side;
  };
  const Case cases[] = {
      {"left holds the right and more", {"a", "b"}, {"b"}, Side::Left},
      {"right holds the left and more", {"a"}, {"a", "c"}, Side::Right},
      {"an empty side is held", {}, {"x"}, Side::Right},
      {"both empty", {}, {}, std::nullopt},
      {"the same texts", {"a", "b"}, {"b", "a"}, std::nullopt},
      {"each has its own", {"a", "b"}, {"a", "c"}, std::nullopt},
      {"more only by a repeat", {"a", "a"}, {"a"}, Side::Left},
      {"texts compare byte for byte", {" a", "b"}, {"a"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(convergence::containment::containing_side(c.left, c.right), c.side) << c.label;
}

// The lines after the last kept line are returned. If nothing is kept, the whole side is returned.
// An added line above a kept one gives nullopt.
TEST(Additions, BelowKept) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* label;
    Lines side;
    std::optional<Lines> added;
  };
  const auto kept = [](const std::string& line) { return line.starts_with("base"); };
  const Case cases[] = {
      {"added below", {"base 1", "base 2", "x", "y"}, Lines{"x", "y"}},
      {"nothing added", {"base 1"}, Lines{}},
      {"nothing kept", {"x"}, Lines{"x"}},
      {"added above a kept line", {"base 1", "x", "base 2"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(convergence::additions::below_kept(c.side, kept), c.added) << c.label;
}

TEST(Additions, Appended) {
  struct Case {
    const char* label;
    Texts side;
    std::optional<Texts> tail;
  };
  const Texts base{"a", "b"};
  const Case cases[] = {
      {"appended", {"a", "b", "c"}, Texts{"c"}},
      {"the base alone", {"a", "b"}, Texts{}},
      {"shorter than the base", {"a"}, std::nullopt},
      {"changed the base", {"a", "B", "c"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The side's lines past a prefix equal to base under the given comparison are returned. A side
    // shorter than base, or one whose prefix differs, gives nullopt.
    const auto tail = convergence::additions::appended(c.side, base, std::equal_to<>());
    // The returned range is copied into a Texts vector so that it can be compared with the
    // expected tail.
    EXPECT_EQ(tail ? std::optional<Texts>(Texts(tail->begin(), tail->end())) : std::nullopt, c.tail) << c.label;
  }
}

}  // namespace
}  // namespace zelk
