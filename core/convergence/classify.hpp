// The second phase: each parsed region gets its conflict class, scope and
// the facts the resolution patterns test, using the analyzer's semantic
// equivalence so that texts differing only in formatting count as equal.
#pragma once

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence::classify {

// Every region of `diff` classified in order, in the diff's language.
Phase2Result run(const StructuralDiff& diff);

// With B, L and R the unit counts of base, left and right:
// none at all Clean; no base: left equivalent to right Clean, else
// BothInserted; base but no left: DeleteVsModify when right has units, else
// BothDeleted; base and left but no right: DeleteVsModify; all three:
// left ~ right Clean, else base ~ left RightOnly, else base ~ right
// LeftOnly, else BothModified (the equivalence asked in exactly those
// argument orders). always_escalate is set for DeleteVsModify.
ClassifiedConflict classify_region(const StructuralConflictRegion& region, const LanguageAnalyzer& analyzer);

// The units' contents joined with "\n" (empty for no units).
std::string units_to_content(const Units& units);

// The kinds of each side without Blank units, whether a named Definition
// of the left shares its name with one of the right, and their scope.
StructuralInfo structural_info(const Units& left, const Units& right);

}  // namespace zelk::convergence::classify
