#include "core/convergence/clean_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::convergence::clean_gate {
namespace {

// What the gate refuses, in its order: the verifier (a fault the merge
// made), the traceability check (a line no input holds), the copy count (a
// line a side added missing).
TEST(CleanGate, Judge) {
  struct Case {
    std::string label, path, base, left, right, merged;
    std::string refusal;  // the start of the refusal; empty: passed
  };
  const Case cases[] = {
      {"the line merge of changes in different places", "m.py", "a = 1\nb = 2\n", "a = 10\nb = 2\n",
       "a = 1\nb = 20\n", "a = 10\nb = 20\n", ""},
      {"one function defined twice", "m.py", "x = 1\n", "def g():\n    return 1\nx = 1\n",
       "x = 1\ndef g():\n    return 2\n", "def g():\n    return 1\nx = 1\ndef g():\n    return 2\n",
       "Verification failed: Duplicate function definition 'g'"},
      {"one name assigned twice", "m.py", "x = 1\n", "VALUE = 'a'\nx = 1\n", "x = 1\nVALUE = 'b'\n",
       "VALUE = 'a'\nx = 1\nVALUE = 'b'\n", "Verification failed: Name 'VALUE' assigned 2 times"},
      {"a name a side assigned twice already", "m.py", "x = 1\n", "V = 1\nV = 2\nx = 1\n", "x = 2\n",
       "V = 1\nV = 2\nx = 2\n", ""},
      {"two Go functions of one name", "m.go", "package m\n", "package m\n\nfunc B() {}\n",
       "package m\n\nfunc B() int { return 1 }\n", "package m\n\nfunc B() {}\n\nfunc B() int { return 1 }\n",
       "Verification failed: Duplicate function definition 'B'"},
      {"a line no input holds", "f.txt", "a\n", "a\nb\n", "a\nc\n", "a\nb\nc\ninvented here\n",
       "Traceability failed"},
      {"a line a side added missing", "f.txt", "a\n", "a\nb\n", "a\nc\n", "a\nb\n", "Lost work: 1 line(s)"},
      {"a line both sides added once", "f.txt", "a\n", "a\nx\ny\n", "a\nx\n", "a\nx\ny\n", ""},
      {"imports a side added carried by one merged statement", "m.py", "from util import load\n",
       "from util import load, save\nsaved = save\n", "from util import load, dump\ndumped = dump\n",
       "from util import dump, load, save\nsaved = save\ndumped = dump\n", ""},
      {"an import whose name the merged statement lacks", "m.py", "from util import load\n",
       "from util import load, save\n", "from util import load, dump\n", "from util import dump, load\n",
       "Lost work: 1 line(s)"},
  };
  for (const Case& c : cases) {
    const Verdict verdict = judge(c.path, c.base, c.left, c.right, c.merged);
    EXPECT_EQ(verdict.passed(), c.refusal.empty()) << c.label << ": " << verdict.refusal;
    EXPECT_TRUE(verdict.refusal.starts_with(c.refusal)) << c.label << ": " << verdict.refusal;
    EXPECT_TRUE(verdict.verification.has_value()) << c.label;
  }
}

TEST(CleanGate, LostLines) {
  struct Case {
    std::string label, base, left, right, merged;
    std::vector<std::string> lost;
  };
  const Case cases[] = {
      {"every addition kept", "a\n", "a\nb\n", "a\nc\n", "a\nb\nc\n", {}},
      {"the side that added more copies decides", "}\n", "}\n}\n}\n", "}\n}\n", "}\n", {"}"}},
      {"each missing copy once, the left side's first", "a\n", "a\nb\nb\n", "a\nc\n", "a\n", {"b", "b", "c"}},
      {"a base line a side deleted is no loss", "a\nb\n", "a\n", "a\nb\n", "a\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lost_lines(c.base, c.left, c.right, c.merged), c.lost) << c.label;
}

}  // namespace
}  // namespace zelk::convergence::clean_gate
