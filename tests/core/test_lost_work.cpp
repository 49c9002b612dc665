#include "core/convergence/lost_work.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::convergence::lost_work {
namespace {

using Lines = std::vector<std::string>;

TEST(LostWork, DroppedLinesOfARegion) {
  struct Case {
    std::string label;
    ConflictRegion region;
    Lines resolved;
    Lines dropped;
  };
  const Case cases[] = {
      {"both sides kept", {3, {}, {"a", "b"}, {"c"}}, {"a", "b", "c"}, {}},
      {"a side's line missing", {3, {}, {"a", "b"}, {"c"}}, {"a", "c"}, {"b"}},
      {"the base line is no side's work", {3, {"x"}, {"x", "a"}, {"b"}}, {"a", "b"}, {}},
      {"re-indented is changed", {3, {"  x"}, {"    x"}, {"  x", "y"}}, {"  x", "y"}, {"    x"}},
      // A line both sides added at one place counts once; whether each
      // side's block needs its own copy is the runs' question (BrokenRun).
      {"a line both sides added at one place counts once", {3, {}, {"x", "y"}, {"x"}}, {"x", "y"}, {}},
      {"both copies kept", {3, {}, {"}", "a"}, {"}", "b"}}, {"}", "a", "}", "b"}, {}},
      {"a line one side added twice and the other once needs two", {3, {}, {"}", "a", "}"}, {"}", "b"}},
       {"}", "a", "b"}, {"}"}},
      {"two copies added by one side need two", {3, {}, {"}", "a", "}"}, {"b"}}, {"}", "a", "b"}, {"}"}},
      {"every side's copy beyond the base's", {3, {"}"}, {"}", "}"}, {"}"}}, {"}"}, {"}"}},
      {"an empty resolution drops everything added", {3, {"x"}, {"a"}, {"b"}}, {}, {"a", "b"}},
  };
  const Carried nothing_elsewhere = [](std::string_view) { return false; };
  for (const Case& c : cases) EXPECT_EQ(dropped_lines(c.region, c.resolved, nothing_elsewhere), c.dropped) << c.label;
}

// A run of lines a side added stands in the resolution one line after the
// other, or the resolution broke it.
TEST(LostWork, BrokenRun) {
  struct Case {
    std::string label;
    ConflictRegion region;
    Lines resolved;
    Lines broken;
  };
  const Case cases[] = {
      {"both sides' runs one after the other", {3, {}, {"def a():", "    return 1"}, {"def b():", "    return 2"}},
       {"def a():", "    return 1", "", "def b():", "    return 2"}, {}},
      {"a blank line inside a string", {3, {}, {"    s = \"\"\"a", "b\"\"\""}, {"def q():"}},
       {"    s = \"\"\"a", "", "b\"\"\"", "", "def q():"}, {"    s = \"\"\"a", "b\"\"\""}},
      {"blank lines at a run's ends are composition's", {3, {}, {"", "def a():", "    pass", ""}, {"def b():"}},
       {"def a():", "    pass", "", "", "def b():"}, {}},
      {"one side's run holds the other's: the shared line once", {3, {}, {"x", "y"}, {"x"}}, {"x", "y"}, {}},
      {"each side's block needs its own copy", {3, {}, {"}", "a"}, {"}", "b"}}, {"}", "a", "b"}, {"}", "b"}},
      // Two new functions whose bodies the alignment put first in the region.
      {"a body line of each side's function",
       {2, {}, {"    pass", "", "def b():"}, {"    pass", "", "def c():"}},
       {"    pass", "", "", "", "def b():", "", "def c():"},
       {"    pass", "", "def b():"}},
      {"base lines split runs", {3, {"k"}, {"a", "k", "b"}, {"k", "c"}}, {"k", "b", "a", "c"}, {}},
      {"imports and decorators are moved on purpose", {3, {}, {"import os", "@cache", "def f():"}, {"import re"}},
       {"import os", "import re", "@cache", "def f():"}, {}},
      {"a run moved apart from itself", {3, {}, {"a", "b", "c"}, {"d"}}, {"a", "b", "d", "c"}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(broken_run(c.region, c.resolved), c.broken) << c.label;
}

// An added import survives in another statement that binds each of its
// names to the same thing; the file's own language reads the statements.
TEST(LostWork, ImportsCoveredByMergedStatements) {
  struct Case {
    std::string label;
    std::string path, merged, line;
    bool covered;
  };
  const Case cases[] = {
      {"Python names merged into one statement", "m.py", "from x import a, b\n", "from x import b", true},
      {"a Python module imported with others", "m.py", "import os, sys\n", "import sys", true},
      {"another module is not the same thing", "m.py", "from y import a\n", "from x import a", false},
      {"an alias binds another name", "m.py", "from x import a\n", "from x import a as z", false},
      {"a name missing from the merged statement", "m.py", "from x import a\n", "from x import a, b", false},
      {"TypeScript named imports", "m.ts", "import { a, b } from \"./x\";\n", "import { b } from \"./x\";", true},
      {"a side-effect import binds nothing and must stay", "m.js", "import \"./x.css\";\n", "import \"./x.css\";",
       false},
      {"Rust uses", "m.rs", "use std::io::{Read, Write};\n", "use std::io::Write;", true},
      {"not an import", "m.py", "from x import a\n", "a = 1", false},
      // The path's language decides: a TypeScript statement in a Python
      // file is no import of the file.
      {"the file's language, not the line's look", "m.py", "import { a, b } from \"./x\";\n",
       "import { a } from \"./x\";", false},
  };
  for (const Case& c : cases) {
    const MergedImports imports(c.merged, language_of_path(c.path));
    EXPECT_EQ(imports.covers(c.line), c.covered) << c.label;
    const ConflictRegion region{1, {}, {c.line}, {}};
    const Carried carried = [&imports](std::string_view line) { return imports.covers(line); };
    EXPECT_EQ(dropped_lines(region, {}, carried).empty(), c.covered) << c.label;
  }
}

// A path without a known extension reads each statement by its own look.
TEST(LostWork, UnknownExtensionReadsStatementsByTheirText) {
  const ImportReader reader(language_of_path("notes.txt"));
  EXPECT_FALSE(reader.bindings("from x import a").empty());
  EXPECT_FALSE(reader.bindings("use std::io::Write;").empty());
  EXPECT_TRUE(reader.bindings("plain words").empty());
  const ImportReader python(language_of_path("m.py"));
  EXPECT_TRUE(python.bindings("use std::io::Write;").empty());
}

// A Go line read alone is an import where it is an import declaration or
// one spec of a group; a statement of code holding a parenthesis or a
// string is none.
TEST(LostWork, GoImportLinesReadAlone) {
  const ImportReader go(language_of_path("m.go"));
  for (const char* line : {"import \"fmt\"", "import log \"example.com/x/log\"", "import (", "\t\"fmt\"",
                           "\tlog \"example.com/x/log\"", "\t_ \"embed\"", "\t. \"math\"", "\t\"os\" // files",
                           "import `fmt`"}) {
    EXPECT_TRUE(go.is_import(line)) << line;
  }
  for (const char* line : {"\treturn check()", "\tlog.Print(\"x\")", "func check() error {", "imports := load(\"a\")",
                           "\tx := \"y\"", "\trun(2)", "\tdefer f.Close()", "\tfmt.Println(\"a\", b)"}) {
    EXPECT_FALSE(go.is_import(line)) << line;
  }
}

}  // namespace
}  // namespace zelk::convergence::lost_work
