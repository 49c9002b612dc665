// The post-merge cleanup on files built from code lines and import
// statements, and on raw text. Code lines (blank ones aside) all survive, as
// written and in order, whatever imports stand around them; a second
// cleanup changes nothing; "from __future__" lines are never dropped; a
// Python name the code still mentions stays imported, and in a package's
// __init__ every imported name stays. Raw text must only never fail and be
// cleaned once for all (unless a line ends in "\r": see below).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/convergence/cleanup.hpp"
#include "fuzz/check.hpp"
#include "fuzz/lines.hpp"

namespace {

namespace cleanup = zelk::convergence::cleanup;
namespace fuzz = zelk::fuzz;
using Statement = std::vector<std::string_view>;

constexpr std::string_view kPaths[] = {"m.py", "pkg/__init__.py", "m.pyi", "app.ts", "main.go", "lib.rs", "tool"};

// Import statements the cleanup may drop or rewrite (each line of one
// statement listed together), with the names a Python "from" statement
// among them binds. None leaves a bracket open or ends in "\".
struct Import {
  Statement lines;
  std::vector<std::string_view> binds;
};
const Import kImports[] = {
    {{"from m import a"}, {"a"}},
    {{"from m import b, c"}, {"b", "c"}},
    {{"from m import a as d"}, {"d"}},
    {{"from n import (", "    a,", "    b,", ")"}, {"a", "b"}},
    {{"from n import (a,", "    c)"}, {"a", "c"}},
    {{"from m import *"}, {}},
    {{"import os"}, {}},
    {{"import os, sys"}, {}},
    {{"import x, \\", "    y"}, {}},
    {{"from __future__ import annotations"}, {}},
    {{"from m import c  # noqa"}, {"c"}},
    {{"from . import b"}, {"b"}},
    {{"from m import b; x = 1"}, {"b"}},
    {{"import { a } from './a';"}, {}},
    {{"import {", "  a,", "  b,", "} from './a';"}, {}},
    {{"export * from './b';"}, {}},
    {{"export { c } from './c';"}, {}},
    {{"const a = require('a');"}, {}},
    {{"import './side';"}, {}},
    {{"import \"fmt\""}, {}},
    {{"import (", "\t\"os\"", "\t\"fmt\"", ")"}, {}},
    {{"use std::io;"}, {}},
    {{"use a::{", "    b,", "    c,", "};"}, {}},
    {{"mod net;"}, {}},
    {{"#include <a.h>"}, {}},
};

// Lines that are code: they must survive every cleanup.
constexpr std::string_view kCode[] = {
    "v = a", "print(b)", "    return c", "# mentions d", "x = 'a_b'", "", "   ", "def f():", "class K:", "@dec",
    "    from m import a", "    import os", "    use std::io;", "export const a = 1;", "mod t {", "}",
    "app.use(require('r'));", "\tcall(b, c)", "async def g():", "@app.route('/')",
};

template <std::size_t N, class T>
const T& pick(FuzzedDataProvider& input, const T (&items)[N]) {
  return items[input.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

struct Built {
  std::string text;
  std::vector<std::string_view> code;     // non-blank code lines, in order
  std::vector<std::string_view> bound;    // names bound by the "from" statements placed
};

Built build(FuzzedDataProvider& input) {
  Built built;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 24);
  for (std::size_t i = 0; i < count; ++i) {
    if (input.ConsumeBool()) {
      const Import& import = pick(input, kImports);
      for (std::string_view line : import.lines) built.text.append(line).append("\n");
      built.bound.insert(built.bound.end(), import.binds.begin(), import.binds.end());
    } else {
      const std::string_view line = pick(input, kCode);
      built.text.append(line).append("\n");
      if (line.find_first_not_of(" \t") != std::string_view::npos) built.code.push_back(line);
    }
  }
  if (input.ConsumeBool() && !built.text.empty()) built.text.pop_back();
  return built;
}

bool is_word_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether `word` stands as a whole word in `text` (an independent reading).
bool has_word(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !is_word_byte(text[at - 1])) && (end == text.size() || !is_word_byte(text[end]))) return true;
  }
  return false;
}

void check_code_kept(const Built& built, const fuzz::Lines& out, const std::string& cleaned) {
  std::size_t next = 0;
  for (std::string_view line : out) {
    if (next < built.code.size() && line == built.code[next]) ++next;
  }
  fuzz::check(next == built.code.size(), "a code line was lost, changed or moved", cleaned);
}

std::size_t count_of(const fuzz::Lines& lines, std::string_view line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

void check_python_names(const Built& built, std::string_view path, const fuzz::Lines& out, const std::string& shown) {
  std::string code;
  for (std::string_view line : built.code) {
    if (line.find("import ") == std::string_view::npos && line.find("use ") == std::string_view::npos) {
      code.append(line).append("\n");
    }
  }
  std::string imports;
  for (std::string_view line : out) {
    if (std::find(built.code.begin(), built.code.end(), line) == built.code.end()) imports.append(line).append("\n");
  }
  const bool package = path == "pkg/__init__.py";
  for (std::string_view name : built.bound) {
    if (package || has_word(code, name)) {
      fuzz::check(has_word(imports, name), "an imported name still in use was dropped", shown);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string path(pick(input, kPaths));
  if (input.ConsumeBool()) {
    // A line that itself ends in "\r" reads, once joined with "\n", as a line
    // with a "\r\n" end, and so loses one "\r" at each cleanup.
    const std::string raw = input.ConsumeRemainingBytesAsString();
    const std::string once = cleanup::post_merge_cleanup(raw, path);
    if (raw.find("\r\r\n") != std::string::npos) return 0;
    fuzz::check(cleanup::post_merge_cleanup(once, path) == once, "a second cleanup changed the text", once);
    return 0;
  }
  const Built built = build(input);
  const std::string once = cleanup::post_merge_cleanup(built.text, path);
  const std::string shown = path + ":\n" + built.text + "\ncleaned:\n" + once;
  fuzz::check(cleanup::post_merge_cleanup(once, path) == once, "a second cleanup changed the text", shown);
  const fuzz::Lines in = fuzz::diff_lines(built.text);
  const fuzz::Lines out = fuzz::diff_lines(once);
  check_code_kept(built, out, shown);
  const std::string_view future = "from __future__ import annotations";
  fuzz::check(count_of(out, future) == count_of(in, future), "a future import was dropped", shown);
  const bool python = path.ends_with(".py") || path.ends_with(".pyi");
  if (python) check_python_names(built, path, out, shown);
  return 0;
}
