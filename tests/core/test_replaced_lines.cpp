#include "core/convergence/replaced_lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelk::convergence::replaced_lines {
namespace {

using Lines = std::vector<std::string>;

// A base line both sides replaced stands in a resolution in one version
// at most; lines that only share a word or punctuation with it are no
// versions of it, and comments, trivial lines and imports are no
// statements.
TEST(ReplacedLines, BothVersionsOfOneLine) {
  struct Case {
    const char* name;
    const char* path;
    Lines base, left, right, resolved;
    std::optional<Doubled> doubled;
  };
  const std::string ret = "  return { a, b };";
  const std::string ret_c = "  return { a, b, c };";
  const std::string ret_d = "  return { a, b, d };";
  const Case cases[] = {
      {"two returns of one function", "m.js", {ret}, {"  function c() {}", "", ret_c}, {"  function d() {}", "", ret_d},
       {"  function c() {}", "", ret_c, "", "  function d() {}", "", ret_d}, Doubled{ret, ret_c, ret_d}},
      {"one version kept", "m.js", {ret}, {"  function c() {}", "", ret_c}, {"  function d() {}", "", ret_d},
       {"  function c() {}", "", "  function d() {}", "", "  return { a, b, c, d };"}, std::nullopt},
      {"a setting set two ways", "m.py", {"TIMEOUT = 30"}, {"TIMEOUT = 60"}, {"TIMEOUT = 90"},
       {"TIMEOUT = 60", "TIMEOUT = 90"}, Doubled{"TIMEOUT = 30", "TIMEOUT = 60", "TIMEOUT = 90"}},
      {"a key given two values", "f.yaml", {"  retries: 3"}, {"  retries: 5"}, {"  retries: 0"},
       {"  retries: 5", "  retries: 0"}, Doubled{"  retries: 3", "  retries: 5", "  retries: 0"}},
      {"a call replaced by two others", "m.py", {"run(2)"}, {"load(20)"}, {"save(21)"}, {"load(20)", "save(21)"},
       std::nullopt},
      {"a placeholder replaced by two definitions", "m.py", {"# TODO: helpers"}, {"def a():", "    return 1"},
       {"def b():", "    return 2"}, {"def a():", "    return 1", "", "def b():", "    return 2"}, std::nullopt},
      {"decorators of two names", "m.py", {"@a"}, {"@b"}, {"@c"}, {"@b", "@c"}, std::nullopt},
      {"a comment edited two ways", "m.py", {"# retries: 3"}, {"# retries: 5"}, {"# retries: 0"},
       {"# retries: 5", "# retries: 0"}, std::nullopt},
      {"an import extended two ways", "m.py", {"from m import a"}, {"from m import a, b"}, {"from m import a, c"},
       {"from m import a, b", "from m import a, c"}, std::nullopt},
      {"a line one side kept", "m.py", {"x = 1"}, {"x = 1", "y = 2"}, {"x = 2"}, {"x = 1", "y = 2", "x = 2"}, std::nullopt},
      {"the same version on both sides", "m.py", {"x = 1"}, {"x = 2", "y = 1"}, {"x = 2", "z = 1"},
       {"x = 2", "y = 1", "z = 1"}, std::nullopt},
      {"insertions only", "m.py", {}, {"x = 1"}, {"x = 2"}, {"x = 1", "x = 2"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const ConflictRegion region{1, c.base, c.left, c.right};
    EXPECT_EQ(doubled(region, c.resolved, language_of_path(c.path)), c.doubled) << c.name;
  }
}

}  // namespace
}  // namespace zelk::convergence::replaced_lines
