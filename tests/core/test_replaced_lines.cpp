/*
 * Tests `doubled` and `doubled_in`. Given one conflict region and a resolution, `doubled` returns
 * the base line together with the left and right versions that replaced it when the resolution
 * keeps both versions, and nullopt otherwise. The language found from the path decides which lines
 * count as statements, so the same shape can give different answers in JavaScript, Python, Go or
 * YAML. `doubled_in` runs a line merge over whole texts and asks the same question of each
 * conflict region against the merged text.
 */
#include "core/convergence/replaced_lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/convergence/diff3.hpp"

namespace zelk::convergence::replaced_lines {
namespace {

using Lines = std::vector<std::string>;

// A base line both sides replaced stands in a resolution in one version
// at most, whatever the versions' texts; definitions a side adds beside
// its version are no versions, a statement both sides put in its place is
// one version, and comments, trivial lines and imports are no statements.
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
  // The cases contrast resolutions that keep both versions with ones that merge them into a single
  // line. Helper definitions a side adds beside its version are not versions, and a helper both
  // sides add appears once. A comment or an import is not a statement, and a base line that one
  // side kept, or that both sides replaced the same way, is not doubled.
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
       Doubled{"run(2)", "load(20)", "save(21)"}},
      {"a return replaced by two unlike ones beside two helpers", "m.js", {"  return { push };"},
       {"  function drain() {", "    return items.splice(0);", "  }", "", "  return Object.freeze({ push, drain });"},
       {"  function size() {", "    return items.length;", "  }", "", "  return withLogging(push, size);"},
       {"  function drain() {", "    return items.splice(0);", "  }", "", "  return Object.freeze({ push, drain });", "",
        "  function size() {", "    return items.length;", "  }", "", "  return withLogging(push, size);"},
       Doubled{"  return { push };", "  return Object.freeze({ push, drain });", "  return withLogging(push, size);"}},
      {"one helper both sides added, two returns", "m.js", {ret},
       {"  function c() {", "    return 1;", "  }", "", ret_c}, {"  function c() {", "    return 1;", "  }", "", ret_d},
       {"  function c() {", "    return 1;", "  }", "", ret_c, ret_d}, Doubled{ret, ret_c, ret_d}},
      {"a Python body's last statement replaced two ways beside helpers", "m.py", {"    return total"},
       {"    def tax(x):", "        return x * 2", "", "    return tax(total)"},
       {"    def fee(x):", "        return x + 1", "", "    return fee(total)"},
       {"    def tax(x):", "        return x * 2", "", "    def fee(x):", "        return x + 1", "",
        "    return tax(total)", "    return fee(total)"},
       Doubled{"    return total", "    return tax(total)", "    return fee(total)"}},
      {"a Go call replaced by two others", "m.go", {"\trun(2)"}, {"\tevery(60000)"}, {"\tmain()"},
       {"\tevery(60000)", "\tmain()"}, Doubled{"\trun(2)", "\tevery(60000)", "\tmain()"}},
      // A copy of the line in a helper a side added there is not the line
      // where it stood.
      {"a return replaced two ways, one side's helper ending with it", "m.go", {"\treturn nil"},
       {"\treturn check()", "}", "", "func check() error {", "\treturn nil"},
       {"\treturn wrap(nil)", "}", "", "func wrap(e error) error {", "\treturn e"},
       {"\treturn check()", "}", "", "func check() error {", "\treturn nil", "", "\treturn wrap(nil)", "}", "",
        "func wrap(e error) error {", "\treturn e"},
       Doubled{"\treturn nil", "\treturn check()", "\treturn wrap(nil)"}},
      {"a constant given two values", "m.js", {"const LIMIT = 3;"}, {"const LIMIT = 5;"}, {"const LIMIT = 9;"},
       {"const LIMIT = 5;", "const LIMIT = 9;"}, Doubled{"const LIMIT = 3;", "const LIMIT = 5;", "const LIMIT = 9;"}},
      {"a statement replaced by a definition on each side", "m.js", {"run();"}, {"function a() {", "  return 1;", "}"},
       {"function b() {", "  return 2;", "}"}, {"function a() {", "  return 1;", "}", "", "function b() {", "  return 2;", "}"},
       std::nullopt},
      {"a placeholder replaced by two definitions", "m.py", {"# TODO: helpers"}, {"def a():", "    return 1"},
       {"def b():", "    return 2"}, {"def a():", "    return 1", "", "def b():", "    return 2"}, std::nullopt},
      {"decorators of two names", "m.py", {"@a"}, {"@b"}, {"@c"}, {"@b", "@c"}, Doubled{"@a", "@b", "@c"}},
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
    // The language comes from each case's path, so `.py`, `.js`, `.go` and `.yaml` rows are judged
    // by their own analyzers.
    EXPECT_EQ(doubled(region, c.resolved, language_of_path(c.path)), c.doubled) << c.name;
  }
}

// Over a whole merged text, each conflict region of the line merge is
// asked; a side's line stands there only in copies beyond those the sides
// hold elsewhere.
TEST(ReplacedLines, BothVersionsInAMergedText) {
  struct Case {
    const char* name;
    std::string base, left, right, merged;
    std::optional<Doubled> doubled;
  };
  // Shared prefixes, so the cases differ only in how the entry call was replaced.
  const std::string warm = "function warm() {\n  log('warming up');\n}\n\n";
  const std::string every = "function every(ms) {\n  setInterval(() => run(2), ms);\n}\n\n";
  const std::string main = "async function main() {\n  warm();\n}\n\n";
  // In the third case the left side's "go();" already appears earlier in every text, so the merged
  // text holds no extra copy and the result is nullopt. The fourth adds one more "go();" inside
  // the region, which makes it doubled. A clean merge has no region to ask.
  const Case cases[] = {
      {"the entry call replaced two ways", warm + "run(2);\n", warm + every + "every(60000);\n",
       warm + main + "main().catch(console.error);\n", warm + every + "every(60000);\n\n" + main + "main().catch(console.error);\n",
       Doubled{"run(2);", "every(60000);", "main().catch(console.error);"}},
      {"one version kept", warm + "run(2);\n", warm + every + "every(60000);\n",
       warm + main + "main().catch(console.error);\n", warm + every + "\n" + main + "every(60000);\n", std::nullopt},
      {"a version the side also wrote elsewhere", "go();\nx();\nrun(2);\n", "go();\nx();\ngo();\n",
       "go();\nx();\nrun(3);\n", "go();\nx();\nrun(3);\n", std::nullopt},
      {"that version standing in the region too", "go();\nx();\nrun(2);\n", "go();\nx();\ngo();\n",
       "go();\nx();\nrun(3);\n", "go();\nx();\ngo();\nrun(3);\n", Doubled{"run(2);", "go();", "run(3);"}},
      {"a clean line merge", "a();\nb();\n", "x();\nb();\n", "a();\ny();\n", "x();\ny();\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // Every case is judged as JavaScript, whatever its text.
    const LineMerge texts(c.base, c.left, c.right);
    EXPECT_EQ(doubled_in(texts, c.merged, language_of_path("m.js")), c.doubled) << c.name;
  }
}

}  // namespace
}  // namespace zelk::convergence::replaced_lines
