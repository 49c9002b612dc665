// What the patterns compare units by.
#pragma once

#include <string_view>
#include <vector>

#include "core/base/text.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence::unit_texts {

// The unit's content without white space at either end.
inline std::string_view trimmed(const StructuralUnit& unit) { return text::trim(unit.content); }

inline bool any_of_kind(const std::vector<StructuralUnit>& units, UnitKind kind) {
  for (const StructuralUnit& unit : units) {
    if (unit.kind == kind) return true;
  }
  return false;
}

// Whether some unit's content is exactly `content`.
inline bool holds_content(const std::vector<StructuralUnit>& units, std::string_view content) {
  for (const StructuralUnit& unit : units) {
    if (unit.content == content) return true;
  }
  return false;
}

}  // namespace zelk::convergence::unit_texts
