/*
 * Tests validate_no_additions_with_threshold, which checks that each content line of a merged file
 * matches some line of base, left or right closely enough. It reports novel definitions, untraced
 * lines with their best candidate, counts, a verdict and a summary text. check uses the analyzer
 * chosen from the path alone. check_toy passes ToyAnalyzer, and the tests expect it to report the
 * "fn" definitions and "use" imports in these inputs.
 */
#include "core/convergence/traceability.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "tests/core/toy_analyzer.hpp"

namespace zelk::convergence {
namespace {

// Fields go into TraceabilityInput in the order path, base, left, right, merged. A threshold of 0
// means a single untraced line fails the check.
TraceabilityReport check(std::string path, std::string base, std::string left, std::string right, std::string merged,
                         std::uint64_t threshold = 0) {
  return validate_no_additions_with_threshold(
      TraceabilityInput{std::move(path), std::move(base), std::move(left), std::move(right), std::move(merged)},
      threshold);
}

// Every toy check uses the path "m.toy" and a threshold of 0.
TraceabilityReport check_toy(std::string base, std::string left, std::string right, std::string merged) {
  return validate_no_additions_with_threshold(
      TraceabilityInput{"m.toy", std::move(base), std::move(left), std::move(right), std::move(merged)}, 0,
      ToyAnalyzer());
}

TEST(Traceability, Verdicts) {
  const struct {
    std::string path, base, left, right, merged;
    std::uint64_t threshold;
    TraceabilityVerdict verdict;
    // checked counts the merged lines left after trivial ones are dropped, and passed counts the
    // checked lines that were traced.
    std::uint64_t checked, passed;
    std::string summary;
  } cases[] = {
      {"a.txt", "x = 1\n", "x = 1\ny = 2\n", "x = 1\n", "x = 1\ny = 2\n", 0, TraceabilityVerdict::Pass, 2, 2,
       "PASS: all 2 content lines traceable to inputs"},
      {"a.txt", "", "", "", "", 0, TraceabilityVerdict::Pass, 0, 0, "PASS: all 0 content lines traceable to inputs"},
      // Indentation and spacing do not matter.
      {"a.txt", "if x:\n    call(a,  b)\n", "", "", "if x:\n\tcall(a, b)\n", 0, TraceabilityVerdict::Pass, 2, 2,
       "PASS: all 2 content lines traceable to inputs"},
      // Unicode white space counts as spacing too (U+00A0, U+3000).
      {"a.txt", "call(a,\xC2\xA0" "b)\n", "", "\xE3\x80\x80" "end()\n", "call(a, b)\nend()\n", 0, TraceabilityVerdict::Pass,
       2, 2, "PASS: all 2 content lines traceable to inputs"},
      // 1 - 1/21 alike: traced.
      {"a.txt", "value = compute(a, c)\n", "", "", "value = compute(a, b)\n", 0, TraceabilityVerdict::Pass, 1, 1,
       "PASS: all 1 content lines traceable to inputs"},
      // 0.85 alike: untraced.
      {"a.txt", "abcdefghijklmnopqrst\n", "", "", "abcdefghijklmnopqXYZ\n", 0, TraceabilityVerdict::Fail, 1, 0,
       "TIER 2 FAIL: 1 untraced line(s) out of 1 checked (threshold: 0)\n"
       "  Line 1: \"abcdefghijklmnopqXYZ\" (best match: 85%)"},
      // Within the threshold: the PASS text, though lines are untraced.
      {"a.txt", "", "", "", "new one\nnew two\n", 2, TraceabilityVerdict::Pass, 2, 0,
       "PASS: all 2 content lines traceable to inputs"},
      // Trivial lines are never checked but still count in line numbers.
      {"a.txt", "", "", "", "}\nreturn\n} else {\n\n  \nx\nnovel\n", 0, TraceabilityVerdict::Fail, 1, 0,
       "TIER 2 FAIL: 1 untraced line(s) out of 1 checked (threshold: 0)\n  Line 7: \"novel\" (best match: 0%)"},
      // Halfway percentages go to the even one: 12.5 and 37.5.
      {"a.txt", "abcdefgh\n", "", "", "aXXXXXXX\n", 0, TraceabilityVerdict::Fail, 1, 0,
       "TIER 2 FAIL: 1 untraced line(s) out of 1 checked (threshold: 0)\n  Line 1: \"aXXXXXXX\" (best match: 12%)"},
      {"a.txt", "abcdefgh\n", "", "", "abcXXXXX\n", 0, TraceabilityVerdict::Fail, 1, 0,
       "TIER 2 FAIL: 1 untraced line(s) out of 1 checked (threshold: 0)\n  Line 1: \"abcXXXXX\" (best match: 38%)"},
      // Carriage returns of the inputs do not matter.
      {"a.txt", "one\r\ntwo\r\n", "", "", "one\ntwo\n", 0, TraceabilityVerdict::Pass, 2, 2,
       "PASS: all 2 content lines traceable to inputs"},
  };
  // Similarity is edit distance over the longer line. "compute(a, b)" against "compute(a, c)"
  // scores 1 - 1/21 ≈ 0.95 and passes, while three changes in 20 bytes score 0.85 and fail.
  // Percentages round half to even, so 1/8 shows as 12% and 3/8 as 38%. Two untraced lines with a
  // threshold of 2 still pass.
  for (const auto& c : cases) {
    const TraceabilityReport report = check(c.path, c.base, c.left, c.right, c.merged, c.threshold);
    EXPECT_EQ(report.verdict, c.verdict) << c.merged;
    EXPECT_EQ(report.lines_checked, c.checked) << c.merged;
    EXPECT_EQ(report.lines_passed, c.passed) << c.merged;
    EXPECT_EQ(report.summary, c.summary) << c.merged;
    // The report echoes the threshold and path it was given.
    EXPECT_EQ(report.threshold, c.threshold);
    EXPECT_EQ(report.file_path, c.path);
  }
}

// "}" in the base is trivial and offers no candidate. "zzz" matches nothing at all, so its
// similarity is 0 and both optional fields stay empty.
TEST(Traceability, UntracedLinesNameTheirBestCandidate) {
  const TraceabilityReport report =
      check("a.txt", "alpha beta\n}\n", "alpha betX gamma\n", "", "zzz\nalpha beta gamma delta epsilon\n");
  ASSERT_EQ(report.untraced_lines.size(), 2u);
  const UntracedLine& none = report.untraced_lines[0];
  EXPECT_EQ(none.line_number, 1u);
  EXPECT_EQ(none.best_similarity, 0.0);
  EXPECT_FALSE(none.best_match_source.has_value());
  EXPECT_FALSE(none.best_match_content.has_value());
  // The 30-byte line scores 1 - 20/30 against the base's "alpha beta" and 1 - 15/30 against left's
  // line, so left is named.
  const UntracedLine& some = report.untraced_lines[1];
  EXPECT_EQ(some.line_number, 2u);
  EXPECT_EQ(some.best_match_source, "left");  // strictly better than the base's
  EXPECT_EQ(some.best_match_content, "alpha betX gamma");
  EXPECT_DOUBLE_EQ(some.best_similarity, 0.5);  // one change and 14 bytes added to 30
  // A missing candidate is written as null, and a zero similarity is written as 0.0.
  EXPECT_EQ(json::write_compact(none.to_json()),
            R"({"line_number":1,"content":"zzz","best_similarity":0.0,"best_match_source":null,)"
            R"("best_match_content":null})");
}

// The summary lists only the first five untraced lines and then "... and N more", and each quoted
// line is cut to 60 characters.
TEST(Traceability, SummaryShowsFiveLinesCutAtSixtyCharacters) {
  std::string merged;
  for (int i = 0; i < 7; ++i) merged += "novel line number " + std::to_string(i) + "\n";
  const std::string long_line(75, 'q');
  merged += long_line + "\n";
  // The leading "fn brand_new" is a novel definition for ToyAnalyzer, so the TIER 1 line comes
  // before TIER 2.
  const TraceabilityReport report = check_toy("", "", "", "fn brand_new\n" + merged);
  // Nine lines: the definition, the seven numbered lines and the 75-byte line.
  ASSERT_EQ(report.untraced_lines.size(), 9u);  // the definition line too
  EXPECT_EQ(report.untraced_lines.back().content, long_line);
  const std::string expected =
      "TIER 1 FAIL: 1 novel definition(s) not in any input: brand_new\n"
      "TIER 2 FAIL: 9 untraced line(s) out of 9 checked (threshold: 0)\n"
      "  Line 1: \"fn brand_new\" (best match: 0%)\n"
      "  Line 2: \"novel line number 0\" (best match: 0%)\n"
      "  Line 3: \"novel line number 1\" (best match: 0%)\n"
      "  Line 4: \"novel line number 2\" (best match: 0%)\n"
      "  Line 5: \"novel line number 3\" (best match: 0%)\n"
      "  ... and 4 more";
  EXPECT_EQ(report.summary, expected);

  // With only the 75-byte line untraced, the summary quotes just its first 60 bytes.
  const TraceabilityReport cut = check("a.txt", "", "", "", long_line + "\n");
  EXPECT_NE(cut.summary.find("\"" + std::string(60, 'q') + "\" (best"), std::string::npos) << cut.summary;
}

// Triviality depends on the language found from the path's extension. The match is case-sensitive
// ("a.RS" is not Rust), a bare "py" counts as Python, and comment markers are trivial only in
// languages that use them. A lone ASCII character is trivial, but "é" is two bytes and is not.
TEST(Traceability, TrivialLinesByLanguage) {
  const struct {
    std::string line;
    std::string path;
    bool trivial;
  } cases[] = {
      {"", "a.txt", true},        {"  }  ", "a.txt", true},       {"x", "a.txt", true},
      {"é", "a.txt", false},      {"});", "a.txt", true},         {"...", "a.txt", true},
      {"pass", "a.go", true},     {"  continue;", "a.txt", true}, {"} else {", "a.txt", true},
      {"# note", "a.py", true},   {"# note", "a.txt", false},     {"# note", "py", true},
      {"try:", "a.pyi", true},    {"except:", "a.py", true},      {"except:", "a.rs", false},
      {"// note", "a.rs", true},  {"// note", "a.go", true},      {"// note", "a.ts", true},
      {"// note", "a.mjs", true}, {"// note", "a.py", false},     {"* item", "a.js", true},
      {"*/", "a.cjs", true},      {"Ok(());", "a.rs", true},      {"Ok(());", "a.go", false},
      {"default:", "a.go", true}, {"default: {", "a.tsx", true},  {"default: {", "a.go", false},
      {"// note", "a.RS", false}, {"unsafe {", "a.rs", true},     {"loop {", "a.rs", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trivial(c.line, language_of_path(c.path)), c.trivial) << c.line << " in " << c.path;
}

TEST(Traceability, NovelDefinitions) {
  const TraceabilityReport report =
      check_toy("fn kept\n", "pub fn also_kept\n", "", "fn kept\npub fn invented\nfn \nfn invented\nfn also_kept\n");
  const std::vector<NovelUnit> expected{{"invented", "function", {1, 2}}, {"invented", "unknown", {3, 4}}};
  EXPECT_EQ(report.novel_units, expected);
  EXPECT_EQ(report.verdict, TraceabilityVerdict::Fail);
  EXPECT_EQ(report.summary.substr(0, report.summary.find('\n')),
            "TIER 1 FAIL: 2 novel definition(s) not in any input: invented, invented");
  EXPECT_EQ(json::write_compact(report.novel_units[0].to_json()),
            R"({"name":"invented","unit_kind":"function","span":[1,2]})");

  // The generic analyzer finds no definitions, so nothing is novel.
  EXPECT_TRUE(check("a.txt", "", "", "", "fn invented\n").novel_units.empty());
}

// An import passes only if some input imports the same module and each of its names is imported
// from that module by some input. Names may come from different inputs and appear in any order.
TEST(Traceability, MergedImportsTraceByModuleAndNames) {
  const struct {
    std::string merged;
    TraceabilityVerdict verdict;
  } cases[] = {
      {"use a: b, c, d\n", TraceabilityVerdict::Pass},  // names from both sides
      {"use a: d, b\n", TraceabilityVerdict::Pass},
      {"use a: b, c, d, zzzzzz\n", TraceabilityVerdict::Fail},  // a name no input imports from a
      {"use q: b\n", TraceabilityVerdict::Fail},                // a module no input imports
      {"use x: bbbbbb, cccccc\n", TraceabilityVerdict::Fail},   // names of another module
  };
  for (const auto& c : cases) {
    // Left adds c and right adds d to a's b, while y comes from x only on the right.
    const TraceabilityReport report = check_toy("use a: b\n", "use a: b, c\n", "use a: b, d\nuse x: y\n", c.merged);
    EXPECT_EQ(report.verdict, c.verdict) << c.merged << report.summary;
  }
}

// With no analyzer given, the .py and .rs paths still trace imports by module and names. Rust
// brace groups from both sides combine, and a name taken from another module fails.
TEST(Traceability, MergedImportsOfRealLanguages) {
  const struct {
    std::string path, base, left, right, merged;
    TraceabilityVerdict verdict;
  } cases[] = {
      {"m.py", "from a import b\n", "from a import b, c\n", "from a import b, d\n", "from a import b, c, d\n",
       TraceabilityVerdict::Pass},
      {"m.py", "from a import b\n", "from a import b, c\n", "from a import b, d\n", "from a import b, c, evil\n",
       TraceabilityVerdict::Fail},
      {"m.py", "import os\n", "from a import b\n", "from q import c\n", "from a import b, c\n",
       TraceabilityVerdict::Fail},  // c comes from another module
      {"m.rs", "use std::io;\n", "use std::fmt::{Debug};\n", "use std::fmt::{Display};\n",
       "use std::fmt::{Debug, Display};\n", TraceabilityVerdict::Pass},
  };
  for (const auto& c : cases) {
    const TraceabilityReport report = check(c.path, c.base, c.left, c.right, c.merged);
    EXPECT_EQ(report.verdict, c.verdict) << c.merged << report.summary;
  }
}

// The JSON keys appear in this fixed order.
TEST(Traceability, ReportKeysInOrder) {
  const TraceabilityReport report = check("a.txt", "x = 1\n", "", "", "x = 1\n");
  EXPECT_EQ(json::write_compact(report.to_json()),
            R"({"file_path":"a.txt","verdict":"Pass","novel_units":[],"untraced_lines":[],"lines_checked":1,)"
            R"("lines_passed":1,"threshold":0,"summary":"PASS: all 1 content lines traceable to inputs"})");
}

}  // namespace
}  // namespace zelk::convergence
