// Tidying what a merge itself left behind in one file, and nothing else. A
// line the base or a side holds is somebody's work: tidying never moves it,
// never removes it except in the two cases below, and writes every line
// with the ending it had. Only module-level import statements (whole: one
// continued over several lines is one statement, and an import shown
// inside a Python string is none) and the spacing of top-level Python
// definitions are touched:
// - a statement the merged text holds more often than the base and either
//   side do (both sides added it, each in its own place) keeps as many
//   copies as the text that holds most of them, the first ones;
// - a Python "from" statement goes when the merge removed the last use of
//   every name it binds: the merged code no longer mentions the name, while
//   each text that imports it (the base, a side) mentions it there. An
//   import that stands unused already in a text that holds it is that
//   text's choice (used later, imported for its side effect, re-exported)
//   and stays, and so do "from __future__" statements, a package
//   __init__'s imports (its exports) and every statement when a text holds
//   an import statement whose brackets never close properly;
// - before a line that opens a top-level definition the language's style
//   spaces (Python's "def " and "class " lines, counted from the
//   decorators directly above them), blank lines are added up to two where
//   the merge composed it under other code: it or the code line above it
//   lies in lines a pattern or the region resolver produced, and no input
//   holds that code line with the definition next below it (blank lines
//   between aside). An added blank line ends as the line above it does.
// Where nothing was composed the merged text comes back byte for byte: a
// clean line merge is written as it merged. Pure; works on texts in memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/types.hpp"

namespace zelk::convergence::cleanup {

// One merged file and the three texts it was merged from.
struct MergedFile {
  // Its file name tells a package's exports file (language.hpp).
  std::string_view path;
  // The language the merge read the texts in, chosen from the path where
  // the merge began. A file of no language of its own is tidied as Python
  // when its first deciding import is a Python "from" statement.
  const Language& language;
  std::string_view base;
  std::string_view left;
  std::string_view right;
  std::string_view merged;
  // The lines of `merged` (0-based, half-open) that a pattern or the region
  // resolver produced in a conflict region's place.
  std::vector<Range> composed;
};

// The merged text tidied as above.
std::string post_merge_cleanup(const MergedFile& file);

// Whether `word` occurs in `text` with no ASCII letter, digit or "_" directly
// before or after it. An empty word occurs nowhere.
bool contains_word(std::string_view text, std::string_view word);

}  // namespace zelk::convergence::cleanup
