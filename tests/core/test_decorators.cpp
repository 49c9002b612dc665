/*
 * Checks the decorator helpers on fixed case tables: which single lines count as decorators, which
 * decorator lines end a list, and whether a conflict region's resolution still ends with the
 * decorators that either side ended its lines with.
 */
#include "core/convergence/decorators.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zelk {
namespace {

namespace decorators = convergence::decorators;
using Lines = std::vector<std::string>;

TEST(Decorators, LinesThatBelongToTheDefinitionBelow) {
  struct Case {
    std::string line;
    bool decorator;
  };
  // Leading spaces are allowed, but a space after the slashes or a missing colon keeps a //go line
  // from counting.
  const Case cases[] = {
      {"//go:build linux", true}, {"  //go:noinline", true}, {"// go:not a directive", false},
      {"//gofmt", false},         {"#[cfg(unix)]", true},    {"@Component({})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(decorators::is_decorator_line(c.line), c.decorator) << c.line;
}

TEST(Decorators, TrailingRun) {
  struct Case {
    Lines lines;
    std::vector<std::string_view> trailing;
  };
  // Blank lines inside and after the final run are left out of the result, and a decorator
  // followed by any other line leaves nothing trailing.
  const Case cases[] = {
      {{"fn a() {}", "", "#[cfg(unix)]", "#[inline]"}, {"#[cfg(unix)]", "#[inline]"}},
      {{"@cache", "", "@trace", ""}, {"@cache", "@trace"}},  // blank lines within and after the run
      {{"@cache", "def f():"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(decorators::trailing(c.lines), c.trailing);
}

// A region's resolution must end with the decorators a side ended the region
// with: they stand above the line that follows it.
TEST(Decorators, KeepsTrailingDecorators) {
  struct Case {
    std::string label;
    Lines left, right, resolved;
    bool kept;
  };
  // As the cases show, each side's trailing decorators must end the resolution: resolving to
  // @cache then @trace fails because the left's @cache is no longer last, while a line both sides
  // end with counts once.
  const Case cases[] = {
      {"no side ends with one", {"fn a() {}"}, {"fn b() {}"}, {"fn a() {}", "fn b() {}"}, true},
      {"the left's stays last", {"#[cfg(unix)]"}, {"fn b() {}"}, {"fn b() {}", "", "#[cfg(unix)]"}, true},
      {"the left's left above the right's function",
       {"#[cfg(unix)]"},
       {"fn b() {}"},
       {"#[cfg(unix)]", "fn b() {}"},
       false},
      {"the right's stays last", {"fn a() {}"}, {"fn b() {}", "@cache"}, {"fn a() {}", "fn b() {}", "@cache"}, true},
      {"both sides the same", {"@cache"}, {"x = 1", "@cache"}, {"x = 1", "@cache"}, true},
      {"both sides different ones", {"@cache"}, {"@trace"}, {"@cache", "@trace"}, false},
      {"one dropped", {"@cache"}, {"x = 1"}, {"x = 1"}, false},
  };
  for (const Case& c : cases) {
    convergence::ConflictRegion region;
    region.base_start = 1;
    region.left_lines = c.left;
    region.right_lines = c.right;
    EXPECT_EQ(decorators::keeps_trailing_decorators(region, c.resolved), c.kept) << c.label;
  }
}

}  // namespace
}  // namespace zelk
