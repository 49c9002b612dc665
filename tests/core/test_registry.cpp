/*
 * Tests how PatternRegistry picks and grades a proposal. The `evaluate` helper registers stub
 * patterns, each with a fixed confidence and its own ask counter, in a fresh registry. It
 * evaluates one conflict and reduces the result to the answer's kind and the winning pattern's
 * name. The first two tests cover ties, the thresholds, preconditions and conflict types, and
 * check that every applicable stub is asked. The last two run the registry built by
 * `with_standard_patterns`, first on hand-built conflicts and then on conflicts produced by
 * structural diff and classification of small source files.
 */
#include "core/convergence/patterns/registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/convergence/structural_diff.hpp"
#include "core/convergence/classify.hpp"
#include "tests/core/conflict_fixture.hpp"

namespace zelk {
namespace {

using namespace zelk::testing;
using convergence::Pattern;
using convergence::PatternMatch;
using convergence::PatternRegistry;

// A pattern that proposes a fixed confidence (or nothing) and counts the
// times it was asked.
class FixedPattern final : public Pattern {
 public:
  // `asked` points at a counter the caller owns, and it must outlive the pattern; `matches`
  // defaults to true, so a stub passes its precondition unless a case says otherwise.
  FixedPattern(std::string name, std::vector<ConflictType> types, std::optional<double> confidence, int* asked,
               bool matches = true)
      : name_(std::move(name)), types_(std::move(types)), confidence_(confidence), asked_(asked), matches_(matches) {}

  std::string_view name() const override { return name_; }
  std::vector<ConflictType> applies_to() const override { return types_; }
  bool matches(const ClassifiedConflict&) const override { return matches_; }
  // The counter is bumped before the confidence is checked, so a stub that proposes nothing still
  // counts as asked; a proposal carries the stub's name as its pattern and a content built from
  // that name.
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict&) const override {
    ++*asked_;
    if (!confidence_) return std::nullopt;
    return ResolutionProposal{name_, name_ + " content", "", {}, *confidence_};
  }

 private:
  std::string name_;
  std::vector<ConflictType> types_;
  std::optional<double> confidence_;
  // Not owned: in `evaluate` it points into the local `counts` vector.
  int* asked_;
  bool matches_;
};

// The default set of types a stub applies to, so most cases give only a name and a confidence.
const std::vector<ConflictType> kBoth = {ConflictType::BothInserted, ConflictType::BothModified};

// One stub description; the defaults let table rows stay as short as `{"a", 0.9}`.
struct Candidate {
  std::string name;
  std::optional<double> confidence;
  std::vector<ConflictType> types = kBoth;
  bool matches = true;
};

// The kind of answer and the winning pattern's name ("" for none).
std::pair<PatternMatch::Kind, std::string> evaluate(const std::vector<Candidate>& candidates, ConflictType type,
                                                    std::vector<int>* asked = nullptr) {
  // Sized once before any registration and never resized afterwards, so each `&counts[i]` handed
  // to a stub stays valid for the whole evaluation.
  std::vector<int> counts(candidates.size(), 0);
  // The table below treats 0.85 as the automatic threshold and 0.6 as the suggestion threshold,
  // both inclusive: 0.85 auto-resolves, 0.6 suggests and 0.59999999 is no match.
  PatternRegistry registry(0.85, 0.6);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    // Stubs are registered in candidate order, which matters because an equal confidence keeps the
    // earlier pattern.
    registry.register_pattern(std::make_unique<FixedPattern>(c.name, c.types, c.confidence, &counts[i], c.matches));
  }
  // The stubs ignore the conflict's contents, so one statement per side is enough; only the type
  // steers which stubs apply.
  const PatternMatch match = registry.evaluate(conflict(type, {statement("b")}, {statement("l")}, {statement("r")}));
  if (asked) *asked = counts;
  // An empty name stands for "no proposal", so NoMatch cases compare against "".
  return {match.kind, match.proposal ? match.proposal->pattern : ""};
}

// For example, with {a 0.7, b 0.65} the later and lower b is discarded; a's 0.7 is below 0.85 but
// at least 0.6, so the result is Suggest with a. A failed precondition excludes a pattern even at
// 0.99, and DeleteVsModify yields NoMatch even for a pattern that lists it.
TEST(PatternRegistry, KeepsTheBestProposalAndGradesIt) {
  using Kind = PatternMatch::Kind;
  struct Case {
    std::string label;
    std::vector<Candidate> candidates;
    ConflictType type;
    Kind kind;
    std::string winner;
  };
  const Case cases[] = {
      {"empty registry", {}, ConflictType::BothModified, Kind::NoMatch, ""},
      {"equal confidence: the earlier pattern", {{"a", 0.9}, {"b", 0.9}}, ConflictType::BothModified,
       Kind::AutoResolve, "a"},
      {"a strictly higher later proposal wins over an automatic one", {{"a", 0.9}, {"b", 0.95}},
       ConflictType::BothModified, Kind::AutoResolve, "b"},
      {"a lower later proposal is discarded", {{"a", 0.7}, {"b", 0.65}}, ConflictType::BothModified, Kind::Suggest, "a"},
      {"exactly the automatic threshold", {{"a", 0.85}}, ConflictType::BothModified, Kind::AutoResolve, "a"},
      {"exactly the suggestion threshold", {{"a", 0.6}}, ConflictType::BothModified, Kind::Suggest, "a"},
      {"just below the suggestion threshold", {{"a", 0.59999999}}, ConflictType::BothModified, Kind::NoMatch, ""},
      {"no proposal", {{"a", std::nullopt}}, ConflictType::BothModified, Kind::NoMatch, ""},
      {"a pattern whose precondition fails", {{"a", 0.99, kBoth, false}, {"b", 0.7}}, ConflictType::BothModified,
       Kind::Suggest, "b"},
      {"a pattern for other types", {{"a", 0.99, {ConflictType::BothModified}}, {"b", 0.7}},
       ConflictType::BothInserted, Kind::Suggest, "b"},
      {"delete against modify never reaches a pattern", {{"a", 0.99, {ConflictType::DeleteVsModify}}},
       ConflictType::DeleteVsModify, Kind::NoMatch, ""},
  };
  // The label is streamed into the failure message, so a failing row can be told apart.
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate(c.candidates, c.type), std::pair(c.kind, c.winner)) << c.label;
  }
}

TEST(PatternRegistry, AsksEveryApplicablePattern) {
  std::vector<int> asked;
  // b's 0.5 is below both thresholds yet it is still asked, so evaluation consults every
  // applicable pattern rather than stopping at the first good one; c applies only to BothInserted
  // and is never asked.
  evaluate({{"a", 0.99}, {"b", 0.5}, {"c", 0.1, {ConflictType::BothInserted}}}, ConflictType::BothModified, &asked);
  EXPECT_EQ(asked, (std::vector{1, 1, 0}));
  // The single stub's counter stays at zero: a DeleteVsModify conflict is turned away before any
  // pattern is consulted.
  evaluate({{"a", 0.99, {ConflictType::DeleteVsModify}}}, ConflictType::DeleteVsModify, &asked);
  EXPECT_EQ(asked, std::vector{0});
}

TEST(PatternRegistry, StandardPatterns) {
  const PatternRegistry registry = PatternRegistry::with_standard_patterns(0.85, 0.6);
  struct Case {
    std::string label;
    ClassifiedConflict conflict;
    PatternMatch::Kind kind;
    std::string winner;
  };
  // Both sides keep the base line X and add one line after it, which is the shape the appending
  // patterns look for.
  const Units base{statement("X")};
  const Units left{statement("X"), statement("Y")};
  const Units right{statement("X"), statement("Z")};
  const Case cases[] = {
      {"imports on both sides", conflict(ConflictType::BothInserted, {}, {import("import a")}, {import("import b")}),
       PatternMatch::Kind::AutoResolve, "import_accumulation"},
      // Additive composition offers 0.88 and end-of-file append 0.92.
      {"appended to a kept base", conflict(ConflictType::BothModified, base, left, right), PatternMatch::Kind::AutoResolve,
       "eof_append"},
      // Neither is offered a conflict of inserted lines; superset stays a suggestion.
      {"inserted lines", conflict(ConflictType::BothInserted, base, left, {statement("X")}),
       PatternMatch::Kind::Suggest, "superset_containment"},
      {"delete against modify", conflict(ConflictType::DeleteVsModify, base, {}, {import("import b")}),
       PatternMatch::Kind::NoMatch, ""},
  };
  for (const Case& c : cases) {
    const PatternMatch match = registry.evaluate(c.conflict);
    EXPECT_EQ(match.kind, c.kind) << c.label;
    EXPECT_EQ(match.proposal ? match.proposal->pattern : "", c.winner) << c.label;
  }
  // These four types give NoMatch even with units that resolve elsewhere; the type is cast to int
  // only to print it.
  for (const ConflictType type :
       {ConflictType::Clean, ConflictType::LeftOnly, ConflictType::RightOnly, ConflictType::BothDeleted}) {
    EXPECT_EQ(registry.evaluate(conflict(type, base, left, right)).kind, PatternMatch::Kind::NoMatch)
        << static_cast<int>(type);
  }
}

// Real files through the line merge and classification: what the
// registry makes of the one conflict each produces.
TEST(PatternRegistry, ClassifiedFiles) {
  struct Case {
    std::string path, base, left, right;
    PatternMatch::Kind kind;
    std::string winner;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"app.py", "import os\n\ndef f():\n    pass\n", "import os\nimport sys\n\ndef f():\n    pass\n",
       "import os\nimport json\n\ndef f():\n    pass\n", PatternMatch::Kind::AutoResolve, "import_accumulation",
       "import sys\nimport json"},
      {"app.ts", "import { a } from './x';\n\nexport const v = 1;\n",
       "import { a, b } from './x';\n\nexport const v = 1;\n", "import { a, c } from './x';\n\nexport const v = 1;\n",
       PatternMatch::Kind::AutoResolve, "additive_composition", "import { a, b, c } from './x';"},
      {"lib.rs", "use std::io::Read;\n\nfn main() {}\n", "use std::io::{Read, Write};\n\nfn main() {}\n",
       "use std::io::{BufRead, Read};\n\nfn main() {}\n", PatternMatch::Kind::AutoResolve, "additive_composition",
       "use std::io::{BufRead, Read, Write};"},
      {"app.py", "x = 1\n", "x = 2\n", "x = 3\n", PatternMatch::Kind::NoMatch, "", ""},
      // Lines inside a Go import group are statements to the Go analyzer.
      {"main.go", "package p\n\nimport (\n\t\"fmt\"\n)\n", "package p\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n",
       "package p\n\nimport (\n\t\"fmt\"\n\t\"io\"\n)\n", PatternMatch::Kind::NoMatch, "", ""},
  };
  const PatternRegistry registry = PatternRegistry::with_standard_patterns(0.85, 0.6);
  for (const Case& c : cases) {
    // The run returns a variant; the test requires the StructuralDiff alternative and stops the
    // case otherwise.
    const auto outcome = convergence::structural_diff::run(c.path, c.base, c.left, c.right);
    ASSERT_TRUE(std::holds_alternative<convergence::StructuralDiff>(outcome)) << c.path;
    const convergence::Phase2Result classified = convergence::classify::run(std::get<convergence::StructuralDiff>(outcome));
    // Exactly one conflict is required before `conflicts[0]` is read.
    ASSERT_EQ(classified.conflicts.size(), 1u) << c.left;
    const PatternMatch match = registry.evaluate(classified.conflicts[0]);
    EXPECT_EQ(match.kind, c.kind) << c.left;
    EXPECT_EQ(match.proposal ? match.proposal->pattern : "", c.winner) << c.left;
    // The content shows how a winner combines the sides: for app.py the left import comes before
    // the right one, giving "import sys\nimport json".
    EXPECT_EQ(match.proposal ? match.proposal->content : "", c.content) << c.left;
  }
}

}  // namespace
}  // namespace zelk
