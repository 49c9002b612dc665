// The rule that no merge loses work silently: a region reported resolved
// holds every copy of a line either side added there, plus every base copy
// neither side removed, and every run of lines a side added there stands
// unbroken in it. Lines compare byte for byte, so a side that re-indented a
// line changed it, and its version must survive. A line both sides added at
// one place counts once, as far as the runs allow: each side's copy stands
// inside that side's run, so two sides' blocks that each hold a copy of "}"
// need both copies, while a side whose run holds the other's whole run
// (superset containment) gives the shared lines once. One allowance: an added import statement that binds names is kept
// when the merged text's imports bind each of those names to the same
// thing, as merging two imports of one module into one statement does. Pure
// functions of texts in memory; nothing fails.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/conflict_region.hpp"
#include "core/convergence/import_utils.hpp"

namespace zelk::convergence::lost_work {

// The import language of a file: its language's, or, for a Generic file,
// the one each statement's own text shows.
class ImportReader {
 public:
  explicit ImportReader(const Language& language);

  // "name\ntarget" of every name `statement` binds; empty for a line that
  // is no import or binds nothing.
  std::set<std::string> bindings(std::string_view statement) const;
  // Whether `statement` is an import, whatever it binds ("from m import *").
  bool is_import(std::string_view statement) const;

 private:
  Lang lang_of(std::string_view statement) const;

  Lang file_lang_;
};

// The names a whole merged text's imports bind, for asking whether an added
// import survives in another statement.
class MergedImports {
 public:
  MergedImports(std::string_view merged, const Language& language);
  // The same for a merged text its language's analyzer may have cut already.
  explicit MergedImports(const ParsedText& merged);

  // Whether `line` is an import binding at least one name whose every name
  // the merged imports bind to the same thing.
  bool covers(std::string_view line) const;

 private:
  ImportReader reader_;
  std::set<std::string> bound_;
};

// Whether a line a side added, missing as written, still stands in the
// merged text in another form: an import whose statement a merged one
// carries.
using Carried = std::function<bool(std::string_view line)>;

// The lines a side added in `region` that `resolved` (the lines standing in
// its place) lacks. A line is needed as many times as the side that added
// more of it added it (copies beyond the base's), plus the base's copies
// both sides kept; each copy `resolved` lacks is dropped, unless `carried`
// says it stands elsewhere. Left side first, each in its order.
std::vector<std::string> dropped_lines(const ConflictRegion& region, const std::vector<std::string>& resolved,
                                       const Carried& carried);

// The first run of lines a side added in `region` that `resolved` does not
// hold unbroken (its lines one after the other, nothing between them); empty
// when every run stands. A run is a side's consecutive lines that are not
// the base's (each base line of the region accounts for one equal side
// line), without the blank lines at its ends; import and decorator lines
// end a run, as merging imports and gathering decorators move them on
// purpose.
std::vector<std::string> broken_run(const ConflictRegion& region, const std::vector<std::string>& resolved);

}  // namespace zelk::convergence::lost_work
