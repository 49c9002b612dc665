// Conflict regions written by hand for the pattern and resolver tests:
// units given as (kind, content[, name]) and a conflict built from three
// unit lists, with the facts the patterns read filled in as classification
// fills them.
#pragma once

#include <initializer_list>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/convergence/classify.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence {

// Readable failures for proposal comparisons.
inline void PrintTo(const ResolutionProposal& p, std::ostream* os) {
  *os << "{pattern: " << p.pattern << ", content: \"" << p.content << "\", explanation: \"" << p.explanation
      << "\", warnings: [";
  for (const std::string& w : p.warnings) *os << "\"" << w << "\" ";
  *os << "], confidence: " << p.confidence << "}";
}

}  // namespace zelk::convergence

namespace zelk::testing {

using convergence::ClassifiedConflict;
using convergence::ConflictType;
using convergence::ResolutionProposal;
using convergence::StructuralUnit;
using convergence::UnitKind;
using convergence::Units;

inline StructuralUnit unit(UnitKind kind, std::string content, std::optional<std::string> name = std::nullopt,
                           std::initializer_list<std::pair<const std::string, std::string>> metadata = {}) {
  StructuralUnit u(kind, std::move(name), 0, 0, std::move(content));
  u.metadata.insert(metadata.begin(), metadata.end());
  return u;
}

inline StructuralUnit import(std::string content, std::optional<std::string> name = std::nullopt) {
  return unit(UnitKind::Import, std::move(content), std::move(name));
}
inline StructuralUnit definition(std::string content, std::optional<std::string> name) {
  return unit(UnitKind::Definition, std::move(content), std::move(name));
}
inline StructuralUnit statement(std::string content) { return unit(UnitKind::Statement, std::move(content)); }
inline StructuralUnit comment(std::string content) { return unit(UnitKind::Comment, std::move(content)); }
inline StructuralUnit blank(std::string content = "") { return unit(UnitKind::Blank, std::move(content)); }

// The structural facts are computed as classification computes them.
inline ClassifiedConflict conflict(ConflictType type, Units base, Units left, Units right) {
  ClassifiedConflict c;
  c.info = convergence::classify::structural_info(left, right);
  c.region.base_units = std::move(base);
  c.region.left_units = std::move(left);
  c.region.right_units = std::move(right);
  c.conflict_type = type;
  c.always_escalate = type == ConflictType::DeleteVsModify;
  return c;
}

}  // namespace zelk::testing
