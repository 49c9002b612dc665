/*
 * Tests resolve_conflict_regions, which takes a path, the base, left and right texts, the conflict
 * regions of a line merge and two spec ids, and returns one resolution per region, the escalations
 * handed to a person, a fully_resolved flag and the rebuilt merged text. A table drives one
 * hand-built region through each rule of the cascade and checks the resolution, the flag and any
 * escalation. Later tests run real texts through three_way_merge first and check the rebuilt file:
 * CRLF endings, strings, and regions left to a person. The last tests call the helpers
 * extract_additions, is_decorator_line, parse_decorator_groups and consolidate_rust_derives
 * directly.
 */
#include "core/convergence/region_resolver.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/convergence/diff3.hpp"
#include "core/convergence/lost_work.hpp"

namespace zelk::convergence {

// GoogleTest finds this printer by argument-dependent lookup, so it must sit in RegionResolution's
// own namespace and not in the anonymous one below. A failed EXPECT_EQ on a resolution then prints
// strategy, confidence and content lines rather than raw bytes.
void PrintTo(const RegionResolution& r, std::ostream* os) {
  *os << r.strategy << " " << r.confidence << " " << ::testing::PrintToString(r.content);
}

namespace {

namespace rr = region_resolver;
using Lines = std::vector<std::string>;

// A base text of three lines: regions stand at line 2 (inside the file) or
// at line 4 (after its end).
constexpr std::string_view kBase = "one\ntwo\nthree\n";

// Who gets the region: nobody (a rule resolved it or none applied), a person
// because one side deleted what the other changed, a person because the
// rule's lines would leave out a line a side added or break up a run of them,
// or a person because two insertions may not simply be joined.
enum class Handed { No, DeleteVsModify, DropsWork, Refused };

// One row of the cascade table. Every field after the label has a default, so a row names only
// what differs from the usual file path, spec ids and left text.
struct Case {
  // Streamed after every assertion so a failure names its row.
  std::string label;
  // The only region passed to the resolver, so each row expects exactly one resolution.
  ConflictRegion region;
  // Compared whole against the result, so strategy, confidence and every content line must match
  // exactly.
  RegionResolution resolution;
  // Picks which escalation checks the loop runs; No also means no escalation may appear.
  Handed handed = Handed::No;
  // The path's extension picks the language analyzers. The default is one none reads, so
  // insertions there are refused (see the row "no analyzer reads the file").
  std::string path = "src/file.txt";
  // The two spec ids decide which side's lines come first when insertions are joined: the smaller
  // id goes first. With the defaults s1 < s2, the left comes first.
  std::string left_spec = "s1";
  std::string right_spec = "s2";
  // The whole sides: by default the base with the region's lines appended,
  // so that both begin with every base line.
  std::optional<std::string> left_text = std::nullopt;
};

// A region with no base lines whose line number is 2 is an insertion between "one" and "two".
ConflictRegion inside(Lines left, Lines right) { return {2, {}, std::move(left), std::move(right)}; }
ConflictRegion after_end(Lines left, Lines right) { return {4, {}, std::move(left), std::move(right)}; }
ConflictRegion replacing(std::string base, Lines left, Lines right) {
  return {2, {std::move(base)}, std::move(left), std::move(right)};
}

// Builds a whole side text: the base followed by each line plus a newline. For example {"a", "b"}
// gives "one\ntwo\nthree\na\nb\n". The rebuilt text therefore always ends in a newline.
std::string appended(const Lines& lines) {
  std::string text(kBase);
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The expected result when no rule applied: strategy "unresolved", confidence zero and no content
// lines.
RegionResolution unresolved() { return {"unresolved", 0.0, {}}; }
// A refused region carries the same empty resolution as an unresolved one. Only the escalation,
// checked through Handed, tells the two apart.
RegionResolution refused() { return unresolved(); }
// Also empty of content; the delete-vs-modify verdict is carried by the strategy string and the
// escalation.
RegionResolution delete_vs_modify() { return {"escalated-delete-vs-modify", 0.0, {}}; }

// Every rule of the cascade, where each falls through, and what goes to a
// person. A refused region's resolution is empty, so the rebuild keeps both
// sides' lines.
TEST(RegionResolver, Cascade) {
  // Rows run in cascade order. Where a rule falls through, the next rule's row shows what catches
  // it. For example, "additions, the right side first" swaps the spec ids to s9 and s1, so the
  // right side's "z" lands before the left's "x", "y".
  const Case cases[] = {
      // A changed base line: a side that deleted it against one that changed it.
      {"the left deleted what the right changed", replacing("two", {}, {"2"}), delete_vs_modify(),
       Handed::DeleteVsModify},
      {"the right deleted what the left changed, even imports", replacing("import os", {"import sys"}, {}),
       delete_vs_modify(), Handed::DeleteVsModify, "m.py"},
      {"both deleted: no rule", replacing("two", {}, {}), unresolved()},
      // One side's lines holding the other's: a line both sides wrote at
      // one place counts once.
      {"the left holds the right", replacing("two", {"x", "y"}, {"y"}), {"superset-detected", 0.95, {"x", "y"}}},
      {"the right holds the left", replacing("two", {"y"}, {"y", "z"}), {"superset-detected", 0.95, {"y", "z"}}},
      {"holding before imports",
       replacing("use c;", {"use z::{", "    x,", "};"}, {"use a;", "use z::{", "    x,", "};"}),
       {"superset-detected", 0.95, {"use a;", "use z::{", "    x,", "};"}}, Handed::No, "src/lib.rs"},
      {"holding by membership only: copies a side added are kept",
       replacing("two", {"x", "y", "z", "w"}, {"x", "x", "x"}), refused(), Handed::DropsWork},
      {"the same lines in another order: no rule", replacing("two", {"x", "y"}, {"y", "x"}), unresolved()},
      // Additions to a base line both sides kept.
      {"additions follow the kept base line, first side first", replacing("base", {"base", "x", "y"}, {"base", "z"}),
       {"additive-composition", 0.85, {"base", "x", "y", "z"}}},
      {"additions, the right side first", replacing("base", {"base", "x", "y"}, {"base", "z"}),
       {"additive-composition", 0.85, {"base", "z", "x", "y"}}, Handed::No, "f", "s9", "s1"},
      // Composed below the base line, a line written above it would move.
      {"an addition above the kept base line: no rule", replacing("base", {"x", "base", "y"}, {"base", "z"}),
       unresolved()},
      {"an addition both made is needed twice", replacing("base", {"base", "x", "w"}, {"base", "x", "y"}),
       refused(), Handed::DropsWork},
      {"additions after a base line both kept", replacing("base", {"base", "w"}, {"base", "y"}),
       {"additive-composition", 0.85, {"base", "w", "y"}}},
      {"an addition differing only in trailing space is another line", replacing("b", {"b", "x", "w"}, {"b", "x  "}),
       refused(), Handed::DropsWork},
      {"an addition differing only in indentation is another line", replacing("base", {"base", "  x"}, {"base", "x"}),
       refused(), Handed::DropsWork},
      {"a side's re-indented base line is its work", replacing("base", {"  base", "x"}, {"base", "y"}), refused(),
       Handed::DropsWork},
      {"a side only re-indented the base line: no rule", replacing("b", {"b"}, {" b"}), unresolved()},
      {"a decorator added above a kept definition stays above it",
       replacing("def f():", {"@cache", "def f():"}, {"def f():", "    pass"}),
       {"decorator-preservation", 0.88, {"@cache", "def f():", "    pass"}}},
      {"a decorated definition added below the kept line",
       replacing("x = 1", {"x = 1", "@cache", "def g():"}, {"x = 1", "y = 2"}),
       {"additive-composition", 0.85, {"x = 1", "@cache", "def g():", "y = 2"}}},
      // Imports in place of a base line.
      {"Python imports merged", replacing("import sys", {"from a import x"}, {"from a import y"}),
       {"import-accumulation", 0.92, {"from a import x, y"}}, Handed::No, "m.py"},
      // A repeated import binds nothing more: written once. The base line
      // the right replaced goes with the right's change.
      {"a side's repeated copies of an import are written once",
       replacing("import { a } from './a';", {"import os", "import os", "import { a } from './a';"},
                 {"import os", "import os", "import os"}),
       {"import-accumulation", 0.92, {"import os"}}, Handed::No, "m.py"},
      {"Rust statements sorted, each kept whole",
       replacing("use c;", {"use z::{", "    x,", "};"}, {"use a::{", "    y,", "};"}),
       {"import-accumulation", 0.92, {"use a::{", "    y,", "};", "use z::{", "    x,", "};"}}, Handed::No,
       "src/lib.rs"},
      // Decorators.
      {"one decorator each for a decorator", replacing("@a", {"@b"}, {"@c"}),
       {"decorator-consolidation", 0.92, {"@b", "@c"}}},
      // Both sides wrote D2 in place of D1: one line at one place.
      {"decorators above one new definition", replacing("D1", {"@P", "D2"}, {"@Q", "D2"}),
       {"decorator-preservation", 0.88, {"@P", "@Q", "D2"}}},
      {"decorators above one base definition", replacing("D1", {"@P", "D1"}, {"@Q", "D1"}),
       {"decorator-preservation", 0.88, {"@P", "@Q", "D1"}}},
      {"the longer side leads", replacing("D1", {"@P", "D1"}, {"@Q", "D3", "D1"}),
       {"decorator-preservation", 0.88, {"@Q", "D3", "@P", "D1"}}},
      {"a blank line a side added is work too", replacing("D1", {"@P", "D1"}, {"@Q", "D3", "", "D1"}), refused(),
       Handed::DropsWork},
      {"derive lines put first",
       replacing("struct A;", {"#[derive(Debug)]", "struct A;"}, {"#[serde(x)]", "struct A;"}),
       {"decorator-preservation", 0.88, {"#[derive(Debug)]", "#[serde(x)]", "struct A;"}}},
      // One decorator both sides wrote anew, each its own way, would apply
      // twice; one a side applies twice itself, or an attribute, may repeat.
      {"one decorator rewritten two ways", replacing("@classmethod", {"@classmethod  # L"}, {"@classmethod  # R"}),
       unresolved()},
      {"one decorator with other arguments above one definition",
       replacing("D1", {"@route('/a')", "D1"}, {"@route('/b')", "D1"}), unresolved()},
      {"a decorator one side applies twice",
       replacing("D1", {"@route('/a')", "@route('/b')", "D1"}, {"@login", "D1"}),
       {"decorator-preservation", 0.88, {"@route('/a')", "@route('/b')", "@login", "D1"}}},
      {"attributes of one name", replacing("struct A;", {"#[serde(a)]", "struct A;"}, {"#[serde(b)]", "struct A;"}),
       {"decorator-preservation", 0.88, {"#[serde(a)]", "#[serde(b)]", "struct A;"}}},
      {"a derive line rewritten is dropped",
       replacing("struct A;", {"#[derive(Debug)]", "struct A;"}, {"#[derive(Clone, Debug)]", "struct A;"}), refused(),
       Handed::DropsWork},
      {"decorators after the last line stay above the definition that follows",
       replacing("def f():", {"@a", "def f():", "@b"}, {"@c", "def f():"}),
       {"decorator-preservation", 0.88, {"@a", "@c", "def f():", "@b"}}},
      {"one definition's header rewritten two ways is never written twice",
       replacing("def f():", {"@a", "def f(x):"}, {"@b", "def f(y):"}), unresolved()},
      {"a second group of one target is dropped", replacing("x", {"@p", "t", "a", "b", "c"}, {"@q", "t", "@r", "t"}),
       refused(), Handed::DropsWork},
      {"a line the other side wrote above the definition is not moved into it",
       replacing("x = 0", {"@cache", "def f():", "    return 1"}, {"    return 1", "def f():", "    pass"}), refused(),
       Handed::DropsWork, "m.py"},
      {"decorators beside code, in no group: no rule", replacing("x", {"y", "@a"}, {"z"}), unresolved()},
      {"different lines and no decorators: no rule", replacing("two", {"2"}, {"II"}), unresolved()},
      // Insertions at one place inside the file.
      {"different lines: the smaller spec id's side first", inside({"a"}, {"b"}), {"concatenated", 0.9, {"a", "b"}},
       Handed::No, "f.py"},
      {"the larger spec id's side second", inside({"a"}, {"b"}), {"concatenated", 0.9, {"b", "a"}}, Handed::No,
       "f.py", "s2", "s1"},
      {"equal spec ids: left first", inside({"a"}, {"b"}), {"concatenated", 0.9, {"a", "b"}}, Handed::No, "f.py", "s",
       "s"},
      // Joined only where the analyzer finds nothing against it.
      {"no analyzer reads the file", inside({"a"}, {"b"}), refused(), Handed::Refused},
      {"both define one name", inside({"def g():", "    return 1"}, {"def g():", "    return 2"}), refused(),
       Handed::Refused, "m.py"},
      {"both assign one name", inside({"VALUE = 'a'"}, {"VALUE = 'b'"}), refused(), Handed::Refused, "m.py"},
      {"both add one method to a class", inside({"    def g(self):", "        return 1"},
                                                {"    def g(self):", "        return 2"}),
       refused(), Handed::Refused, "m.py"},
      {"both define one Go function", inside({"func B() {}"}, {"func B() int { return 1 }"}), refused(),
       Handed::Refused, "m.go"},
      {"methods of two types share a name", inside({"func (a A) M() {}"}, {"func (b B) M() {}"}),
       {"concatenated", 0.9, {"func (a A) M() {}", "func (b B) M() {}"}}, Handed::No, "m.go"},
      {"one side holds the other", inside({"a", "b"}, {"b"}), {"superset-detected", 0.9, {"a", "b"}}},
      {"the right side holds the left", inside({"b"}, {"b", "c"}), {"superset-detected", 0.9, {"b", "c"}}},
      {"one side inserted nothing", inside({}, {"c"}), {"superset-detected", 0.9, {"c"}}},
      {"decorators inserted are joined, not consolidated", inside({"@a"}, {"@b"}), {"concatenated", 0.9, {"@a", "@b"}},
       Handed::No, "f.py"},
      {"Python imports inserted", inside({"from b import y"}, {"import os", "from a import x"}),
       {"import-accumulation", 0.95, {"import os", "", "from a import x", "from b import y"}}, Handed::No, "m.py"},
      {"JavaScript by its path, even in double quotes",
       inside({"import \"./polyfill\";"}, {"import { a } from \"./a\";", "import { b } from \"./a\";"}),
       {"import-accumulation", 0.95, {"import { a, b } from \"./a\";", "import \"./polyfill\";"}}, Handed::No,
       "web/app.js"},
      {"a JavaScript statement with a comment inside stays line for line beside the merged ones",
       inside({"import {", "  a, // why", "  b,", "} from './a';"}, {"import { c } from './a';"}),
       {"import-accumulation", 0.95, {"import { c } from './a';", "import {", "  a, // why", "  b,", "} from './a';"}},
       Handed::No, "web/app.js"},
      {"Go specs, an aliased one among them", inside({"import f \"fmt\""}, {"import \"os\""}),
       {"import-accumulation", 0.95, {"import (", "\t\"os\"", "\tf \"fmt\"", ")"}}, Handed::No, "main.go"},
      {"Rust statements over several lines stay whole",
       inside({"use a::{", "    x,", "};"}, {"use b::{", "    y,", "};"}),
       {"import-accumulation", 0.95, {"use a::{", "    x,", "};", "use b::{", "    y,", "};"}}, Handed::No,
       "src/lib.rs"},
      {"Rust statements on both sides appear once, in side order", inside({"use c;", "use a;"}, {"use a;", "use b;"}),
       {"import-accumulation", 0.95, {"use c;", "use a;", "use b;"}}, Handed::No, "src/lib.rs"},
      {"a re-indented repeat of an import is carried by the first",
       inside({"use a;", "use c;"}, {"  use a;", "use b;"}),
       {"import-accumulation", 0.95, {"use a;", "use c;", "  use a;", "use b;"}}, Handed::No, "src/lib.rs"},
      // Imports a merger would lose, or that are no imports at all.
      {"two default names of one module", inside({"import A from 'm';"}, {"import B from 'm';"}), refused(),
       Handed::DropsWork, "app.js"},
      {"a Python import carrying a comment", inside({"from m import a  # noqa"}, {"from m import b"}), refused(),
       Handed::DropsWork, "m.py"},
      {"a blank line a side inserted among imports", inside({"from a import x", ""}, {"from b import y", ""}),
       refused(), Handed::DropsWork, "m.py"},
      {"a JavaScript-looking block in a file of no known language, read as Go",
       inside({"import \"./polyfill\";"}, {"import { a } from \"./a\";"}), refused(), Handed::DropsWork, "notes"},
      {"indented Python imports are joined as lines", inside({"    import os"}, {"    import sys"}),
       {"concatenated", 0.9, {"    import os", "    import sys"}}, Handed::No, "m.py"},
      {"exported declarations are not imports", inside({"export const a = 1;"}, {"export const b = 2;"}),
       {"concatenated", 0.9, {"export const a = 1;", "export const b = 2;"}}, Handed::No, "app.ts"},
      {"modules with a body are not imports", inside({"mod a {", "}"}, {"mod b {", "}"}),
       {"concatenated", 0.9, {"mod a {", "}", "mod b {", "}"}}, Handed::No, "src/lib.rs"},
      // Insertions after the end of the base.
      {"after the end, one side holds the other", after_end({"a", "b"}, {"b"}),
       {"superset-detected", 0.95, {"a", "b"}}},
      {"after the end, both sides extend the base", after_end({"a"}, {"b"}), {"concatenated", 0.9, {"b", "a"}},
       Handed::No, "f.py", "s2", "s1"},
      {"after the end, holding by membership only", after_end({"}", "a", "b"}, {"}", "}"}), refused(),
       Handed::DropsWork},
      {"after the end, a side that changed the base too: held lines only", after_end({"a", "b"}, {"b"}),
       {"superset-detected", 0.95, {"a", "b"}}, Handed::No, "f", "s1", "s2", "changed\n" + appended({"a", "b"})},
      {"after the end, neither holds the other and a side changed the base", after_end({"a"}, {"b"}), unresolved(),
       Handed::No, "f", "s1", "s2", "changed\n" + appended({"a"})},
      {"after the end, a side changed the base: imports sorted", after_end({"use b;"}, {"use a;"}),
       {"import-accumulation", 0.92, {"use a;", "use b;"}}, Handed::No, "src/lib.rs", "s1", "s2",
       "changed\n" + appended({"use b;"})},
  };
  // Each row is resolved on its own, with fresh side texts built from its region.
  for (const Case& c : cases) {
    // value_or lets a row supply a left side that differs from the base before the region, as the
    // after-the-end rows do with a leading "changed" line. The right side is always the base plus
    // its region lines.
    const std::string left = c.left_text.value_or(appended(c.region.left_lines));
    const std::string right = appended(c.region.right_lines);
    // The base is always kBase. The region's line number, not the side texts, tells the resolver
    // where the region stands.
    const rr::ResolvedRegions result =
        rr::resolve_conflict_regions(c.path, kBase, left, right, {c.region}, c.left_spec, c.right_spec);
    ASSERT_EQ(result.resolutions.size(), 1u) << c.label;
    EXPECT_EQ(result.resolutions[0], c.resolution) << c.label;
    // A region counts as resolved only when nobody is handed it and the rule produced lines. "both
    // deleted: no rule", for example, has no escalation but empty content, so fully_resolved must
    // be false.
    EXPECT_EQ(result.fully_resolved, c.handed == Handed::No && !c.resolution.content.empty()) << c.label;
    // An unresolved region with no escalation still passes here: only handed rows may carry an
    // escalation.
    if (c.handed == Handed::No) {
      EXPECT_TRUE(result.escalations.empty()) << c.label;
      continue;
    }
    // The escalation must carry the file path and both whole side texts exactly as passed in, so a
    // person sees the full files.
    ASSERT_EQ(result.escalations.size(), 1u) << c.label;
    const PipelineEscalation& e = result.escalations[0];
    EXPECT_EQ(e.file_path, c.path) << c.label;
    EXPECT_EQ(e.left_content, left) << c.label;
    EXPECT_EQ(e.right_content, right) << c.label;
    // Delete-vs-modify rows check only the class here; the full escalation is compared in
    // DeleteVersusModifyEscalation.
    if (c.handed == Handed::DeleteVsModify) {
      EXPECT_EQ(e.conflict_class, "delete-vs-modify") << c.label;
      continue;
    }
    // Every refused row uses inside(), so its class is always both-inserted; the reason gives a
    // cause after the fixed prefix.
    if (c.handed == Handed::Refused) {
      EXPECT_TRUE(e.reason.starts_with("Concatenation refused: ")) << e.reason;
      EXPECT_EQ(e.conflict_class, "both-inserted") << c.label;
      continue;
    }
    // Dropped-work reasons end with a fixed phrase and begin with the rule's name. The class
    // follows the region: no base lines (inside or after_end) gives both-inserted, and a replaced
    // base line gives both-modified.
    EXPECT_TRUE(e.reason.ends_with(" would drop lines a side added or break up a run of them")) << e.reason;
    EXPECT_EQ(e.conflict_class, c.region.base_lines.empty() ? "both-inserted" : "both-modified") << c.label;
    // Because the refused resolution is empty, the rebuild keeps both sides' lines. Every line
    // either side wrote must therefore appear whole in the merged text.
    for (const Lines* side : {&c.region.left_lines, &c.region.right_lines}) {
      for (const std::string& line : *side) {
        // The leading newline lets the file's first line match. The trailing one, which every
        // rebuilt text ends with, forces a whole-line match, so "x" is not satisfied by "x  ".
        const std::string merged = "\n" + result.merged_content;
        EXPECT_NE(merged.find("\n" + line + "\n"), std::string::npos) << c.label << ": " << line;
      }
    }
  }
}

// One side deleted the base line "two" and the other changed it to "2". The escalation is compared
// in every field against a fixed expectation.
TEST(RegionResolver, DeleteVersusModifyEscalation) {
  // These side texts match the region: the left lacks "two" and the right has "2" in its place.
  const std::string left = "one\nthree\n";
  const std::string right = "one\n2\nthree\n";
  const auto result =
      rr::resolve_conflict_regions("a/b.py", kBase, left, right, {replacing("two", {}, {"2"})}, "L", "R");
  ASSERT_EQ(result.escalations.size(), 1u);
  const PipelineEscalation& e = result.escalations[0];
  // The expected escalation holds the path, a fixed reason text, the class, the spec ids "L" and
  // "R", a fixed suggestion, both side texts and two trailing empty optionals.
  const PipelineEscalation expected{"a/b.py", "DeleteVsModify always escalates per v2.0 spec", "delete-vs-modify",
                                    "L", "R", "Review whether deletion or modification is correct", left, right,
                                    std::nullopt, std::nullopt};
  // On a mismatch the actual escalation is printed as JSON, since PipelineEscalation has no
  // printer here.
  EXPECT_EQ(e, expected) << e.to_json().dump();
  EXPECT_FALSE(result.fully_resolved);
  // The rebuilt text equals the right side, the one that changed the line, rather than the left
  // side that deleted it.
  EXPECT_EQ(result.merged_content, right);
}

// Two default imports from one module cannot be merged into one statement without losing a name.
// The import rule is therefore withdrawn, and its escalation is checked in full.
TEST(RegionResolver, DroppedWorkEscalation) {
  const ConflictRegion region = inside({"import A from 'm';"}, {"import B from 'm';"});
  const std::string left = appended(region.left_lines);
  const std::string right = appended(region.right_lines);
  const auto result = rr::resolve_conflict_regions("web/a.js", kBase, left, right, {region}, "L", "R");
  ASSERT_EQ(result.escalations.size(), 1u);
  // The reason names the withdrawn rule, here import-accumulation. The class is both-inserted
  // because the region has no base lines.
  const PipelineEscalation expected{"web/a.js",
                                    "Resolution by import-accumulation would drop lines a side added or break up a "
                                    "run of them",
                                    "both-inserted",
                                    "L",
                                    "R",
                                    "Merge both sides by hand, keeping every line each side added",
                                    left,
                                    right,
                                    std::nullopt,
                                    std::nullopt};
  EXPECT_EQ(result.escalations[0], expected) << result.escalations[0].to_json().dump();
}

// A resolution moved back to where the line merge found its region keeps
// the runs the sides wrote there. Read past the base line both insertions
// began with, the left side held every line of the right and more; moved
// back, its decorator stood inside the right side's run, over the right
// side's definition (the fuzzer's input, its languages mixed).
TEST(RegionResolver, AMovedResolutionKeepsTheRunsWhereItStands) {
  // Fixed texts whose regions come from the real line merge, not built by hand, with CRLF and LF
  // endings mixed.
  const std::string base =
      "from m import a\r\n\"\"\"\nfrom m import a\ndef f(x):\r\n}\r\nimport (\r\ndef f(x):\r\ndef f(x):\r\n";
  const std::string left = "def f(x):\r\nimport (\r\ndef f(x):\r\n\n@other\nexport const a = 1;\ndef f(x):\r\n};\n"
                           "def f(x):\r\nconst s = `a\n#include <a.h>\nimport (\r\n";
  const std::string right = "def f(x):\r\ndef f(x):\r\ndef f(x):\r\nimport (\r\nimport (\r\ndef f(x):\r\n\n"
                            "export const a = 1;\ndef f(x):\r\n};\ndef f(x):\r\nconst s = `a\n";
  // std::get throws if the merge returned no regions, which fails the test with an exception
  // rather than an assertion.
  const auto regions = std::get<std::vector<ConflictRegion>>(three_way_merge(base, left, right));
  // The spec ids are passed as s2 for the left and s1 for the right, so the right side is the one
  // placed first.
  const auto result = rr::resolve_conflict_regions("app.ts", base, left, right, regions, "s2", "s1");
  ASSERT_EQ(result.resolutions.size(), regions.size());
  // At least two regions are needed, since the checks that follow look at the second.
  ASSERT_GE(regions.size(), 2u);
  // This pins the merge's second region, so the unresolved expectation below stays tied to this
  // exact left side.
  EXPECT_EQ(regions[1].left_lines, (Lines{"def f(x):", "", "@other", "export const a = 1;"}));
  EXPECT_EQ(result.resolutions[1], unresolved());
  // Every region the resolver did fill must keep each side's runs intact: lost_work::broken_run
  // returns the lines it finds broken, and an empty list means none.
  for (std::size_t k = 0; k < regions.size(); ++k) {
    if (result.resolutions[k].content.empty()) continue;
    EXPECT_EQ(lost_work::broken_run(regions[k], result.resolutions[k].content), Lines{}) << k;
  }
}

// With no regions there is nothing to resolve. The result counts as resolved, and the merged text
// is whatever the rebuild gives with no regions or resolutions.
TEST(RegionResolver, NoRegions) {
  const auto result = rr::resolve_conflict_regions("f", "a\n", "a\nb\n", "a\n", {}, "l", "r");
  EXPECT_TRUE(result.fully_resolved);
  EXPECT_TRUE(result.resolutions.empty());
  EXPECT_TRUE(result.escalations.empty());
  EXPECT_EQ(result.merged_content, rebuild_with_resolutions("a\n", "a\nb\n", "a\n", {}, {}));
}

// The whole road: the line merge's regions resolved and the file rebuilt,
// one region's refusal leaving the others resolved.
TEST(RegionResolver, RebuildsTheFile) {
  // Two regions come out of the merge: one import each after "import os", and one new function
  // each after main.
  const std::string base = "import os\n\ndef main():\n    pass\n";
  const std::string left = "import os\nimport sys\n\ndef main():\n    pass\n\ndef a():\n    pass\n";
  const std::string right = "import os\nimport json\n\ndef main():\n    pass\n\ndef b():\n    pass\n";
  const auto merged = three_way_merge(base, left, right);
  ASSERT_TRUE(std::holds_alternative<std::vector<ConflictRegion>>(merged));
  const auto& regions = std::get<std::vector<ConflictRegion>>(merged);
  // The left side has the larger id, spec-b, so wherever both sides' lines are joined the right
  // side goes first. That gives json before sys, and b() before a().
  const auto result = rr::resolve_conflict_regions("app/main.py", base, left, right, regions, "spec-b", "spec-a");
  EXPECT_TRUE(result.fully_resolved);
  EXPECT_EQ(result.merged_content,
            "import os\nimport json\nimport sys\n\ndef main():\n    pass\n\ndef b():\n    pass\n\ndef a():\n"
            "    pass\n");
  // The first region was resolved by the import rule and the second by joining the insertions.
  ASSERT_EQ(result.resolutions.size(), 2u);
  EXPECT_EQ(result.resolutions[0].strategy, "import-accumulation");
  EXPECT_EQ(result.resolutions[1].strategy, "concatenated");

  // The same merge, but the left's import now carries a trailing comment, which the import rule
  // refuses (as in the table's Python comment row).
  const std::string commented = "import os\nimport sys  # for argv\n\ndef main():\n    pass\n\ndef a():\n    pass\n";
  const auto commented_regions = std::get<std::vector<ConflictRegion>>(three_way_merge(base, commented, right));
  const auto again =
      rr::resolve_conflict_regions("app/main.py", base, commented, right, commented_regions, "spec-b", "spec-a");
  // One refused region leaves the file not fully resolved, with exactly one escalation, while the
  // function region is still joined.
  EXPECT_FALSE(again.fully_resolved);
  EXPECT_EQ(again.escalations.size(), 1u);
  // In the refused region the rebuild keeps both sides' lines with the left's first. In the
  // resolved region b() still comes before a().
  EXPECT_EQ(again.merged_content,
            "import os\nimport sys  # for argv\nimport json\n\ndef main():\n    pass\n\ndef b():\n    pass\n\n"
            "def a():\n    pass\n");
}

// A line both sides added at one place counts once; copies a side added at
// different places, or each inside its own block, still add up. The three
// texts go through the line merge and the resolver as orchestration runs
// them.
TEST(RegionResolver, ALineBothAddedAtOnePlaceCountsOnce) {
  // merged holds the expected rebuilt text when the file should be fully resolved, and is empty
  // when it should not.
  struct Case {
    std::string label, path, base, left, right;
    std::optional<std::string> merged;  // none: not fully resolved
  };
  // In the first two rows "x" is written by both sides at one place, so the left's insertion holds
  // the right's and "x" appears once. In the two block rows the shared line heads a different
  // block on each side, so it is kept twice.
  const Case cases[] = {
      {"one side's insertion holds the other's", "f.txt", "a\nb\n", "a\nx\ny\nb\n", "a\nx\nb\n",
       "a\nx\ny\nb\n"},
      {"the same, in Python", "m.py", "a\nb\n", "a\nx\ny\nb\n", "a\nx\nb\n", "a\nx\ny\nb\n"},
      {"each side's block keeps its own copy", "m.py", "a = 1\nb = 2\n", "a = 1\nif x:\n    pass\nb = 2\n",
       "a = 1\nif y:\n    pass\nb = 2\n", "a = 1\nif x:\n    pass\nif y:\n    pass\nb = 2\n"},
      {"a shared line heading two different blocks", "m.py", "a = 1\nb = 2\n", "a = 1\nrun()\nx()\nb = 2\n",
       "a = 1\nrun()\ny()\nb = 2\n", "a = 1\nrun()\nx()\nrun()\ny()\nb = 2\n"},
      {"a shared line the superset would take once from a block", "f.txt", "a\nb\n", "a\nx\ny\nb\n",
       "a\ny\nz\nb\n", std::nullopt},
  };
  // The regions come from three_way_merge, and the spec ids "L" < "R" put the left side first when
  // lines are joined.
  for (const Case& c : cases) {
    const MergeResult merged = three_way_merge(c.base, c.left, c.right);
    ASSERT_TRUE(std::holds_alternative<std::vector<ConflictRegion>>(merged)) << c.label;
    const auto result = rr::resolve_conflict_regions(c.path, c.base, c.left, c.right,
                                                     std::get<std::vector<ConflictRegion>>(merged), "L", "R");
    // Rows with an expected text must resolve fully and match it exactly; rows without one must
    // not resolve fully.
    EXPECT_EQ(result.fully_resolved, c.merged.has_value()) << c.label;
    if (c.merged) EXPECT_EQ(result.merged_content, *c.merged) << c.label;
  }
}

// Joined insertions stand only where nothing reads against them: two sides
// that each wrote the whole file (no base) go to a person.
TEST(RegionResolver, ConcatenationPassesTheCleanGate) {
  // reason is the prefix the single escalation's reason must start with; an empty reason means the
  // file must resolve fully.
  struct Case {
    std::string label, path, base, left, right;
    std::string reason;  // the escalation's reason starts so; empty: resolved
  };
  // An empty base makes each side's whole text one insertion, which the gate refuses. The second
  // row inserts two differently named functions after a shared line and is joined.
  const Case cases[] = {
      {"two whole files with no base", "m.py", "", "def f():\n    return 1\n", "def g():\n    return 2\n",
       "Concatenation refused: each side holds a whole file of its own"},
      {"two different insertions", "m.py", "a = 1\n", "a = 1\ndef f():\n    return 1\n",
       "a = 1\ndef g():\n    return 2\n", ""},
  };
  for (const Case& c : cases) {
    const MergeResult merged = three_way_merge(c.base, c.left, c.right);
    ASSERT_TRUE(std::holds_alternative<std::vector<ConflictRegion>>(merged)) << c.label;
    const auto result = rr::resolve_conflict_regions(c.path, c.base, c.left, c.right,
                                                     std::get<std::vector<ConflictRegion>>(merged), "L", "R");
    EXPECT_EQ(result.fully_resolved, c.reason.empty()) << c.label;
    // Resolved rows need no escalation check.
    if (c.reason.empty()) continue;
    ASSERT_EQ(result.escalations.size(), 1u) << c.label;
    EXPECT_TRUE(result.escalations[0].reason.starts_with(c.reason)) << result.escalations[0].reason;
  }
}

// What stands between a string's delimiters is the string's value: no
// resolution joins two sides' lines inside one, while a string a side wrote
// whole is joined like any other lines.
TEST(RegionResolver, StringsAcrossLinesStayAsWritten) {
  // resolved says whether the whole file should come out fully resolved.
  struct Case {
    std::string label, path, base, left, right;
    bool resolved;
  };
  // In the first two rows each side added a line inside an existing multi-line string, so joining
  // them would change the string's value. In the third, the string is new lines one side wrote
  // whole.
  const Case cases[] = {
      {"lines both sides added inside a Python string", "m.py", "s = \"\"\"\none\n\"\"\"\n",
       "s = \"\"\"\none\nx\n\"\"\"\n", "s = \"\"\"\none\ny\n\"\"\"\n", false},
      {"lines both sides added inside a template literal", "app.ts", "const s = `\none\n`;\n",
       "const s = `\none\nx\n`;\n", "const s = `\none\ny\n`;\n", false},
      {"a string one side added whole", "m.py", "a = 1\n", "a = 1\nx = 1\n", "a = 1\ns = \"\"\"\ntext\n\"\"\"\n",
       true},
  };
  for (const Case& c : cases) {
    const MergeResult merged = three_way_merge(c.base, c.left, c.right);
    ASSERT_TRUE(std::holds_alternative<std::vector<ConflictRegion>>(merged)) << c.label;
    const auto result = rr::resolve_conflict_regions(c.path, c.base, c.left, c.right,
                                                     std::get<std::vector<ConflictRegion>>(merged), "L", "R");
    // On a mismatch the rebuilt text is printed, to show where lines were joined.
    EXPECT_EQ(result.fully_resolved, c.resolved) << c.label << "\n" << result.merged_content;
  }
}

// The whole-file region of a file too large to align is left to a person.
TEST(RegionResolver, LeavesTheUnalignedWholeFileRegionUnresolved) {
  ConflictRegion region{1, {"a", "b"}, {"a", "b", "c"}, {"a", "b", "d"}};
  region.unaligned = true;
  const auto result = rr::resolve_conflict_regions("f.txt", "a\nb\n", "a\nb\nc\n", "a\nb\nd\n", {region}, "L", "R");
  EXPECT_FALSE(result.fully_resolved);
  ASSERT_EQ(result.resolutions.size(), 1u);
  EXPECT_EQ(result.resolutions[0], unresolved());
}

// Sides that end every line with CRLF get a merged text that does too.
TEST(RegionResolver, KeepsCrlfLineEndings) {
  // Every line on all three sides ends in CRLF.
  const std::string base = "a\r\nb\r\n", left = "a\r\nx\r\nb\r\n", right = "a\r\ny\r\nb\r\n";
  const auto regions = std::get<std::vector<ConflictRegion>>(three_way_merge(base, left, right));
  const auto result = rr::resolve_conflict_regions("f.py", base, left, right, regions, "L", "R");
  EXPECT_TRUE(result.fully_resolved);
  // Joined with "L" first, x comes before y, and each line keeps its CRLF ending.
  EXPECT_EQ(result.merged_content, "a\r\nx\r\ny\r\nb\r\n");
}

// extract_additions returns the side's lines that are not base lines, in side order. Lines are
// compared after trimming, and each base line absorbs only one copy.
TEST(RegionResolver, ExtractAdditions) {
  struct AdditionCase {
    Lines side, base, additions;
  };
  // In the second row the first "base" is matched by the base line, so the second copy is an
  // addition. With an empty base, every side line is an addition.
  const AdditionCase cases[] = {
      {{"x", "base", "y"}, {"base"}, {"x", "y"}},
      {{"base", "base"}, {"base"}, {"base"}},  // a repeated base line counts once
      {{"  base ", "x"}, {"base"}, {"x"}},     // equal after trimming: no addition
      {{}, {"base"}, {}},
      {{"a", "b"}, {}, {"a", "b"}},
  };
  for (const AdditionCase& c : cases) EXPECT_EQ(rr::extract_additions(c.side, c.base), c.additions);
}

// Whether a line counts as a decorator or attribute, and how groups and Rust derives are built
// from such lines.
TEST(RegionResolver, Decorators) {
  struct LineCase {
    std::string line;
    bool decorator;
  };
  // As these rows show: "@" followed by a name start (a letter, an underscore or a non-ASCII
  // letter) is a decorator, even when indented. Lines starting "#[" or "#![" are too. A bare "@",
  // "@1", "@ x", a "#" comment and an "@" inside a word are not.
  const LineCase lines[] = {
      {"@app.route('/')", true}, {"  @_private", true}, {"@é", true},         {"#[derive(Debug)]", true},
      {"#![allow(unused)]", true}, {"@", false},       {"@1", false},        {"@ x", false},
      {"", false},                 {"# comment", false}, {"email@x.org", false},
  };
  for (const LineCase& c : lines) EXPECT_EQ(rr::is_decorator_line(c.line), c.decorator) << c.line;

  // Each group is a target line with the decorators above it, and blank lines between the
  // decorators are skipped. "x" forms a group with no decorators. The trailing "@c", which has no
  // line after it, belongs to no group.
  EXPECT_EQ(rr::parse_decorator_groups({"@a", "", "@b", "def f():", "x", "@c"}),
            (std::vector<rr::DecoratorGroup>{{"def f():", {"@a", "@b"}}, {"x", {}}}));

  struct DeriveCase {
    Lines lines, consolidated;
  };
  // All derive lines become one at the front: names split on commas, trimmed, emptied entries
  // dropped, duplicates removed and sorted, and the result unindented. For example ( B ,A,,) gives
  // (A, B), and an empty derive() disappears. Other attributes keep their place and indentation,
  // and a derive sharing its line with code is left as written.
  const DeriveCase derives[] = {
      {{"#[derive(Debug)]", "#[derive(Clone, Debug)]"}, {"#[derive(Clone, Debug)]"}},
      {{"  #[serde(x)]", "    #[derive( B ,A,,)]", "#[derive()]"}, {"#[derive(A, B)]", "  #[serde(x)]"}},
      {{"#[derive()]", "struct A;"}, {"struct A;"}},
      {{"@a", "#[derive(X)] struct Y;"}, {"@a", "#[derive(X)] struct Y;"}},
  };
  for (const DeriveCase& c : derives) EXPECT_EQ(rr::consolidate_rust_derives(c.lines), c.consolidated);
}

}  // namespace
}  // namespace zelk::convergence
