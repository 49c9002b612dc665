/*
 * Tests the convergence value types: the conflict scope derived from both sides' unit kinds, the
 * textual names of conflict types, scopes and escalation reasons, the quoting of literal text, the
 * JSON round trip of a conflict region, and the deep copying of a structural unit's metadata.
 */
#include "core/convergence/types.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/convergence/conflict_region.hpp"
#include "core/convergence/quote.hpp"
#include "tests/core/expect_error.hpp"

namespace zelk::convergence {
namespace {

using K = UnitKind;

// Both sides' kinds are pooled: all Import gives Import, all Definition gives Definition, and
// Statement gives IntraFunction, with Reserved beside it changing nothing. An empty side defers to
// the other, two empty sides give Mixed, and so do Comment, Unparsed or any mix of kinds.
TEST(ConflictScope, FromUnitKinds) {
  const struct {
    std::vector<K> left;
    std::vector<K> right;
    ConflictScope scope;
  } cases[] = {
      {{}, {}, ConflictScope::Mixed},
      {{K::Import}, {}, ConflictScope::Import},
      {{}, {K::Import, K::Import}, ConflictScope::Import},
      {{K::Import, K::Import}, {K::Definition}, ConflictScope::Mixed},
      {{K::Definition}, {K::Definition, K::Definition}, ConflictScope::Definition},
      {{K::Statement}, {K::Statement}, ConflictScope::IntraFunction},
      {{K::Statement, K::Reserved}, {K::Reserved}, ConflictScope::IntraFunction},
      {{K::Statement}, {K::Comment}, ConflictScope::Mixed},
      {{K::Unparsed}, {K::Unparsed}, ConflictScope::Mixed},
      {{K::Statement}, {K::Definition}, ConflictScope::Mixed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope_from_unit_kinds(c.left, c.right), c.scope)
        << c.left.size() << " left, " << c.right.size() << " right kinds";
  }
}

// Each conflict type prints as its enumerator name and has a one-sentence description; of the
// scopes, only IntraFunction is checked here.
TEST(ConflictTypes, TextualFormsAndDescriptions) {
  const struct {
    ConflictType type;
    std::string_view name;
    std::string_view description;
  } cases[] = {
      {ConflictType::Clean, "Clean", "No conflict (clean merge)"},
      {ConflictType::LeftOnly, "LeftOnly", "Only the left side changed this region"},
      {ConflictType::RightOnly, "RightOnly", "Only the right side changed this region"},
      {ConflictType::BothInserted, "BothInserted", "Both sides inserted new content at the same location"},
      {ConflictType::DeleteVsModify, "DeleteVsModify", "One side deleted content that the other modified"},
      {ConflictType::BothModified, "BothModified", "Both sides modified the same region"},
      {ConflictType::BothDeleted, "BothDeleted", "Both sides deleted this region"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.type), c.name);
    EXPECT_EQ(description(c.type), c.description);
  }
  EXPECT_EQ(to_string(ConflictScope::IntraFunction), "IntraFunction");
}

TEST(EscalationReason, TextualForms) {
  using Kind = EscalationReason::Kind;
  const struct {
    EscalationReason reason;
    std::string text;
  } cases[] = {
      {EscalationReason(Kind::DeleteVsModify), "DeleteVsModify"},
      {EscalationReason(Kind::NoPatternMatch), "NoPatternMatch"},
      {EscalationReason(Kind::LowConfidence), "LowConfidence"},
      {EscalationReason(Kind::ConflictingSpecs), "ConflictingSpecs"},
      {EscalationReason(Kind::LowLlmConfidence), "LowLlmConfidence"},
      {EscalationReason(Kind::LlmSanityCheckFailed), "LlmSanityCheckFailed"},
      {EscalationReason(Kind::VerificationFailed), "VerificationFailed"},
      {EscalationReason::internal_error("boom"), "InternalError(\"boom\")"},
      {EscalationReason::internal_error("say \"hi\"\\"), "InternalError(\"say \\\"hi\\\"\\\\\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reason.to_string(), c.text);
  // InternalError needs a message, so building it from the bare kind throws invalid_argument;
  // internal_error is the way to make one.
  EXPECT_THROW(static_cast<void>(EscalationReason(Kind::InternalError)), std::invalid_argument);
}

TEST(QuotedLiteral, EscapesWhatIsNotVisible) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {"plain é", "\"plain é\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("nul\0tab\tcr\rlf\n", 14), "\"nul\\0tab\\tcr\\rlf\\n\""},
      {"bell\x07 del\x7f", "\"bell\\u{7} del\\u{7f}\""},
      {"nbsp\xC2\xA0zwsp\xE2\x80\x8B", "\"nbsp\\u{a0}zwsp\\u{200b}\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},  // invalid bytes read as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.text), c.quoted);
}

// to_json writes base_start, base_lines, left_lines and right_lines in that order. Reading back
// either the value or a strict parse of its compact text gives an equal region.
TEST(ConflictRegion, SerializesFourKeysInOrderAndReadsBack) {
  const ConflictRegion region{3, {"b"}, {"X", "Y"}, {}};
  const json::Value value = region.to_json();
  EXPECT_EQ(json::write_compact(value),
            R"({"base_start":3,"base_lines":["b"],"left_lines":["X","Y"],"right_lines":[]})");
  EXPECT_EQ(ConflictRegion::from_json(value), region);
  EXPECT_EQ(ConflictRegion::from_json(json::parse_strict(json::write_compact(value))), region);
}

// Each refusal is a Json error carrying the given text: a missing right_lines, a negative
// base_start, and a number where a line string belongs.
TEST(ConflictRegion, RefusesMissingOrMistypedKeys) {
  testing::expect_error(
      [] { ConflictRegion::from_json(json::parse_strict(R"({"base_start":1,"base_lines":[],"left_lines":[]})")); },
      ErrorKind::Json, "missing field `right_lines`");
  testing::expect_error(
      [] {
        ConflictRegion::from_json(
            json::parse_strict(R"({"base_start":-1,"base_lines":[],"left_lines":[],"right_lines":[]})"));
      },
      ErrorKind::Json, "invalid");
  testing::expect_error(
      [] {
        ConflictRegion::from_json(
            json::parse_strict(R"({"base_start":1,"base_lines":[1],"left_lines":[],"right_lines":[]})"));
      },
      ErrorKind::Json, "invalid type");
}

// The constructor takes a kind, a name, two numbers and the text. Children and metadata start
// empty, and meta returns nullptr for an absent key.
TEST(StructuralUnit, BuildsWithoutChildrenOrMetadataAndCopiesDeeply) {
  StructuralUnit unit(UnitKind::Definition, std::string("f"), 4, 6, "def f():\n    pass");
  EXPECT_TRUE(unit.children.empty());
  EXPECT_TRUE(unit.metadata.empty());
  EXPECT_EQ(unit.meta(metadata::kDefKind), nullptr);
  unit.metadata.emplace(metadata::kDefKind, "function");
  // The copy owns its metadata: rewriting its entry leaves the original at "function", and the two
  // then compare unequal.
  StructuralUnit copy = unit;
  copy.metadata[std::string(metadata::kDefKind)] = "class";
  EXPECT_EQ(*unit.meta(metadata::kDefKind), "function");
  EXPECT_NE(copy, unit);
}

}  // namespace
}  // namespace zelk::convergence
