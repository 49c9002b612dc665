// The vocabulary of the convergence engine: the structural units a language
// analyzer cuts a text into, the parsed and classified forms of a conflict
// region, the class and scope of a conflict, the resolutions that patterns
// and resolvers propose, and the reasons for handing a conflict to a person.
// Every type is a plain value (copying copies deeply); they live for one
// file's run through the engine and are never stored. The raw region of the
// line merge, which does travel to Python and back, is ConflictRegion
// (conflict_region.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convergence/language.hpp"

namespace zelk::convergence {

// The kind of a structural unit. The values are fixed: 3 is reserved (no
// analyzer builds it; the scope rules count it with Statement).
enum class UnitKind : std::uint8_t {
  Import = 0,      // an import, use or include statement (possibly several lines)
  Definition = 1,  // a named definition with its body: function, class, type, constant
  Statement = 2,   // any other code line or statement
  Reserved = 3,
  Comment = 4,     // a comment line or block
  Blank = 5,       // one or more whitespace-only lines
  Unparsed = 6,    // a non-blank line of a file no language analyzer understands
};

// The keys analyzers write into StructuralUnit::metadata; a key with
// nothing to say is left out rather than written empty.
namespace metadata {
inline constexpr std::string_view kImportLang = "import_lang";      // language of an import
inline constexpr std::string_view kImportModule = "import_module";  // module path of an import
inline constexpr std::string_view kImportNames = "import_names";    // names, byte-sorted, joined with ", "
inline constexpr std::string_view kDefKind = "def_kind";            // "function", "class", ...
inline constexpr std::string_view kVisibility = "visibility";       // e.g. "export"
inline constexpr std::string_view kDecorators = "decorators";       // trimmed lines joined with ", "
inline constexpr std::string_view kAsync = "async";                 // "true" for an async definition
}  // namespace metadata

// One unit of source text. `content` is its lines, untrimmed, joined with
// "\n" without a final newline; `start_line` and `end_line` are the 0-based
// index of its first line and the index after its last line within the
// parsed text. Only Import units (the module) and Definition units (the
// defined name) carry a name. Metadata is read by key only.
struct StructuralUnit {
  using Metadata = std::map<std::string, std::string, std::less<>>;

  // A unit with empty children and empty metadata; analyzers then add
  // metadata entries.
  StructuralUnit(UnitKind kind, std::optional<std::string> name, std::size_t start_line, std::size_t end_line,
                 std::string content);

  // The value under `key`, or nullptr.
  const std::string* meta(std::string_view key) const;

  UnitKind kind;
  std::string content;
  std::size_t start_line;
  std::size_t end_line;
  std::optional<std::string> name;
  std::vector<StructuralUnit> children;
  Metadata metadata;

  bool operator==(const StructuralUnit&) const = default;
};

using Units = std::vector<StructuralUnit>;

// A half-open range [first, second).
using Range = std::pair<std::size_t, std::size_t>;

// A conflict region whose three texts were parsed (phase 1). Units of a side
// are empty when that side's joined lines are empty. `base_range` runs from
// the region's base_start over its base lines; the side ranges from 0 over
// the side's lines (over its units in a decomposed sub-conflict).
struct StructuralConflictRegion {
  Units base_units;
  Units left_units;
  Units right_units;
  Range base_range{0, 0};
  Range left_range{0, 0};
  Range right_range{0, 0};

  bool operator==(const StructuralConflictRegion&) const = default;
};

// Phase 1's result for a file with conflicts: the regions in merge order,
// parsed in `language` by the analyzer named `analyzer_name`.
struct StructuralDiff {
  std::string file_path;
  std::string analyzer_name;
  Lang language = Lang::Generic;
  std::vector<StructuralConflictRegion> regions;

  bool operator==(const StructuralDiff&) const = default;
};

// What kind of code a conflict touches.
enum class ConflictScope : std::uint8_t { Import = 0, Definition = 1, IntraFunction = 2, Mixed = 3 };

// The variant name ("Import", "IntraFunction", ...).
std::string_view to_string(ConflictScope scope);

// The scope of the left kinds followed by the right kinds: Mixed when there
// are none; Import, Definition or IntraFunction when every kind is Import,
// every kind is Definition, or every kind is Statement or Reserved; Mixed
// for anything else (a comment, an unparsed line, or a mixture). Blank
// kinds are expected to have been left out by the caller.
ConflictScope scope_from_unit_kinds(const std::vector<UnitKind>& left, const std::vector<UnitKind>& right);

// The class of a conflict.
enum class ConflictType : std::uint8_t {
  Clean = 0,
  LeftOnly = 1,
  RightOnly = 2,
  BothInserted = 3,
  DeleteVsModify = 4,
  BothModified = 5,
  BothDeleted = 6,
};

// The variant name ("BothInserted"), the word written as a conflict class.
std::string_view to_string(ConflictType type);
// The sentence describing the class ("Both sides modified the same region").
std::string_view description(ConflictType type);

// Facts phase 2 computes about the two sides of a region: the kinds of the
// units of each side in order, Blank units left out; whether a named
// Definition of the left side and one of the right side share a name
// (exact text); and the scope of the two kind lists.
struct StructuralInfo {
  std::vector<UnitKind> left_kinds;
  std::vector<UnitKind> right_kinds;
  bool defines_same_name = false;
  ConflictScope scope = ConflictScope::Mixed;

  bool operator==(const StructuralInfo&) const = default;
};

// One classified region (phase 2). `always_escalate` is set exactly when
// the class is DeleteVsModify; the conflict's scope is `info.scope`.
struct ClassifiedConflict {
  StructuralConflictRegion region;
  StructuralInfo info;
  ConflictType conflict_type = ConflictType::Clean;
  bool always_escalate = false;

  ConflictScope scope() const { return info.scope; }
  bool operator==(const ClassifiedConflict&) const = default;
};

// Phase 2's result: one classified conflict per region, in region order.
struct Phase2Result {
  std::string file_path;
  std::string analyzer_name;
  std::vector<ClassifiedConflict> conflicts;

  bool operator==(const Phase2Result&) const = default;
};

// A proposed resolution of one region. `pattern` names its producer (a
// pattern name, a strategy name, "decomposed", ...); `content` is the
// replacement text, lines joined with "\n"; `confidence` lies in [0, 1].
struct ResolutionProposal {
  std::string pattern;
  std::string content;
  std::string explanation;
  std::vector<std::string> warnings;
  double confidence = 0.0;

  bool operator==(const ResolutionProposal&) const = default;
};

// The resolution of one conflict region as the rebuild takes it: the lines
// (without terminators) that take the region's place. Empty `content` means
// escalated or unresolved, and the rebuild then keeps its fallback.
struct RegionResolution {
  std::string strategy;
  double confidence = 0.0;
  std::vector<std::string> content;

  bool operator==(const RegionResolution&) const = default;
};

// Why a region is handed to a person. Only InternalError carries a text.
class EscalationReason {
 public:
  enum class Kind : std::uint8_t {
    DeleteVsModify = 0,
    NoPatternMatch = 1,
    LowConfidence = 2,
    ConflictingSpecs = 3,
    LowLlmConfidence = 4,
    LlmSanityCheckFailed = 5,
    VerificationFailed = 6,
    InternalError = 7,
  };

  // Any kind but InternalError (std::invalid_argument for that one).
  explicit EscalationReason(Kind kind);
  static EscalationReason internal_error(std::string text);

  Kind kind() const { return kind_; }
  // The InternalError text; empty for every other kind.
  const std::string& text() const { return text_; }
  // The variant name; for InternalError the name followed by the text as a
  // quoted, escaped literal in parentheses: InternalError("a \"b\"").
  std::string to_string() const;

  bool operator==(const EscalationReason&) const = default;

 private:
  EscalationReason(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace zelk::convergence
