// The quality report of a converging run: its score and summary from the
// run's counts and confidences, and the consistency checks on merged files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ops/merged_text.hpp"
#include "core/ops/quality.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

using convergence::ConsistencyCheck;
using convergence::ConvergenceQualityReport;
using convergence::FileDecision;

// FileDecision for the tables. It defaults to the `auto-merged` word with no confidence, so only
// the cases that need them spell out a word or a confidence.
FileDecision decided(std::string path, std::string word = "auto-merged",
                     std::optional<double> confidence = std::nullopt) {
  FileDecision d;
  d.path = std::move(path);
  d.decision = std::move(word);
  d.confidence = confidence;
  return d;
}

// Worked scores: one unresolved conflict (2 − 1) costs 15, giving 85; nine unresolved would cost
// 135 and clamp to 0. A lowest confidence of 0.849 costs 10 and one of 0.4 costs 25. The summary's
// unresolved count comes from `conflict-unresolved` words, not from the counts, and `most-recent`
// counts as resolved by strategy. The confidence suffix appears only in the rows with confidences
// below 1, shown as rounded percentages: 0.849 becomes 85%.
TEST(QualityReport, ScoreAndSummaryFromCountsAndConfidences) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<FileDecision> decisions;
    std::uint64_t conflicts, resolutions;
    std::uint32_t score;
    double min, avg;
    const char* summary;
  };
  const Case cases[] = {
      {"one unresolved conflict", {}, 2, 1, 85, 1.0, 1.0,
       "0 file(s) processed: 0 auto-merged, 0 resolved by strategy, 0 unresolved conflict(s), 0 consistency issue(s)"},
      {"more resolutions than conflicts", {}, 3, 5, 100, 1.0, 1.0,
       "0 file(s) processed: 0 auto-merged, 0 resolved by strategy, 0 unresolved conflict(s), 0 consistency issue(s)"},
      {"nine unresolved clamp at zero", {decided("a", "conflict-unresolved")}, 9, 0, 0, 1.0, 1.0,
       "1 file(s) processed: 0 auto-merged, 0 resolved by strategy, 1 unresolved conflict(s), 0 consistency issue(s)"},
      {"low confidences", {decided("a", "auto-resolved", 0.9), decided("b", "auto-resolved", 0.4)}, 0, 0, 75, 0.4,
       0.65,
       "2 file(s) processed: 0 auto-merged, 2 resolved by strategy, 0 unresolved conflict(s), 0 consistency "
       "issue(s) — confidence: min=40% avg=65%"},
      {"a confidence just under 0.85", {decided("a", "auto-resolved", 0.849)}, 0, 0, 90, 0.849, 0.849,
       "1 file(s) processed: 0 auto-merged, 1 resolved by strategy, 0 unresolved conflict(s), 0 consistency "
       "issue(s) — confidence: min=85% avg=85%"},
      {"full confidence", {decided("a", "auto-merged", 1.0), decided("b", "auto-merged", 1.0)}, 0, 0, 100, 1.0, 1.0,
       "2 file(s) processed: 2 auto-merged, 0 resolved by strategy, 0 unresolved conflict(s), 0 consistency issue(s)"},
      {"words counted apart",
       {decided("a", "auto-merged"), decided("b", "most-recent"), decided("c", "escalated")}, 0, 0, 100, 1.0, 1.0,
       "3 file(s) processed: 1 auto-merged, 1 resolved by strategy, 0 unresolved conflict(s), 0 consistency issue(s)"},
      {"NaN left out of the minimum", {decided("a", "auto-resolved", nan), decided("b", "auto-resolved", 0.7)}, 0, 0,
       90, 0.7, nan, nullptr},
  };
  for (const Case& c : cases) {
    // Points at a path with no files; with checks turned off below, nothing should be read.
    merged_text::Reader nothing_read("/nonexistent");
    const ConvergenceQualityReport report =
        quality::build_quality_report(c.decisions, nothing_read, false, c.conflicts, c.resolutions);
    ASSERT_EQ(report.file_decisions.size(), c.decisions.size()) << c.name;  // NaN equals nothing: by path
    for (std::size_t i = 0; i < c.decisions.size(); ++i) {
      EXPECT_EQ(report.file_decisions[i].path, c.decisions[i].path) << c.name;
    }
    EXPECT_TRUE(report.consistency_checks.empty()) << c.name;
    EXPECT_EQ(report.quality_score, c.score) << c.name;
    EXPECT_DOUBLE_EQ(report.min_confidence, c.min) << c.name;
    // NaN equals nothing, so an expected NaN average is checked with isnan: one NaN confidence
    // makes the average NaN but is skipped by the minimum.
    if (std::isnan(c.avg)) {
      EXPECT_TRUE(std::isnan(report.avg_confidence)) << c.name;
    } else {
      EXPECT_DOUBLE_EQ(report.avg_confidence, c.avg) << c.name;
    }
    // The NaN row's summary is left unchecked, since its text would hold a NaN percentage.
    if (c.summary != nullptr) EXPECT_EQ(report.summary, c.summary) << c.name;
  }
}

// Expected outcome of one check: per-file values in the order they are reported, and the verdict
// and warning, which default to consistent with no warning.
struct Values {
  std::vector<std::uint64_t> values;
  bool consistent = true;
  std::optional<std::string> warning;
};

TEST(QualityReport, ConsistencyChecksOnMergedFiles) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<FileDecision> decisions;
    const char* metric;
    std::optional<Values> expected;  // none: the check is absent
    std::uint32_t score;
  };
  // Nav counts 3, 5 and 6: 3 and 5 differ by two and stay consistent, while 3 and 6 differ by
  // three and cost 10 points.
  const std::string nav3 = "<ul><li>a<li>b<li>c</ul>";
  const std::string nav5 = "<ul><li><li><li><li><li></ul>";
  const std::string nav6 = nav5 + "<li>";
  // Penalties per failing check, read off the scores: 10 for nav or CSS counts, 25 for brackets,
  // 30 for duplicate definitions, 5 for duplicate imports, 3 for unused imports and 25 for lost
  // cross-file names. A check needing two files is absent when fewer than two are readable or
  // named `.html`, and text that is not UTF-8 is not measured.
  const Case cases[] = {
      {"HTML nav counts within two", {{"a.html", nav3}, {"b.html", nav5}}, {decided("a.html"), decided("b.html")},
       "nav_item_count", Values{{3, 5}}, 100},
      {"HTML nav counts apart",
       {{"a.html", nav3}, {"b.html", nav6}},
       {decided("a.html"), decided("b.html")},
       "nav_item_count",
       Values{{3, 6}, false, "nav item counts vary from 3 to 6 across HTML files"},
       90},
      {"one HTML file", {{"a.html", nav3}}, {decided("a.html")}, "nav_item_count", std::nullopt, 100},
      {"two HTML files, one unreadable", {{"a.html", nav3}}, {decided("a.html"), decided("gone.html")},
       "nav_item_count", std::nullopt, 100},
      {".htm is no HTML file", {{"a.htm", nav3}, {"b.htm", nav6}}, {decided("a.htm"), decided("b.htm")},
       "nav_item_count", std::nullopt, 100},
      {"links count as list items", {{"a.html", "<link a><link b>"}, {"b.html", "<li><li>"}},
       {decided("a.html"), decided("b.html")}, "nav_item_count", Values{{2, 2}}, 90},
      {"CSS links differ", {{"a.html", "<link a><link b>"}, {"b.html", "<li><li>"}},
       {decided("a.html"), decided("b.html")}, "css_link_count",
       Values{{2, 0}, false, "CSS link counts vary from 0 to 2 across HTML files"}, 90},
      {"unbalanced brackets", {{"a.py", "f(\n"}, {"b.txt", "[]"}}, {decided("a.py"), decided("b.txt")},
       "bracket_balance",
       Values{{1, 0}, false, "one or more merged files have unbalanced brackets — structural corruption likely"}, 75},
      {"one __init__ in two classes",
       {{"m.py", "class A:\n    def __init__(self):\n        pass\nclass B:\n    def __init__(self):\n        pass\n"}},
       {decided("m.py")}, "duplicate_definitions",
       Values{{1}, false,
              "one or more files contain duplicate definitions (functions, classes, structs) — likely merge "
              "corruption"},
       70},
      {"definitions of every kind, none repeated",
       {{"m.rs", "pub fn a<T>() {}\nfn b() {}\nstruct S {}\npub struct T(u8);\n"},
        {"m.js", "function f() {}\nclass C {}\n"}},
       {decided("m.rs"), decided("m.js"), decided("m.md")}, "duplicate_definitions", Values{{0, 0}}, 100},
      {"a repeated import", {{"a.py", "import os\nimport os\nos.x\n"}}, {decided("a.py")}, "duplicate_imports",
       Values{{1}, false, "one or more files contain duplicate import statements"}, 95},
      {"a trailing comma counts as an unused import", {{"a.py", "from util import a, b,\nprint(a, b)\n"}},
       {decided("a.py")}, "unused_imports", Values{{1}, false, "one or more files contain unused imports"}, 97},
      {"renamed and star imports are not examined", {{"a.py", "from util import a as b, *\nimport os\n"}},
       {decided("a.py")}, "unused_imports", Values{{0}}, 100},
      {"names lost by a most-recent decision",
       {{"pkg/util.py", "def other():\n    pass\n"}, {"app.py", "from util import helper, *\nhelper()\n"}},
       {decided("pkg/util.py", "most-recent"), decided("app.py")}, "cross_file_reference_integrity",
       Values{{1}, false,
              "1 symbol(s) imported from 'util' not found in merged version — content loss from most-recent "
              "strategy"},
       75},
      {"names kept by a most-recent decision",
       {{"util.py", "def helper():\n    pass\n"}, {"app.py", "from util import helper\nhelper()\n"}},
       {decided("util.py", "most-recent"), decided("app.py")}, "cross_file_reference_integrity", Values{{0}}, 100},
      {"__init__ is no module of its own", {{"pkg/__init__.py", "x = 1\n"}},
       {decided("pkg/__init__.py", "most-recent")}, "cross_file_reference_integrity", std::nullopt, 100},
      {"text that is not UTF-8 is not measured", {{"a.py", "f(\xff"}}, {decided("a.py")}, "bracket_balance",
       std::nullopt, 100},
  };
  // Each case gets a fresh scratch directory, and zero conflicts and resolutions, so the score
  // moves only with the checks.
  for (const Case& c : cases) {
    const testing::ScratchDir dir;
    for (const auto& [path, text] : c.files) dir.write(path, text);
    merged_text::Reader merged(dir.path());
    const ConvergenceQualityReport report = quality::build_quality_report(c.decisions, merged, true, 0, 0);
    // Checks are found by metric name, because which checks appear depends on the case.
    const auto check = std::find_if(report.consistency_checks.begin(), report.consistency_checks.end(),
                                    [&](const ConsistencyCheck& k) { return k.metric == c.metric; });
    EXPECT_EQ(report.quality_score, c.score) << c.name;
    // Where no result is expected, the check must be missing altogether, not merely consistent.
    if (!c.expected) {
      EXPECT_EQ(check, report.consistency_checks.end()) << c.name;
      continue;
    }
    ASSERT_NE(check, report.consistency_checks.end()) << c.name;
    std::vector<std::uint64_t> values;
    for (const auto& v : check->values) values.push_back(v.value);
    EXPECT_EQ(values, c.expected->values) << c.name;
    EXPECT_EQ(check->consistent, c.expected->consistent) << c.name;
    EXPECT_EQ(check->warning, c.expected->warning) << c.name;
  }
}

// `a.html` has one nav item and an open bracket, `b.html` has four nav items, and `m.py` repeats
// an import and a definition. So nav, brackets, definitions and imports each count as an issue,
// giving the summary's 4. Marking `m.py` as most-recent is what brings in the cross-file check.
TEST(QualityReport, ChecksInTheirOrderAndPenaltiesAdded) {
  const testing::ScratchDir dir;
  dir.write("a.html", "<li>(");
  dir.write("b.html", "<li><li><li><li>");
  dir.write("m.py", "import os\nimport os\ndef f():\n    pass\ndef f():\n    pass\n");
  merged_text::Reader merged(dir.path());
  const auto report = quality::build_quality_report(
      {decided("a.html"), decided("b.html"), decided("m.py", "most-recent")}, merged, true, 1, 0);
  std::vector<std::string> metrics;
  for (const auto& check : report.consistency_checks) metrics.push_back(check.metric);
  EXPECT_EQ(metrics, (std::vector<std::string>{"nav_item_count", "css_link_count", "bracket_balance",
                                               "duplicate_definitions", "duplicate_imports", "unused_imports",
                                               "cross_file_reference_integrity"}));
  // 100 - 15 (conflict) - 10 (nav) - 25 (brackets) - 30 (definitions) - 5 (imports)
  EXPECT_EQ(report.quality_score, 15u);
  // There is one conflict in the counts but no `conflict-unresolved` word, so the summary still
  // reports 0 unresolved.
  EXPECT_EQ(report.summary,
            "3 file(s) processed: 2 auto-merged, 1 resolved by strategy, 0 unresolved conflict(s), 4 consistency "
            "issue(s)");
}

}  // namespace
}  // namespace zelk
