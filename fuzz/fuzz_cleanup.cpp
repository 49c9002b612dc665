// The post-merge cleanup on four related texts (base, left, right, merged)
// built from code lines and import statements, each line ending in "\n" or
// "\r\n", with some lines of the merged text marked composed; and on raw
// text. Every code line of the merged text survives, as written, with its
// ending and in order; a line the cleanup adds is empty, and only in a
// Python file; an import statement loses copies only beyond the most copies
// an input holds (one at least), unless it is a Python "from" statement none
// of whose names the merged code mentions (never in a package's __init__);
// nothing composed gives the merged text back byte for byte. Raw text must
// never fail, and comes back as it was when nothing is composed.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/convergence/cleanup.hpp"
#include "fuzz/check.hpp"
#include "fuzz/lines.hpp"

namespace {

namespace cleanup = zelk::convergence::cleanup;
namespace fuzz = zelk::fuzz;
using zelk::convergence::language_of_path;
using zelk::convergence::Range;
using Statement = std::vector<std::string_view>;

constexpr std::string_view kPaths[] = {"m.py", "pkg/__init__.py", "m.pyi", "app.ts", "main.go", "lib.rs", "tool"};

// Import statements (each line of one statement listed together), with the
// names a Python "from" statement among them binds that the cleanup may
// find unused. None leaves a bracket open or ends in "\".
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
    {{"from m import c  # noqa"}, {}},
    {{"from . import b"}, {"b"}},
    {{"from m import b; x = 1"}, {}},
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
constexpr std::size_t kImportCount = std::size(kImports);

// Lines that are code: they must survive every cleanup.
constexpr std::string_view kCode[] = {
    "v = a",        "print(b)",        "    return c", "# mentions d",        "x = 'a_b'",       "",
    "   ",          "def f():",        "class K:",     "@dec",                "    from m import a",
    "    import os", "    use std::io;", "export const a = 1;", "mod t {",   "}",
    "app.use(require('r'));", "\tcall(b, c)", "async def g():", "@app.route('/')", "def h(): pass",
};

template <std::size_t N, class T>
const T& pick(FuzzedDataProvider& input, const T (&items)[N]) {
  return items[input.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

enum Text { kBase, kLeft, kRight, kMerged, kTexts };

// One line of the merged text: the import statement it belongs to (its
// index in kImports), or none for code.
struct MergedLine {
  std::optional<std::size_t> import;
  bool first = false;  // the statement's first line
};

struct Built {
  std::array<std::string, kTexts> texts;
  std::vector<MergedLine> merged;                          // one per line of the merged text
  std::array<std::array<std::size_t, kImportCount>, kTexts> copies{};  // statements each text holds
};

// Items (a statement or a code line) each held by some of the four texts,
// in one order, so that the texts share lines as a merge's inputs do.
Built build(FuzzedDataProvider& input) {
  Built built;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 24);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned holders = input.ConsumeIntegralInRange<unsigned>(1, 15);
    const std::string_view ending = input.ConsumeBool() ? "\n" : "\r\n";
    std::optional<std::size_t> import;
    Statement lines;
    if (input.ConsumeBool()) {
      import = input.ConsumeIntegralInRange<std::size_t>(0, kImportCount - 1);
      lines = kImports[*import].lines;
    } else {
      lines = {pick(input, kCode)};
    }
    for (int t = kBase; t < kTexts; ++t) {
      if ((holders & (1U << t)) == 0) continue;
      for (std::string_view line : lines) built.texts[t].append(line).append(ending);
      if (import) ++built.copies[t][*import];
      if (t != kMerged) continue;
      for (std::size_t n = 0; n < lines.size(); ++n) built.merged.push_back({import, n == 0});
    }
  }
  // Sometimes without a final line ending (an empty last line keeps it: it
  // would be no line without).
  std::string& merged = built.texts[kMerged];
  const std::size_t ending = merged.ends_with("\r\n") ? 2 : 1;
  const bool last_has_text = merged.size() > ending && merged[merged.size() - ending - 1] != '\n';
  if (input.ConsumeBool() && last_has_text) merged.resize(merged.size() - ending);
  return built;
}

std::vector<Range> composed_lines(FuzzedDataProvider& input, std::size_t lines) {
  std::vector<Range> ranges(input.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (Range& range : ranges) {
    range.first = input.ConsumeIntegralInRange<std::size_t>(0, lines);
    range.second = input.ConsumeIntegralInRange<std::size_t>(range.first, lines + 1);
  }
  return ranges;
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

// A text's lines as the bytes between its line feeds (a "\r\n" line keeps
// its "\r"), without the empty piece after a final line feed.
fuzz::Lines pieces(std::string_view text) {
  fuzz::Lines lines = fuzz::split_on_feeds(text);
  if (text.empty() || text.ends_with('\n')) lines.pop_back();
  return lines;
}

// Matches the cleaned lines against the merged ones: each is the next
// merged line as it was, ending and all, or an empty line added; the
// merged lines passed over must be import lines. Returns how many copies of
// each statement stand in the cleaned text, and how many lines were added.
struct Matched {
  std::array<std::size_t, kImportCount> kept{};
  std::size_t added = 0;
};

Matched match(const Built& built, std::string_view cleaned, const std::string& shown) {
  const fuzz::Lines in = pieces(built.texts[kMerged]);
  const fuzz::Lines out = pieces(cleaned);
  fuzz::check(in.size() == built.merged.size(), "the builder's lines", shown);
  Matched matched;
  std::size_t i = 0;
  for (std::size_t j = 0; j < out.size(); ++j) {
    const auto same = [&] { return in[i] == out[j]; };
    while (i < in.size() && !same() && built.merged[i].import) ++i;
    if (i < in.size() && same()) {
      if (built.merged[i].import && built.merged[i].first) ++matched.kept[*built.merged[i].import];
      ++i;
      continue;
    }
    fuzz::check(out[j].empty() || out[j] == "\r", "a code line was lost, changed or moved, or a line added", shown);
    ++matched.added;
  }
  for (; i < in.size(); ++i) fuzz::check(built.merged[i].import.has_value(), "a code line was lost at the end", shown);
  return matched;
}

// The merged code an import's names may be used in: its code lines that
// are no import statements themselves.
std::string merged_code(const Built& built) {
  std::string code;
  const fuzz::Lines in = pieces(built.texts[kMerged]);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (built.merged[i].import || in[i].find("import ") != std::string_view::npos) continue;
    code.append(in[i]).append("\n");
  }
  return code;
}

void check_imports(const Built& built, std::string_view path, const std::array<std::size_t, kImportCount>& kept,
                   const std::string& shown) {
  const std::string code = merged_code(built);
  const bool exports = path == "pkg/__init__.py";
  for (std::size_t k = 0; k < kImportCount; ++k) {
    const std::size_t held =
        std::max({std::size_t{1}, built.copies[kBase][k], built.copies[kLeft][k], built.copies[kRight][k]});
    const std::size_t merged = built.copies[kMerged][k];
    if (kept[k] >= std::min(held, merged)) continue;
    const std::vector<std::string_view>& binds = kImports[k].binds;
    const bool unused = !binds.empty() && std::none_of(binds.begin(), binds.end(), [&](std::string_view name) {
      return has_word(code, name);
    });
    fuzz::check(unused && !exports && kept[k] == 0, "an import lost a copy an input holds, or one still in use",
                shown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string path(pick(input, kPaths));
  if (input.ConsumeBool()) {
    std::array<std::string, kTexts> raw;
    for (std::string& text : raw) text = input.ConsumeRandomLengthString(4096);
    const std::vector<Range> composed = composed_lines(input, 64);
    const std::string cleaned = cleanup::post_merge_cleanup(
        {path, language_of_path(path), raw[kBase], raw[kLeft], raw[kRight], raw[kMerged], composed});
    fuzz::check(!composed.empty() || cleaned == raw[kMerged], "nothing composed, yet the text changed", cleaned);
    return 0;
  }
  const Built built = build(input);
  const std::vector<Range> composed = composed_lines(input, built.merged.size());
  const std::string& merged = built.texts[kMerged];
  const std::string cleaned = cleanup::post_merge_cleanup(
      {path, language_of_path(path), built.texts[kBase], built.texts[kLeft], built.texts[kRight], merged, composed});
  const std::string shown = path + ":\nbase:\n" + built.texts[kBase] + "\nleft:\n" + built.texts[kLeft] +
                            "\nright:\n" + built.texts[kRight] + "\nmerged:\n" + merged + "\ncleaned:\n" + cleaned;
  if (composed.empty()) fuzz::check(cleaned == merged, "nothing composed, yet the text changed", shown);
  const Matched matched = match(built, cleaned, shown);
  check_imports(built, path, matched.kept, shown);
  const bool python_spacing = path.ends_with(".py") || path.ends_with(".pyi") || path == "tool";
  fuzz::check(python_spacing || matched.added == 0, "a line was added outside Python", shown);
  return 0;
}
