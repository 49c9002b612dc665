#include "core/convergence/pipeline.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/convergence/clean_gate.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/region_resolver.hpp"
#include "core/convergence/spec_aware.hpp"
#include "core/convergence/verifier.hpp"
#include "tests/core/scattered_edits.hpp"

namespace zelk::convergence {
namespace {

using Level = std::optional<TrustLevel>;
constexpr auto F = TrustLevel::Full, S = TrustLevel::Standard, R = TrustLevel::Restricted, U = TrustLevel::Untrusted;

// A model stand-in: every conflict gets the same proposal, or none.
class FixedLlm final : public LlmResolver {
 public:
  explicit FixedLlm(std::optional<ResolutionProposal> answer) : answer_(std::move(answer)) {}
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict&, const std::optional<ResolutionProposal>&,
                                            std::string_view, const Language&) const override {
    return answer_;
  }

 private:
  std::optional<ResolutionProposal> answer_;
};

// A verifier that rejects every file.
class RejectingVerifier final : public Verifier {
 public:
  VerificationResult verify(std::string_view, std::string_view) const override {
    return {{"bracket balance off", "a name defined twice"}, false, VerificationStatus::Failed};
  }
};

// How each region ended, compactly: "Resolved <strategy> <phase> <confidence>"
// or "Escalated <reason>".
std::string describe(const RegionOutcome& outcome) {
  if (const auto* resolved = std::get_if<RegionResolved>(&outcome.status)) {
    return "Resolved " + resolved->strategy + " " + std::to_string(resolved->phase) + " " +
           std::to_string(resolved->confidence).substr(0, 4);
  }
  return "Escalated " + std::get<RegionEscalated>(outcome.status).reason.to_string();
}

const std::string kPyBase = "import os\n\ndef f():\n    return 1\n";
const std::string kPyLeft = "import os\nimport sys\n\ndef f():\n    return 1\n";
const std::string kPyRight = "import os\nimport json\n\ndef f():\n    return 1\n";
const std::string kPyMerged = "import os\nimport sys\nimport json\n\ndef f():\n    return 1\n";

// The text with every "\n" written as `ending`.
std::string crlf(std::string_view text, std::string_view ending = "\r\n") {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string(ending) : std::string(1, c);
  return out;
}

struct Scenario {
  std::string label;
  std::string path, base, left, right;
  Level left_trust, right_trust;
  std::vector<std::string> outcomes;
  std::optional<std::string> merged;  // the merged text of a clean result
  std::optional<double> suggestion = std::nullopt;  // the first escalation's suggested confidence
  bool verified = false;                            // verification and traceability present
  std::optional<ResolutionProposal> llm = std::nullopt;  // turns phase 5 on with this answer
};

TEST(ConvergencePipeline, Scenarios) {
  const std::string defs_base = "def a():\n    return 1\n\ndef z():\n    return 26\n";
  const std::string mixed_base = "import os\n\ndef z():\n    return 26\n";
  const std::string mixed_left = "import os\nimport sys\n\ndef b():\n    return 2\n\ndef z():\n    return 26\n";
  const std::string mixed_right = "import os\nimport json\n\ndef c():\n    return 3\n\ndef z():\n    return 26\n";
  const Scenario cases[] = {
      {"identical sides merge without verification", "m.py", kPyBase, kPyLeft, kPyLeft, F, U, {}, kPyLeft},
      {"one side equal to the base", "m.py", kPyBase, kPyBase, kPyRight, U, U, {}, kPyRight},
      {"imports accumulate without trust levels", "m.py", kPyBase, kPyLeft, kPyRight, {}, {},
       {"Resolved import_accumulation 3 0.95"}, kPyMerged, {}, true},
      // The trust cap, one row per kind of cell of its table.
      {"both full: cap 1.0", "m.py", kPyBase, kPyLeft, kPyRight, F, F, {"Resolved import_accumulation 3 0.95"},
       kPyMerged, {}, true},
      {"both standard: cap 0.9 still automatic", "m.py", kPyBase, kPyLeft, kPyRight, S, S,
       {"Resolved import_accumulation 3 0.90"}, kPyMerged, {}, true},
      {"full against standard: a suggestion at 0.75", "m.py", kPyBase, kPyLeft, kPyRight, F, S,
       {"Escalated LowConfidence"}, {}, 0.75},
      {"standard against full", "m.py", kPyBase, kPyLeft, kPyRight, S, F, {"Escalated LowConfidence"}, {}, 0.75},
      {"restricted side: at most a suggestion", "m.py", kPyBase, kPyLeft, kPyRight, R, F,
       {"Escalated LowConfidence"}, {}, 0.6},
      {"left level without a right one", "m.py", kPyBase, kPyLeft, kPyRight, F, {}, {"Escalated LowConfidence"}, {},
       0.6},
      {"an untrusted side turns every answer into no match", "m.py", kPyBase, kPyLeft, kPyRight, F, U,
       {"Escalated NoPatternMatch"}},
      {"untrusted left", "m.py", kPyBase, kPyLeft, kPyRight, U, F, {"Escalated NoPatternMatch"}},
      {"sides of CRLF lines merge to CRLF lines", "m.py", crlf(kPyBase), crlf(kPyLeft), crlf(kPyRight), {}, {},
       {"Resolved import_accumulation 3 0.95"}, crlf(kPyMerged), {}, true},
      // A carriage return left on each line stays on it in the resolution.
      {"sides of lines ending in a carriage return", "m.py", crlf(kPyBase, "\r\r\n"), crlf(kPyLeft, "\r\r\n"),
       crlf(kPyRight, "\r\r\n"), {}, {}, {"Resolved import_accumulation 3 0.95"}, crlf(kPyMerged, "\r\r\n"), {},
       true},
      {"no left level: no cap even against an untrusted right", "m.py", kPyBase, kPyLeft, kPyRight, {}, U,
       {"Resolved import_accumulation 3 0.95"}, kPyMerged, {}, true},
      // Conflicts no pattern settles.
      {"delete against modify", "m.py", "a = 1\nb = 2\nc = 3\n", "a = 1\nc = 3\n", "a = 1\nb = 20\nc = 3\n", F, F,
       {"Escalated DeleteVsModify"}},
      {"both change one line differently", "m.py", "a = 1\nb = 2\nc = 3\n", "a = 1\nb = 20\nc = 3\n",
       "a = 1\nb = 21\nc = 3\n", {}, {}, {"Escalated NoPatternMatch"}},
      {"one region resolves, the other escalates", "m.py", "import os\n\nx = 1\n",
       "import os\nimport sys\n\nx = 2\n", "import os\nimport json\n\nx = 3\n", {}, {},
       {"Resolved import_accumulation 3 0.95", "Escalated NoPatternMatch"}},
      // Mixed regions split into imports and body.
      {"a mixed region resolved in two parts", "m.py", mixed_base, mixed_left, mixed_right, {}, {},
       {"Resolved decomposed 3 0.92"},
       "import os\nimport sys\nimport json\n\ndef b():\n    return 2\n\ndef c():\n    return 3\n\ndef z():\n    return "
       "26\n",
       {}, true},
      {"a decomposed region is capped like any automatic answer", "m.py", mixed_base, mixed_left, mixed_right, F, U,
       {"Escalated NoPatternMatch"}},
      // Definitions and their decorators.
      {"definitions added in different places", "m.py", defs_base,
       "def a():\n    return 1\n\ndef b():\n    return 2\n\ndef z():\n    return 26\n",
       "def a():\n    return 1\n\ndef z():\n    return 26\n\ndef y():\n    return 25\n", {}, {}, {},
       "def a():\n    return 1\n\ndef b():\n    return 2\n\ndef z():\n    return 26\n\ndef y():\n    return 25\n", {},
       true},
      {"decorated definitions added before a decorated one keep their decorators", "m.py",
       "@app.get\ndef z():\n    return 26\n", "@app.get\ndef b():\n    return 2\n\n@app.get\ndef z():\n    return 26\n",
       "@app.get\ndef c():\n    return 3\n\n@app.get\ndef z():\n    return 26\n", {}, {},
       {"Resolved non_overlapping_definitions 3 0.92"},
       "@app.get\ndef b():\n    return 2\n\n@app.get\ndef c():\n    return 3\n\n@app.get\ndef z():\n    return 26\n",
       {}, true},
      {"decorated definitions with their own decorators", "m.py", "def z():\n    return 26\n",
       "@a.get\ndef b():\n    return 2\n\ndef z():\n    return 26\n",
       "@a.post\ndef c():\n    return 3\n\ndef z():\n    return 26\n", {}, {},
       {"Resolved non_overlapping_definitions 3 0.92"},
       "@a.get\ndef b():\n    return 2\n\n@a.post\ndef c():\n    return 3\n\ndef z():\n    return 26\n", {}, true},
      {"two decorators put on one definition", "m.py", "def z():\n    return 26\n",
       "@cache\ndef z():\n    return 26\n", "@trace\ndef z():\n    return 26\n", {}, {},
       {"Escalated NoPatternMatch"}},
      {"one definition's header changed two ways is never written twice", "m.py", defs_base,
       "def a(x):\n    return 1\n\ndef z():\n    return 26\n", "def a(y):\n    return 1\n\ndef z():\n    return 26\n",
       {}, {}, {"Escalated NoPatternMatch"}},
      // Each side extends the import and uses the new name: the composed
      // statement carries both sides' import lines.
      {"imports extended by both sides and their uses", "m.py",
       "from util import load\n\n\ndef run():\n    return load()\n",
       "from util import load, save\nsaved = save\n\n\ndef run():\n    return load()\n",
       "from util import load, dump\ndumped = dump\n\n\ndef run():\n    return load()\n", {}, {},
       {"Resolved additive_composition 3 0.88"},
       "from util import dump, load, save\nsaved = save\ndumped = dump\n\n\ndef run():\n    return load()\n", {},
       true},
      // Other languages.
      {"Go imports accumulate", "m.go", "package m\n\nimport \"os\"\n\nfunc f() {}\n",
       "package m\n\nimport \"os\"\nimport \"fmt\"\n\nfunc f() {}\n",
       "package m\n\nimport \"os\"\nimport \"io\"\n\nfunc f() {}\n", {}, {}, {"Resolved import_accumulation 3 0.95"},
       "package m\n\nimport \"os\"\nimport \"fmt\"\nimport \"io\"\n\nfunc f() {}\n", {}, true},
      {"Rust uses accumulate", "m.rs", "use std::fs;\n\nfn f() {}\n", "use std::fs;\nuse std::io;\n\nfn f() {}\n",
       "use std::fs;\nuse std::env;\n\nfn f() {}\n", {}, {}, {"Resolved import_accumulation 3 0.95"},
       "use std::fs;\nuse std::io;\nuse std::env;\n\nfn f() {}\n", {}, true},
      // Phase 5 stands in for what phase 3 leaves; its proposals are held to
      // the same rules as the patterns': nothing a side added may go, and a
      // line both sides replaced stands in one version at most, however
      // unlike the two versions look (a placeholder comment is no line of
      // code that a version could leave dead).
      {"a model proposal resolves at phase 5", "m.py", "a = 1\n# run here\n", "a = 1\nload(20)\n",
       "a = 1\nsave(21)\n", {}, {}, {"Resolved llm 5 0.90"}, "a = 1\nload(20)\nsave(21)\n", {}, true,
       ResolutionProposal{"llm", "load(20)\nsave(21)", "", {}, 0.9}},
      {"a model proposal keeping two calls in place of one escalates", "m.py", "a = 1\nrun(2)\n", "a = 1\nload(20)\n",
       "a = 1\nsave(21)\n", {}, {}, {"Escalated NoPatternMatch"}, {}, {}, false,
       ResolutionProposal{"llm", "load(20)\nsave(21)", "", {}, 0.9}},
      {"a model proposal keeping both versions of one call escalates", "m.py", "a = 1\nrun(2)\n",
       "a = 1\nrun(20)\n", "a = 1\nrun(21)\n", {}, {}, {"Escalated NoPatternMatch"}, {}, {}, false,
       ResolutionProposal{"llm", "run(20)\nrun(21)", "", {}, 0.9}},
      {"a model proposal below the auto threshold is dropped", "m.py", "a = 1\nrun(2)\n", "a = 1\nrun(20)\n",
       "a = 1\nrun(21)\n", {}, {}, {"Escalated NoPatternMatch"}, {}, {}, false,
       ResolutionProposal{"llm", "run(20)\nrun(21)", "", {}, 0.8}},
      {"a proposal that drops a side's line escalates", "m.py", "a = 1\nrun(2)\n", "a = 1\nrun(20)\n",
       "a = 1\nrun(21)\n", {}, {}, {"Escalated NoPatternMatch"}, {}, {}, false,
       ResolutionProposal{"llm", "run(20)", "", {}, 0.95}},
      {"a side's re-indentation is its work", "m.py", "if x:\n    b = 2\n", "if x:\n        b = 2\n",
       "if x:\n    b = 3\n", {}, {}, {"Escalated NoPatternMatch"}, {}, {}, false,
       ResolutionProposal{"llm", "    b = 2\n    b = 3", "", {}, 0.95}},
      {"a merged line from no input fails the traceability check", "m.py", "a = 1\n# run here\n",
       "a = 1\nload(20)\n", "a = 1\nsave(21)\n", {}, {}, {"Resolved llm 5 0.95"}, {}, {}, false,
       ResolutionProposal{"llm", "load(20)\nsave(21)\nc = invented_here()", "", {}, 0.95}},
  };
  for (const Scenario& c : cases) {
    SCOPED_TRACE(c.label);
    PipelineConfig config;
    config.enable_phase5 = c.llm.has_value();
    const ConvergencePipeline pipeline(
        PatternRegistry::with_standard_patterns(config.auto_threshold, config.suggest_threshold), config,
        std::make_unique<SpecAwareResolver>(), std::make_unique<FixedLlm>(c.llm),
        std::make_unique<HardenedVerifier>(0.9, true));
    const PipelineResult result =
        pipeline.run({c.path, c.base, c.left, c.right, "L", "R", std::nullopt, c.left_trust, c.right_trust});
    std::vector<std::string> outcomes;
    for (const RegionOutcome& outcome : result.outcomes) outcomes.push_back(describe(outcome));
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(result.merged_content, c.merged);
    EXPECT_EQ(result.clean, result.escalations.empty());
    EXPECT_EQ(result.clean, result.merged_content.has_value());
    EXPECT_EQ(result.verification.has_value(), c.verified || result.traceability.has_value());
    EXPECT_EQ(result.traceability.has_value(), c.verified || (result.verification && !result.clean));
    if (c.suggestion) {
      ASSERT_FALSE(result.escalations.empty());
      ASSERT_TRUE(result.escalations[0].suggestion.has_value());
      EXPECT_EQ(result.escalations[0].suggestion->confidence, *c.suggestion);
      EXPECT_EQ(result.outcomes[0].proposal, result.escalations[0].suggestion);
    } else {
      for (const EscalationRecord& e : result.escalations) EXPECT_FALSE(e.suggestion.has_value());
    }
  }
}

// A region escalation carries the region's texts and the action for its
// reason; a whole-file escalation carries the whole texts.
TEST(ConvergencePipeline, EscalationRecords) {
  const ConvergencePipeline pipeline = ConvergencePipeline::with_config({});
  const PipelineResult low = pipeline.run({"m.py", kPyBase, kPyLeft, kPyRight, "L", "R", std::nullopt, F, S});
  ASSERT_EQ(low.escalations.size(), 1U);
  const EscalationRecord& e = low.escalations[0];
  EXPECT_EQ(e.file_path, "m.py");
  EXPECT_EQ(e.base_content, "");
  EXPECT_EQ(e.left_content, "import sys");
  EXPECT_EQ(e.right_content, "import json");
  EXPECT_EQ(e.left_spec, "L");
  EXPECT_EQ(e.right_spec, "R");
  EXPECT_EQ(e.recommended_action, "Pattern matched with low confidence — review suggestion");
  EXPECT_EQ(e.conflict_type, ConflictType::BothInserted);
  EXPECT_EQ(std::get<RegionEscalated>(low.outcomes[0].status).recommended_action, e.recommended_action);

  PipelineConfig config;
  const ConvergencePipeline rejecting(
      PatternRegistry::with_standard_patterns(config.auto_threshold, config.suggest_threshold), config,
      std::make_unique<SpecAwareResolver>(), std::make_unique<FixedLlm>(std::nullopt),
      std::make_unique<RejectingVerifier>());
  const PipelineResult failed = rejecting.run({"m.py", kPyBase, kPyLeft, kPyRight, "L", "R", std::nullopt, {}, {}});
  ASSERT_EQ(failed.escalations.size(), 1U);
  const EscalationRecord& whole = failed.escalations[0];
  EXPECT_EQ(whole.base_content, kPyBase);
  EXPECT_EQ(whole.left_content, kPyLeft);
  EXPECT_EQ(whole.right_content, kPyRight);
  EXPECT_EQ(whole.reason.kind(), EscalationReason::Kind::VerificationFailed);
  EXPECT_EQ(whole.conflict_type, ConflictType::BothModified);
  EXPECT_EQ(whole.recommended_action, "Verification failed: bracket balance off; a name defined twice");
  EXPECT_TRUE(failed.verification.has_value());
  EXPECT_FALSE(failed.traceability.has_value());
  EXPECT_FALSE(failed.merged_content.has_value());
  // The region itself was resolved; only the file failed.
  EXPECT_TRUE(std::holds_alternative<RegionResolved>(failed.outcomes[0].status));
}

// A large file merges line by line, however far apart its sides' changes;
// where the sides differ from the base nearly everywhere, past what the
// merge aligns, its one region goes to a person: no pattern may compose it.
TEST(ConvergencePipeline, LargeFiles) {
  std::string values;
  for (int i = 0; i < 25'000; ++i) values += "VALUE_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  const ConvergencePipeline pipeline = ConvergencePipeline::with_config({});
  const PipelineResult aligned = pipeline.run(
      {"config.py", values, "TIMEOUT = 30\n" + values, values + "RETRIES = 3\n", "L", "R", std::nullopt, {}, {}});
  EXPECT_EQ(aligned.merged_content, "TIMEOUT = 30\n" + values + "RETRIES = 3\n");

  // Every 50th line changed, on alternating sides: merged, not escalated.
  const testing::ScatteredEdits scattered = testing::scattered_edits(30'000);
  const PipelineResult merged =
      pipeline.run({"config.py", scattered.base, scattered.left, scattered.right, "L", "R", std::nullopt, {}, {}});
  EXPECT_TRUE(merged.clean);
  EXPECT_EQ(merged.merged_content, scattered.merged);

  // Changes at both ends of both sides: only the two lines both appended
  // meet, at the end.
  const std::string left = "TIMEOUT = 30\n" + values.substr(values.find('\n') + 1) + "DEBUG = False\n";
  const std::string right = "RETRIES = 3\n" + values + "# end\n";
  const PipelineResult ends = pipeline.run({"config.py", values, left, right, "L", "R", std::nullopt, {}, {}});
  ASSERT_EQ(ends.escalations.size(), 1u);
  EXPECT_EQ(ends.escalations[0].left_content, "DEBUG = False");
  EXPECT_EQ(ends.escalations[0].right_content, "# end");

  std::string left_all, right_all;
  for (int i = 0; i < 20'000; ++i) {
    left_all += "LEFT_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    right_all += "RIGHT_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  }
  const PipelineResult unaligned =
      pipeline.run({"config.py", values, left_all, right_all, "L", "R", std::nullopt, {}, {}});
  EXPECT_FALSE(unaligned.clean);
  ASSERT_EQ(unaligned.outcomes.size(), 1u);
  EXPECT_EQ(describe(unaligned.outcomes[0]), "Escalated NoPatternMatch");
  EXPECT_EQ(unaligned.escalations[0].right_content, right_all.substr(0, right_all.size() - 1));
}

// A leading byte-order mark changes nothing but the merged text's start:
// without it the first line is read as what it is (an import, here).
TEST(ConvergencePipeline, ByteOrderMarkDoesNotChangeTheAnswer) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string path, base, left, right;
  } cases[] = {
      {"m.py", "from os import path\n\nprint(path)\n", "from os import path, sep\n\nprint(path)\n",
       "from os import getcwd, path\n\nprint(path)\n"},
      {"m.py", "import os\n\nx = 1\n", "import os\n\nx = 2\n", "import os\nimport sys\n\nx = 1\n"},
      {"m.go", "package m\n\nimport \"os\"\n", "package m\n\nimport \"os\"\nimport \"fmt\"\n",
       "package m\n\nimport \"os\"\nimport \"io\"\n"},
  };
  const ConvergencePipeline pipeline = ConvergencePipeline::with_config({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    const PipelineResult plain = pipeline.run({c.path, c.base, c.left, c.right, "L", "R", std::nullopt, {}, {}});
    const PipelineResult marked =
        pipeline.run({c.path, bom + c.base, bom + c.left, bom + c.right, "L", "R", std::nullopt, {}, {}});
    ASSERT_TRUE(plain.clean);
    ASSERT_TRUE(marked.clean);
    EXPECT_EQ(marked.merged_content, bom + *plain.merged_content);
  }
}

// A mark one side added starts the merged text and changes nothing else,
// however short the texts without it (shorter than the mark, here).
TEST(ConvergencePipeline, ByteOrderMarkOneSideAdded) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string path, base, left, right;
  } cases[] = {
      {"m.rs", "\n", "fn a() {}\n", ""},
      {"m.py", "import os\n\nx = 1\n", "import os\n\nx = 2\n", "import os\nimport sys\n\nx = 1\n"},
  };
  const ConvergencePipeline pipeline = ConvergencePipeline::with_config({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    const PipelineResult plain = pipeline.run({c.path, c.base, c.left, c.right, "L", "R", std::nullopt, {}, {}});
    const PipelineResult marked =
        pipeline.run({c.path, c.base, bom + c.left, c.right, "L", "R", std::nullopt, {}, {}});
    ASSERT_TRUE(plain.clean);
    ASSERT_TRUE(marked.clean);
    EXPECT_EQ(marked.merged_content, bom + *plain.merged_content);
  }
}

// A clean line merge leaves the pipeline as the line merge wrote it: each
// line with the ending it had where it was taken from, and a side that
// changed one of many identical lines read as changing that line.
TEST(ConvergencePipeline, CleanLineMergesKeepEachLineAsWritten) {
  std::string passes;  // 21 lines, and a last one without a line break
  for (int i = 0; i < 21; ++i) passes += "pass\n";
  const struct {
    std::string base, left, right, merged;
  } cases[] = {
      {"a = 1\r\nb = 2\nc = 3\r\nd = 4\ne = 5\r\n", "a = 1\r\nb = 20\nc = 3\r\nd = 4\ne = 5\r\n",
       "a = 1\r\nb = 2\nc = 3\r\nd = 4\ne = 50\r\n", "a = 1\r\nb = 20\nc = 3\r\nd = 4\ne = 50\r\n"},
      // The line break the merge adds after the left's unended last line.
      {"a = 1\r\nb = 2\r\n", "a = 1\r\nb = 2\r\nc = 3", "a = 10\r\nb = 2\r\n", "a = 10\r\nb = 2\r\nc = 3\r\n"},
      {passes + "pass", "x = 1\n" + passes.substr(5) + "pass", passes.substr(0, 5 * 20) + "y = 2\npass",
       "x = 1\n" + passes.substr(5, 5 * 19) + "y = 2\npass"},
  };
  const ConvergencePipeline pipeline = ConvergencePipeline::with_config({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    const PipelineResult result = pipeline.run({"m.py", c.base, c.left, c.right, "L", "R", std::nullopt, {}, {}});
    EXPECT_TRUE(result.clean);
    EXPECT_EQ(result.merged_content, c.merged);
  }
}

// Merges a person would refuse: lost lines, code broken where both sides
// were sound, an attribute left above another function, a list whose member
// comments would be scattered. Each gives the right text or goes to a person.
TEST(ConvergencePipeline, MergesAPersonWouldRefuse) {
  struct Case {
    std::string label, path, base, left, right;
    std::optional<std::string> merged;  // none: escalated
    std::string escalation = "";         // the start of the escalation's action, when escalated
  };
  const Case cases[] = {
      // Each side's new function keeps its body: "    pass" is needed twice,
      // and each side's function stands whole after the base's.
      {"a line both sides added stays twice", "m.py", "def a():\n    pass\n",
       "def a():\n    pass\n\ndef b():\n    pass\n", "def a():\n    pass\n\ndef c():\n    pass\n",
       "def a():\n    pass\n\ndef b():\n    pass\n\ndef c():\n    pass\n"},
      // A clean line merge is verified like any other result.
      {"a block emptied by two deletions", "m.py", "if a:\n    x\n    y\n", "if a:\n    y\n", "if a:\n    x\n",
       std::nullopt, "Verification failed: Indentation error: expected an indented block after line 1"},
      {"an attribute stays above the function it was written for", "m.rs",
       "fn a() {}\n\n#[cfg(unix)]\nfn z() {}\n", "fn a() {}\n\n#[cfg(unix)]\nfn b() {}\n\n#[cfg(unix)]\nfn z() {}\n",
       "fn a() {}\n\nfn c() {}\n\n#[cfg(unix)]\nfn z() {}\n",
       "fn a() {}\n\n#[cfg(unix)]\nfn b() {}\n\nfn c() {}\n\n#[cfg(unix)]\nfn z() {}\n"},
      {"decorators shared with the next definition", "m.ts", "@Injectable()\nclass Z {}\n",
       "@Injectable()\nclass B {}\n\n@Injectable()\nclass Z {}\n",
       "@Injectable()\nclass C {}\n\n@Injectable()\nclass Z {}\n",
       "@Injectable()\nclass B {}\n\n@Injectable()\nclass C {}\n\n@Injectable()\nclass Z {}\n"},
      {"members of a use list carrying comments", "m.rs", "use crate::{foo};\n\nfn a() {}\n",
       "use crate::{foo, /* bar */ bar};\n\nfn a() {}\n", "use crate::{foo, /* baz */ baz};\n\nfn a() {}\n",
       std::nullopt, "Pattern matched with low confidence"},
  };
  const ConvergencePipeline pipeline = ConvergencePipeline::with_config({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const PipelineResult result = pipeline.run({c.path, c.base, c.left, c.right, "L", "R", std::nullopt, {}, {}});
    EXPECT_EQ(result.merged_content, c.merged);
    if (c.merged) continue;
    ASSERT_FALSE(result.escalations.empty());
    EXPECT_TRUE(result.escalations[0].recommended_action.starts_with(c.escalation))
        << result.escalations[0].recommended_action;
  }
}

// Each side adds a binding of one name the base lacks, in another form: no
// road calls the merge clean. The pipeline escalates; the region resolver
// leaves a region to a person where the line merge has regions, and the
// clean gate refuses the line merge where it has none.
TEST(ConvergencePipeline, OneNameBoundOnceOnEveryRoad) {
  struct Case {
    std::string label, path, base, left, right;
  };
  const std::string get = "import functools\n\n\ndef get(url, timeout):\n    return (url, timeout)\n";
  const std::string script = "export const a = 1;\n";
  const std::string exports = "function f () {\n  return 1\n}\n";
  const Case cases[] = {
      {"a function and a partial", "m.py", get, get + "\n\ndef fetch(url):\n    return get(url, timeout=10)\n",
       get + "\n\nfetch = functools.partial(get, timeout=30)\n"},
      {"a class and a named tuple", "m.py", "from collections import namedtuple\n",
       "from collections import namedtuple\n\n\nclass Point:\n    pass\n",
       "from collections import namedtuple\n\n\nPoint = namedtuple(\"Point\", \"x y\")\n"},
      {"a function and the branches of an if", "m.py", "import os\n", "import os\n\n\ndef fetch(u):\n    return u\n",
       "import os\n\n\nif FAST:\n    def fetch(u):\n        return 1\nelse:\n    def fetch(u):\n        return 2\n"},
      {"an import bound again below it", "m.py", "from net import fetch\n\n\ndef main():\n    return fetch(1)\n",
       "from net import fetch\n\n\ndef main():\n    return fetch(2)\n",
       "from net import fetch\n\n\ndef fetch(u):\n    return u\n\n\ndef main():\n    return fetch(1)\n"},
      {"two default export functions", "m.ts", script, script + "\nexport default function one() {\n  return 1\n}\n",
       script + "\nexport default function two() {\n  return 2\n}\n"},
      {"two default export classes", "m.js", script, script + "\nexport default class A {\n}\n",
       script + "\nexport default class B {\n}\n"},
      {"two anonymous default exports", "m.js", script, script + "\nexport default function () {\n  return 1\n}\n",
       script + "\nexport default function () {\n  return 2\n}\n"},
      {"two default export objects", "m.ts", script, script + "\nexport default {\n  a: 1,\n}\n",
       script + "\nexport default {\n  b: 2,\n}\n"},
      {"two exports objects", "m.js", exports + "module.exports = { f }\n",
       exports + "function g () {}\nmodule.exports = { f, g }\n",
       exports + "function h () {}\nmodule.exports = { f, h }\n"},
  };
  const ConvergencePipeline pipeline = ConvergencePipeline::with_config({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(pipeline.run({c.path, c.base, c.left, c.right, "L", "R", std::nullopt, {}, {}}).clean);
    const LineMerge texts(c.base, c.left, c.right);
    const MergeResult merged = texts.merge();
    if (const auto* regions = std::get_if<std::vector<ConflictRegion>>(&merged)) {
      EXPECT_FALSE(region_resolver::resolve_conflict_regions(c.path, texts, *regions, "L", "R").fully_resolved);
    } else {
      EXPECT_FALSE(clean_gate::judge(c.path, c.base, c.left, c.right, std::get<std::string>(merged)).passed());
    }
  }
}

// A string literal keeps its bytes and a run of lines a side added stays
// unbroken: each side appends to the base, one a definition holding a
// literal that runs across lines. Each gives the right text or goes to a
// person.
TEST(ConvergencePipeline, LiteralsAndRunsStayWhole) {
  struct Case {
    std::string label, path, base, left, right;
    std::optional<std::string> merged;  // none: escalated
  };
  const Case cases[] = {
      {"a method's triple-quoted string", "m.py", "class C:\n    def m(self):\n        return 1\n",
       "class C:\n    def m(self):\n        return 1\n\n    def p(self):\n        s = \"\"\"a\nb\"\"\"\n"
       "        return s\n",
       "class C:\n    def m(self):\n        return 1\n\n\ndef q():\n    return 3\n",
       "class C:\n    def m(self):\n        return 1\n\n    def p(self):\n        s = \"\"\"a\nb\"\"\"\n"
       "        return s\n\n\ndef q():\n    return 3\n"},
      {"a module-level help text", "m.py", "def a():\n    return 1\n",
       "def a():\n    return 1\n\n\nHELP = \"\"\"usage:\n  run\n\"\"\"\n",
       "def a():\n    return 1\n\n\ndef q():\n    return 3\n",
       "def a():\n    return 1\n\n\nHELP = \"\"\"usage:\n  run\n\"\"\"\n\n\ndef q():\n    return 3\n"},
      {"a Go raw string", "m.go", "package m\n\nfunc a() {}\n", "package m\n\nfunc a() {}\n\nconst S = `a\nb`\n",
       "package m\n\nfunc a() {}\n\nfunc q() {}\n", "package m\n\nfunc a() {}\n\nconst S = `a\nb`\n\nfunc q() {}\n"},
      {"a JavaScript template literal", "m.js", "function a() {\n  return 1;\n}\n",
       "function a() {\n  return 1;\n}\n\nfunction p() {\n  return `x\ny`;\n}\n",
       "function a() {\n  return 1;\n}\n\nfunction q() {\n  return 3;\n}\n",
       "function a() {\n  return 1;\n}\n\nfunction p() {\n  return `x\ny`;\n}\n\nfunction q() {\n  return 3;\n}\n"},
      {"a Rust raw string", "m.rs", "fn a() {}\n", "fn a() {}\n\nconst S: &str = r#\"a\nb\"#;\n",
       "fn a() {}\n\nfn q() {}\n", "fn a() {}\n\nconst S: &str = r#\"a\nb\"#;\n\nfn q() {}\n"},
      // The left side's raw string runs across a base line both sides kept,
      // so its two regions each hold a piece of it: the right side's
      // function composed into the first would land inside the string.
      {"a raw string cut by the regions", "m.go", "package m\n\n// x\nvar keep = 1\nfunc z() {}\n",
       "package m\n\nvar doc = `x\nvar keep = 1\nend`\nfunc z() {}\n",
       "package m\n\nfunc y() {}\nvar keep = 1\nfunc w() {}\nfunc z() {}\n", std::nullopt},
  };
  const ConvergencePipeline pipeline = ConvergencePipeline::with_config({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const PipelineResult result = pipeline.run({c.path, c.base, c.left, c.right, "L", "R", std::nullopt, {}, {}});
    EXPECT_EQ(result.merged_content, c.merged);
  }
}

TEST(ConvergencePipeline, RecommendedActionPerReason) {
  using Kind = EscalationReason::Kind;
  const std::pair<EscalationReason, std::string> cases[] = {
      {EscalationReason(Kind::DeleteVsModify), "Review whether deletion or modification is correct"},
      {EscalationReason(Kind::NoPatternMatch), "Manual review required — no deterministic pattern matched"},
      {EscalationReason(Kind::LowConfidence), "Pattern matched with low confidence — review suggestion"},
      {EscalationReason(Kind::ConflictingSpecs), "Spec-aware resolution found conflicting spec claims"},
      {EscalationReason(Kind::LowLlmConfidence), "LLM confidence was below threshold"},
      {EscalationReason(Kind::LlmSanityCheckFailed), "LLM sanity check failed"},
      {EscalationReason(Kind::VerificationFailed), "Merged output failed verification"},
      {EscalationReason::internal_error("boom"), "Internal error: boom"},
  };
  for (const auto& [reason, action] : cases) EXPECT_EQ(recommended_action(reason), action);
}

}  // namespace
}  // namespace zelk::convergence
