// Tidying one merged file. A module-level import statement repeated later in
// the file is dropped (a later Python "from" statement of a module joins the
// first one), a Python file's "from" statements lose the names its code no
// longer mentions, and its top-level definitions get two blank lines before
// them. Only unindented import statements are touched, whole (a statement
// continued over several lines is one statement); imports inside functions
// and blocks, "from __future__" statements, statements that carry a comment
// and the imports of a package's __init__ (its exports) are never dropped,
// an import shown inside a Python string is no import, and a file with an
// import statement whose brackets never close properly keeps all its
// imports. Every other line stays as it was. Pure; works on the text alone.
//
// A rebuilt text keeps the line ending of the text it was made from when
// every line of it ends in "\r\n", and joins with "\n" otherwise (so a mixed
// text gets "\n" throughout); it ends with a line ending when the text did,
// and a last empty line stays.
#pragma once

#include <string>
#include <string_view>

namespace zelk::convergence::cleanup {

// The merged text tidied; `path` gives the language (Python by a py or pyi
// ending; a path of no known language is read as Python when its first
// deciding import is a Python "from" statement). A file without a
// module-level import statement comes back as it was, or only spaced for
// Python.
std::string post_merge_cleanup(std::string_view text, std::string_view path);

// Two blank lines before every top-level "def " or "class " line that is not
// the text's first, counted before the decorator lines directly above it
// (fewer are filled up, more are cut to two). A line inside a string, a
// bracket or a "\" continuation is not a definition.
std::string fix_python_formatting(std::string_view text);

// Whether `word` occurs in `text` with no ASCII letter, digit or "_" directly
// before or after it. An empty word occurs nowhere.
bool contains_word(std::string_view text, std::string_view word);

}  // namespace zelk::convergence::cleanup
