#include "core/convergence/python_source.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/line/lines.hpp"

namespace zelk {
namespace {

namespace python_source = convergence::python_source;

TEST(PythonSource, StatementStarts) {
  struct Case {
    std::string text;
    std::vector<bool> starts;
  };
  const Case cases[] = {
      {"a = 1\nb = 2\n", {true, true}},
      {"x = (\n1)\ny\n", {true, false, true}},
      {"'''doc\nimport os\n'''\nz\n", {true, false, false, true}},
      {"s = 'a(' # (\nt = \\\n  1\nu\n", {true, true, false, true}},
      // An f-string's field runs across lines, quotes reused inside it; a
      // "\" in a comment continues nothing.
      {"s = f\"{', '.join([\n  'a',  # }\n])}\"\nt = 1  # \\\nu\n", {true, false, false, true, true}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> lines = diff::split_lines(c.text);
    EXPECT_EQ(python_source::Structure(lines).statement_starts(), c.starts) << c.text;
  }
}

// A header is told by its code's last character, wherever its statement
// ends: not by a colon in a comment, a string or a slice.
TEST(PythonSource, BlockHeaders) {
  struct Case {
    std::string text;
    std::vector<bool> headers;
  };
  const Case cases[] = {
      {"if x:  # why\n    y\n", {true, false}},
      {"if (a and\n        b):\n    y\n", {true, false, false}},
      {"x = 1  # not:\ns = 'a:'\nt = u[1:]\n", {false, false, false}},
      {"d = {\n  1:\n  2}\n", {false, false, false}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> lines = diff::split_lines(c.text);
    EXPECT_EQ(python_source::Structure(lines).block_headers(), c.headers) << c.text;
  }
}

TEST(PythonSource, IndentationFaults) {
  struct Case {
    std::string label, text;
    std::optional<std::string> fault;
  };
  const Case cases[] = {
      {"sound blocks", "def a():\n    pass\n\ndef b():\n    if x:\n        y\n    z\n", std::nullopt},
      // A new function whose body the merge put elsewhere.
      {"a header without its body", "def a():\n    pass\n\ndef b():\n\ndef c():\n    pass\n",
       "expected an indented block after line 4"},
      {"a header at the end of the file", "x = 1\nclass A:\n", "expected an indented block after line 2"},
      {"a stray indented line", "import os\n    X\n", "unexpected indent at line 2"},
      {"an unindent to no open level", "if x:\n    y\n  z\n", "unindent does not match any outer level at line 3"},
      // Lines that begin no statement, or hold no code, do not count.
      {"brackets, strings and comments", "x = [\n  1,\n]\ns = '''\n  text\n'''\nif y:\n# note\n    z\n",
       std::nullopt},
      {"a colon inside a comment or string", "x = 1  # note:\ny = ':'\n", std::nullopt},
      {"a one-line block", "if x: y\nz\n", std::nullopt},
      {"a tab is eight columns", "if x:\n\ty\n        z\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> lines = diff::split_lines(c.text);
    EXPECT_EQ(python_source::Structure(lines).indentation_fault(), c.fault) << c.label;
  }
}

// A decorator stands over another decorator or a definition at its own
// indentation, whatever blank lines, comments or lines of its own call lie
// between.
TEST(PythonSource, StrayDecorators) {
  struct Case {
    std::string label, text;
    std::optional<std::size_t> stray;
  };
  const Case cases[] = {
      {"decorated functions and classes",
       "@a\n@b(\n  1)\n\n# why\ndef f():\n    pass\n@c\nasync def g():\n    pass\n@d\nclass C:\n    @property\n    def x(self):\n"
       "        pass\n",
       std::nullopt},
      {"a decorator over an assignment", "import os\n\n@cache\nX = 1\n", 2},
      {"a decorator at the end of the text", "x = 1\n@cache\n", 1},
      {"a method's decorator over the next top-level function", "class A:\n    @staticmethod\ndef f():\n    pass\n", 1},
      {"an \"@\" inside a string or a comment", "s = '''\n@x\n'''\n# @y\nz = 1\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> lines = diff::split_lines(c.text);
    EXPECT_EQ(python_source::Structure(lines).stray_decorator(), c.stray) << c.label;
  }
}

}  // namespace
}  // namespace zelk
