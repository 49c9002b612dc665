/*
 * Tests the LLM-assisted merge step: the prompt built from a classified conflict and an optional
 * earlier suggestion, the text rendering of units, and the parsing of a model reply into a scored
 * proposal. It also tests the resolver that sends the prompt to a backend. Expected prompts are
 * rebuilt line by line from a fixed table, so any change of wording shows as a mismatch. Replies
 * are scored against the named units of each side. ScriptedBackend is given a list of replies, a
 * model name and a shared log whose recorded prompts the tests read to count backend calls.
 */
#include "core/convergence/llm_resolver.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/convergence/strings.hpp"
#include "tests/core/conflict_fixture.hpp"
#include "tests/core/scripted_backend.hpp"

namespace zelk {
namespace {

using namespace zelk::testing;
using convergence::language_of_path;
using convergence::NoOpBackend;
using convergence::StructuredLlmResolver;
namespace llm_resolver = convergence::llm_resolver;

// The closing instructions of every expected prompt; they must match the resolver's text byte for
// byte.
const std::vector<std::string> kInstructions = {
    "## Instructions",
    "1. Merge the left and right versions into a single correct result.",
    "2. Preserve ALL intentional changes from both sides.",
    "3. Do NOT silently drop any content — if content was added by either side, include it.",
    "4. If the changes are truly incompatible, respond with EXACTLY \"INCOMPATIBLE\" on the first line.",
    "5. Otherwise, respond with ONLY the merged code — no explanation, no markdown fences, no commentary."};

// The prompt as its table of lines describes it.
std::string expected_prompt(const std::string& path, const std::string& type, const std::string& scope,
                            const std::string& base, const std::string& left, const std::string& right,
                            const std::string& section) {
  // Order of the prompt: preamble, file, conflict type, scope, then base, left and right each
  // fenced, then the suggestion section. The instructions follow, joined by "\n" with one trailing
  // newline.
  std::vector<std::string> lines = {
      "You are a code merge assistant. Your task is to merge two conflicting versions of a code region into a single "
      "correct result.",
      "", "## File", path, "", "## Conflict Type", type, "", "## Scope", scope, "",
      "## Base Version (common ancestor)", "```", base, "```", "",
      "## Left Version (Agent A)", "```", left, "```", "",
      "## Right Version (Agent B)", "```", right, "```", section};
  lines.insert(lines.end(), kInstructions.begin(), kInstructions.end());
  return convergence::strings::join(lines, "\n") + "\n";
}

// The right side has two statements, so it renders as "x = 3\ny = 3" while the others render as
// one line.
ClassifiedConflict modified_region() {
  return conflict(ConflictType::BothModified, {statement("x = 1")}, {statement("x = 2")},
                  {statement("x = 3"), statement("y = 3")});
}

TEST(Phase5, MergePrompt) {
  const ResolutionProposal suggestion{"additive_composition", "x = 2\nx = 3", "Composed both", {}, 0.88};
  // With no suggestion, a fixed "No Phase 3 suggestion" section stands in its place.
  EXPECT_EQ(llm_resolver::build_merge_prompt(modified_region(), std::nullopt, "src/app.py"),
            expected_prompt("src/app.py", "Both sides modified the same region", "IntraFunction", "x = 1", "x = 2",
                            "x = 3\ny = 3", "\n## No Phase 3 suggestion available.\n"));
  // A suggestion adds its pattern, explanation and fenced content; its confidence of 0.88 is shown
  // as "88%".
  EXPECT_EQ(llm_resolver::build_merge_prompt(modified_region(), suggestion, "src/app.py"),
            expected_prompt("src/app.py", "Both sides modified the same region", "IntraFunction", "x = 1", "x = 2",
                            "x = 3\ny = 3",
                            "\n## Phase 3 Suggestion (confidence: 88%)\nPattern: additive_composition\n"
                            "Explanation: Composed both\nProposed content:\n```\nx = 2\nx = 3\n```\n"));

  // The empty base and the empty right side both render as "(empty)", and the overridden Import
  // scope is what the prompt names.
  ClassifiedConflict inserted = conflict(ConflictType::BothInserted, {}, {import("import a")}, {});
  inserted.info.scope = convergence::ConflictScope::Import;
  EXPECT_EQ(llm_resolver::build_merge_prompt(inserted, std::nullopt, "m.py"),
            expected_prompt("m.py", "Both sides inserted new content at the same location", "Import", "(empty)",
                            "import a", "(empty)", "\n## No Phase 3 suggestion available.\n"));
}

TEST(Phase5, SuggestionConfidenceIsAWholePercentage) {
  struct Case {
    double confidence;
    std::string shown;
  };
  // The percentage is rounded, not cut: 0.996 shows 100 and 0.00001 shows 0.
  const Case cases[] = {{0.88, "88"}, {1.0, "100"}, {0.00001, "0"}, {0.996, "100"}, {0.6, "60"}};
  for (const Case& c : cases) {
    const ResolutionProposal suggestion{"p", "c", "e", {}, c.confidence};
    const std::string prompt = llm_resolver::build_merge_prompt(modified_region(), suggestion, "a.txt");
    EXPECT_NE(prompt.find("## Phase 3 Suggestion (confidence: " + c.shown + "%)\n"), std::string::npos) << c.confidence;
  }
}

TEST(Phase5, UnitsToText) {
  EXPECT_EQ(llm_resolver::units_to_text({}), "(empty)");
  // Units are joined by newlines, so a blank unit in the middle gives an empty line; no units at
  // all give "(empty)".
  EXPECT_EQ(llm_resolver::units_to_text({statement("a"), blank(""), statement("b")}), "a\n\nb");
}

// Left: an import of os and a function alpha (34 bytes); right: a function
// beta (24 bytes).
ClassifiedConflict named_region(ConflictType type) {
  // Three names in all: os, alpha and beta; the scoring checks which of them a reply mentions.
  return conflict(type, {}, {import("import os", "os"), definition("def alpha():\n    return 1", "alpha")},
                  {definition("def beta():\n    return 2", "beta")});
}

TEST(Phase5, ReplyParsing) {
  const std::string whole = "import os\ndef alpha():\n    return 1\ndef beta():\n    return 2";
  struct Case {
    std::string label;
    std::string reply;
    ConflictType type;
    std::optional<std::string> code;
    double confidence = 0;
  };
  // The expected confidences are written as the same float arithmetic. A full reply keeps 0.7. A
  // reply shorter than the longer inserted side loses 0.15. Missing most names loses 0.25, and
  // missing one name in three loses 0.1. The lone "```" reply loses 0.3 and 0.25. Empty fences,
  // "INCOMPATIBLE" and whitespace-only replies give no proposal.
  const Case cases[] = {
      {"keeps every name and is long enough", whole, ConflictType::BothModified, whole, 0.7},
      {"the same reply to inserted lines", "  " + whole + "\n\n", ConflictType::BothInserted, whole, 0.7},
      {"shorter than the longer inserted side", "import os\nalpha beta", ConflictType::BothInserted,
       "import os\nalpha beta", 0.5499999999999999},
      {"leaves out most named units", "import os  # keep everything else", ConflictType::BothModified,
       "import os  # keep everything else", 0.44999999999999996},
      {"leaves out one named unit in three", "import os\nalpha()  # combined", ConflictType::BothModified,
       "import os\nalpha()  # combined", 0.7 + -0.1},
      {"fenced with a language name", "```python\nimport os\ndef alpha(): beta()\n```", ConflictType::BothModified,
       "import os\ndef alpha(): beta()", 0.7},
      {"fenced with carriage returns", "```\r\nimport os\r\nalpha(beta)\r\n```", ConflictType::BothModified,
       "import os\nalpha(beta)", 0.7},
      {"a single fence line is not fenced", "```", ConflictType::BothModified, "```", (0.7 - 0.3) + -0.25},
      {"an unclosed fence is taken whole", "```\nimport os alpha beta\nmore", ConflictType::BothModified,
       "```\nimport os alpha beta\nmore", 0.7},
      {"an empty fence", "```\n```", ConflictType::BothModified, std::nullopt},
      {"incompatible", "INCOMPATIBLE: both rename alpha", ConflictType::BothModified, std::nullopt},
      {"white space only", " \n\t ", ConflictType::BothModified, std::nullopt},
      // 0.39999999999999997 - 0.15 - 0.25 is just below zero: clamped and refused.
      {"very short, every name left out", "x", ConflictType::BothInserted, std::nullopt},
  };
  for (const Case& c : cases) {
    // A .txt language is passed, so the result depends only on the reply and the conflict's units.
    const auto proposal = llm_resolver::parse_llm_response(c.reply, named_region(c.type), language_of_path("src/app.txt"));
    ASSERT_EQ(proposal.has_value(), c.code.has_value()) << c.label;
    if (!proposal) continue;
    // The parsed proposal carries the plain "llm-assisted" pattern; the model name is added later
    // by the resolver.
    EXPECT_EQ(*proposal, (ResolutionProposal{"llm-assisted", *c.code, "Resolved by LLM-assisted merge", {},
                                             c.confidence}))
        << c.label;
  }
}

// Sides with no named units: no name can be missing, so only the length penalty applies.
TEST(Phase5, ShortReplyToUnnamedSides) {
  const ClassifiedConflict region = conflict(ConflictType::BothModified, {statement("base line")},
                                             {statement("a long left statement of 34 bytes")},
                                             {statement("another right statement of 28")});
  const auto proposal = llm_resolver::parse_llm_response("x = 1", region, language_of_path("a.txt"));
  ASSERT_TRUE(proposal);
  // 0.7 less 0.3 for a reply far shorter than the 34- and 28-byte sides.
  EXPECT_EQ(proposal->confidence, 0.39999999999999997);
}

TEST(Phase5, ResolverAsksTheBackendAndNamesTheModel) {
  const ResolutionProposal suggestion{"eof_append", "x = 2", "e", {}, 0.7};
  const auto log = std::make_shared<ScriptedBackend::Log>();
  const StructuredLlmResolver resolver(std::make_unique<ScriptedBackend>(
      std::vector<std::optional<std::string>>{"x = 2\nx = 3\ny = 3", std::nullopt}, "m", log));

  const auto proposal = resolver.resolve(modified_region(), suggestion, "src/app.py", language_of_path("src/app.py"));
  ASSERT_TRUE(proposal);
  // The resolver appends the backend's model name in parentheses to the pattern.
  EXPECT_EQ(proposal->pattern, "llm-assisted(m)");
  EXPECT_EQ(proposal->content, "x = 2\nx = 3\ny = 3");
  // Exactly one prompt is sent for the first call, identical to what build_merge_prompt makes.
  EXPECT_EQ(log->prompts, std::vector{llm_resolver::build_merge_prompt(modified_region(), suggestion, "src/app.py")});

  // The second scripted reply is empty, so there is no proposal, yet the prompt was still sent.
  EXPECT_FALSE(resolver.resolve(modified_region(), std::nullopt, "src/app.py", language_of_path("src/app.py")))
      << "no reply";
  EXPECT_EQ(log->prompts.size(), 2u);

  // A Clean conflict is refused before any backend call, as the unchanged log size shows.
  ClassifiedConflict clean = modified_region();
  clean.conflict_type = ConflictType::Clean;
  EXPECT_FALSE(resolver.resolve(clean, suggestion, "src/app.py", language_of_path("src/app.py")));
  EXPECT_EQ(log->prompts.size(), 2u) << "a clean conflict never reaches the backend";
}

TEST(Phase5, NoOpBackendNeverAnswers) {
  const NoOpBackend backend;
  EXPECT_EQ(backend.complete("anything"), std::nullopt);
  EXPECT_EQ(backend.model_name(), "none");
  const StructuredLlmResolver resolver(std::make_unique<NoOpBackend>());
  // The no-op backend yields no proposal for every conflict type tried.
  for (const ConflictType type : {ConflictType::BothModified, ConflictType::BothInserted, ConflictType::DeleteVsModify}) {
    EXPECT_FALSE(resolver.resolve(named_region(type), std::nullopt, "a.py", language_of_path("a.py")));
  }
}

}  // namespace
}  // namespace zelk
