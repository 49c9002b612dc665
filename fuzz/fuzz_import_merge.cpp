// The line-level import mergers on two blocks made of import statements,
// other lines and raw text. No merger fails. The Python merger carries every
// import either side wrote, the Go merger every spec, the statement
// accumulators every non-blank line; the JavaScript merger, given import
// blocks, carries both sides whenever no source is imported under two
// default or two namespace names, the statements it cannot read line for
// line. Every merger is idempotent: merging its own block again (with
// nothing on the other side) gives the same block.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/base/text.hpp"
#include "core/convergence/import_merge.hpp"
#include "fuzz/check.hpp"
#include "fuzz/lines.hpp"

namespace {

namespace im = zelk::convergence::import_merge;
namespace fuzz = zelk::fuzz;
using zelk::convergence::Lang;
using im::LineViews;
using Lines = std::vector<std::string>;
using Views = std::vector<std::string_view>;

// Lines of every language, so that blocks share statements and sources often.
constexpr std::string_view kLines[] = {
    "import { a } from './a';", "import { b as c } from './a';", "import D from './a';", "import E from './a';",
    "import * as ns from './a';", "import * as other from './a';", "import type { T } from './a';",
    "import './side';", "export * from './b';", "export { x } from './b';", "import {", "  y,", "} from './a';",
    "// note", "const r = require('r');", "from m import a", "from m import b as c", "from . import d",
    "from __future__ import annotations", "import os", "import os, sys", "from m import *", "from m import a  # why",
    "import \"fmt\"", "import (", "\t\"os\"", "\tx \"example.com/x\"", ")", "import f \"fmt\"", "use std::io;",
    "use a::{", "    b,", "};", "", "  ",
};

Lines block(FuzzedDataProvider& input) {
  Lines lines;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < count; ++i) {
    if (input.ConsumeIntegralInRange<int>(0, 4) == 0) {
      // Raw text as the merger meets it: cut into lines, no line holding a
      // line feed.
      const std::string raw = input.ConsumeRandomLengthString(30);
      for (std::string_view line : fuzz::split_on_feeds(raw)) lines.emplace_back(line);
    } else {
      lines.emplace_back(kLines[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kLines) - 1)]);
    }
  }
  return lines;
}

std::string shown(const Lines& left, const Lines& right, const Lines& out) {
  std::string text = "left:\n";
  for (const std::string& line : left) text += "  " + line + "\n";
  text += "right:\n";
  for (const std::string& line : right) text += "  " + line + "\n";
  text += "merged:\n";
  for (const std::string& line : out) text += "  " + line + "\n";
  return text;
}

// The lines of `lines` that `keep` accepts.
template <class Keep>
Views only(const Views& lines, Keep&& keep) {
  Views out;
  for (std::string_view line : lines) {
    if (keep(line)) out.push_back(line);
  }
  return out;
}

void check_idempotent(Lines (*merge)(LineViews, LineViews), const Lines& out, const std::string& detail) {
  const Views v = im::views(out);
  fuzz::check(merge(v, {}) == out, "merging a merged block again changed it", detail);
}

// Whether two statements of the blocks may import one source under
// different default or namespace names (the JavaScript merger keeps the
// first). Read loosely, so that it errs towards a clash: any two statements
// with the same text after their last " from " (white space around it and
// a statement's closing semicolons aside) whose parts before a brace
// differ.
bool js_names_clash(const Views& left, const Views& right) {
  std::map<std::string_view, std::string_view> single_by_source;
  std::vector<std::string> joined;
  for (const Views* side : {&left, &right}) {
    for (std::string& line : im::join_multiline_imports(*side)) joined.push_back(std::move(line));
  }
  for (const std::string& line : joined) {
    // Trimmed as the merger trims: white space includes carriage returns
    // and Unicode spaces.
    std::string_view s = zelk::text::trim(line);
    while (s.ends_with(';')) s.remove_suffix(1);
    s = zelk::text::trim(s);
    const std::size_t from = s.rfind(" from ");
    if (from == std::string_view::npos) continue;
    const std::string_view source = zelk::text::trim(s.substr(from + 6));
    std::string_view clause = s.substr(0, std::min(s.find('{'), from));
    // The statement's keyword, then "type": a name spelled like a keyword
    // after them is still a name ("import export { x }").
    if (clause.starts_with("import ") || clause.starts_with("export ")) {
      clause = zelk::text::trim_start(clause.substr(7));
    }
    if (clause.starts_with("type ")) clause.remove_prefix(5);
    clause = zelk::text::trim(clause);
    if (clause.empty()) continue;  // names in braces only
    const auto [at, inserted] = single_by_source.emplace(source, clause);
    if (!inserted && at->second != clause) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const Lines left_lines = block(input);
  const Lines right_lines = block(input);
  const Views left = im::views(left_lines);
  const Views right = im::views(right_lines);

  (void)im::is_import_region(left);
  (void)im::detect_import_language(left);

  const Lines py = im::merge_python_imports(left, right);
  const Views py_views = im::views(py);
  for (const Views* side : {&left, &right}) {
    const Views imports = only(*side, [](std::string_view l) { return im::parse_python_import(l).has_value(); });
    fuzz::check(im::carries_all(Lang::Python, imports, py_views), "the Python merger lost an import",
                shown(left_lines, right_lines, py));
  }
  check_idempotent(im::merge_python_imports, py, shown(left_lines, right_lines, py));

  const Lines go = im::merge_go_imports(left, right);
  const std::vector<std::string> go_specs = im::extract_go_imports(im::views(go));
  for (const Views* side : {&left, &right}) {
    for (const std::string& spec : im::extract_go_imports(*side)) {
      fuzz::check(std::find(go_specs.begin(), go_specs.end(), spec) != go_specs.end(), "the Go merger lost a spec",
                  shown(left_lines, right_lines, go));
    }
  }
  check_idempotent(im::merge_go_imports, go, shown(left_lines, right_lines, go));

  for (auto accumulate : {im::accumulate_statements, im::accumulate_sorted_statements}) {
    const Lines out = accumulate(left, right);
    const Views out_views = im::views(out);
    for (const Views* side : {&left, &right}) {
      fuzz::check(im::carries_all(Lang::Generic, *side, out_views), "an accumulator lost a line",
                  shown(left_lines, right_lines, out));
    }
  }
  // The resolver hands the JavaScript merger import blocks only: a brace
  // left open would run a statement into the next.
  if (!im::is_import_region(left) || !im::is_import_region(right)) return 0;
  const Lines js = im::merge_js_imports(left, right);
  if (!js_names_clash(left, right)) {
    const Views js_views = im::views(js);
    for (const Views* side : {&left, &right}) {
      fuzz::check(im::carries_all(Lang::JavaScript, *side, js_views), "the JavaScript merger lost an import",
                  shown(left_lines, right_lines, js));
    }
  }
  check_idempotent(im::merge_js_imports, js, shown(left_lines, right_lines, js));

  return 0;
}
