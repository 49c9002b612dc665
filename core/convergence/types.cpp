/*
 * Builds structural units, names the conflict enums and derives a conflict scope from unit kinds.
 * Each name function falls back to a fixed string for a value outside its enumerators.
 */
#include "core/convergence/types.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/convergence/quote.hpp"

namespace zelk::convergence {

// Members are initialised in declaration order (kind, content, start_line, end_line, name), not in
// parameter order; children and metadata start empty.
StructuralUnit::StructuralUnit(UnitKind kind_, std::optional<std::string> name_, std::size_t start_line_,
                               std::size_t end_line_, std::string content_)
    : kind(kind_), content(std::move(content_)), start_line(start_line_), end_line(end_line_), name(std::move(name_)) {}

// The transparent std::less<> comparator lets a string_view key be looked up without building a
// std::string. The returned pointer stays valid until that entry is erased or the unit is
// destroyed.
const std::string* StructuralUnit::meta(std::string_view key) const {
  const auto it = metadata.find(key);
  return it == metadata.end() ? nullptr : &it->second;
}

std::string_view to_string(ConflictScope scope) {
  switch (scope) {
    case ConflictScope::Import: return "Import";
    case ConflictScope::Definition: return "Definition";
    case ConflictScope::IntraFunction: return "IntraFunction";
    case ConflictScope::Mixed: return "Mixed";
  }
  return "Mixed";
}

ConflictScope scope_from_unit_kinds(const std::vector<UnitKind>& left, const std::vector<UnitKind>& right) {
  // This test must come first because std::all_of over empty ranges is true, which would otherwise
  // classify two empty sides as Import.
  if (left.empty() && right.empty()) return ConflictScope::Mixed;
  const auto all = [&](auto&& holds) {
    return std::all_of(left.begin(), left.end(), holds) && std::all_of(right.begin(), right.end(), holds);
  };
  // The order matters for one empty side: left empty with right {Definition} gives Definition.
  // Left {Import} with right {Import, Definition} fails all three tests and gives Mixed.
  if (all([](UnitKind k) { return k == UnitKind::Import; })) return ConflictScope::Import;
  if (all([](UnitKind k) { return k == UnitKind::Definition; })) return ConflictScope::Definition;
  // Reserved counts as a statement here, so left {Statement} with right {Reserved} gives
  // IntraFunction.
  if (all([](UnitKind k) { return k == UnitKind::Statement || k == UnitKind::Reserved; })) {
    return ConflictScope::IntraFunction;
  }
  return ConflictScope::Mixed;
}

std::string_view to_string(ConflictType type) {
  switch (type) {
    case ConflictType::Clean: return "Clean";
    case ConflictType::LeftOnly: return "LeftOnly";
    case ConflictType::RightOnly: return "RightOnly";
    case ConflictType::BothInserted: return "BothInserted";
    case ConflictType::DeleteVsModify: return "DeleteVsModify";
    case ConflictType::BothModified: return "BothModified";
    case ConflictType::BothDeleted: return "BothDeleted";
  }
  return "Clean";
}

std::string_view description(ConflictType type) {
  switch (type) {
    case ConflictType::Clean: return "No conflict (clean merge)";
    case ConflictType::LeftOnly: return "Only the left side changed this region";
    case ConflictType::RightOnly: return "Only the right side changed this region";
    case ConflictType::BothInserted: return "Both sides inserted new content at the same location";
    case ConflictType::DeleteVsModify: return "One side deleted content that the other modified";
    case ConflictType::BothModified: return "Both sides modified the same region";
    case ConflictType::BothDeleted: return "Both sides deleted this region";
  }
  return "";
}

// This constructor rejects InternalError, which ensures that every InternalError reason is built
// by internal_error with its text.
EscalationReason::EscalationReason(Kind kind) : kind_(kind) {
  if (kind == Kind::InternalError) throw std::invalid_argument("an internal-error escalation carries a text");
}

// The braced return calls the private two-argument constructor, which skips the check in the
// public one.
EscalationReason EscalationReason::internal_error(std::string text) { return {Kind::InternalError, std::move(text)}; }

std::string EscalationReason::to_string() const {
  switch (kind_) {
    case Kind::DeleteVsModify: return "DeleteVsModify";
    case Kind::NoPatternMatch: return "NoPatternMatch";
    case Kind::LowConfidence: return "LowConfidence";
    case Kind::ConflictingSpecs: return "ConflictingSpecs";
    case Kind::LowLlmConfidence: return "LowLlmConfidence";
    case Kind::LlmSanityCheckFailed: return "LlmSanityCheckFailed";
    case Kind::VerificationFailed: return "VerificationFailed";
    // The text is escaped and quoted by quoted_literal, so quotes inside it cannot end the
    // parenthesised literal.
    case Kind::InternalError: return "InternalError(" + quoted_literal(text_) + ")";
  }
  return "";
}

}  // namespace zelk::convergence
