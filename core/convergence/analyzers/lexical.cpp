/*
 * Builds the line-level pieces that language analyzers combine. cut_units splits a text into lines
 * and marks each line that begins inside a literal running across lines. cut_lines then asks the
 * caller's unit_at for the unit at each position, stretches that unit over any literal
 * continuation, and resumes where it ends. The comment, blank and bracket helpers give unit_at
 * ready-made cut points. collapsed_normal_form produces the text that equivalence checks compare.
 */
#include "core/convergence/analyzers/lexical.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "core/base/text.hpp"
#include "core/convergence/literals.hpp"
#include "core/convergence/strings.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::lexical {

StructuralUnit unit_of(UnitKind kind, std::optional<std::string> name, const Lines& lines, std::size_t start,
                       std::size_t end) {
  // The span is lines[start, end), so start must not exceed end and end must not exceed
  // lines.size().
  return StructuralUnit(kind, std::move(name), start, end,
                        diff::join_lines(std::span(lines).subspan(start, end - start)));
}

bool is_blank(std::string_view line) { return text::trim(line).empty(); }

std::size_t run_end(const Lines& lines, std::size_t start, bool (*belongs)(std::string_view)) {
  // The start line is taken whether or not it passes `belongs`, so every run holds at least one
  // line.
  std::size_t end = start + 1;
  while (end < lines.size() && belongs(lines[end])) ++end;
  return end;
}

StructuralUnit line_comment_run(const Lines& lines, std::size_t start) {
  // The lambda captures nothing, so it converts to the plain function pointer that run_end takes.
  const auto is_line_comment = [](std::string_view line) { return text::trim(line).starts_with("//"); };
  return unit_of(UnitKind::Comment, std::nullopt, lines, start, run_end(lines, start, is_line_comment));
}

StructuralUnit flat_block_comment(const Lines& lines, std::size_t start) {
  std::size_t end = start;
  while (end < lines.size() && !contains(lines[end], "*/")) ++end;
  return unit_of(UnitKind::Comment, std::nullopt, lines, start, std::min(end + 1, lines.size()));
}

StructuralUnit blank_run(const Lines& lines, std::size_t start) {
  return unit_of(UnitKind::Blank, std::nullopt, lines, start, run_end(lines, start, is_blank));
}

namespace {

Units cut_lines(const Lines& lines, const InLiteral& in_literal, const UnitAt& unit_at) {
  Units units;
  // The walk goes on from the end of the unit just pushed, so unit_at must return a unit that ends
  // after i; otherwise the same line would be cut again.
  for (std::size_t i = 0; i < lines.size(); i = units.back().end_line) {
    StructuralUnit unit = unit_at(lines, i, in_literal);
    std::size_t end = unit.end_line;
    while (end < lines.size() && in_literal[end]) ++end;
    if (end != unit.end_line) {
      unit.end_line = end;
      // The content is rebuilt only when the unit was stretched, because unit_at already joined
      // its own lines.
      unit.content = diff::join_lines(std::span(lines).subspan(unit.start_line, end - unit.start_line));
    }
    units.push_back(std::move(unit));
  }
  return units;
}

}  // namespace

Units cut_units(std::string_view content, Lang lang, const UnitAt& unit_at) {
  const Lines lines = diff::split_lines(content);
  // Without tokens, the literal continuations are found by rescanning the lines for `lang`.
  return cut_lines(lines, literals::continuations(lines, lang), unit_at);
}

Units cut_units(const ParsedText& text, const UnitAt& unit_at) {
  const Lines lines = diff::split_lines(text.text());
  // A parsed text supplies the literal continuations from its tokens instead of rescanning.
  return cut_lines(lines, literals::continuations(text.tokens(), lines.size()), unit_at);
}

void put(StructuralUnit& unit, std::string_view key, std::string_view value) {
  unit.metadata.insert_or_assign(std::string(key), std::string(value));
}

void set_import_metadata(StructuralUnit& unit, std::string_view lang, std::string_view module,
                         std::vector<std::string> names) {
  put(unit, metadata::kImportLang, lang);
  put(unit, metadata::kImportModule, module);
  // With no names, the names key is never written.
  if (names.empty()) return;
  // Sorting makes two imports that list the same names in a different order produce equal
  // metadata.
  std::stable_sort(names.begin(), names.end());
  put(unit, metadata::kImportNames, join_comma(names));
}

std::string join_comma(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += texts[i];
  }
  return out;
}

std::vector<std::string> leading_run(const Lines& lines, std::size_t start,
                                     std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> run;
  for (std::size_t i = start; i < lines.size(); ++i) {
    const std::string_view trimmed = text::trim(lines[i]);
    if (!starts_with_any(trimmed, prefixes)) break;
    run.emplace_back(trimmed);
  }
  return run;
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

std::string_view identifier_prefix(std::string_view text, std::string_view extra) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const text::Decoded d = text::decode_next(text, pos);
    // `extra` is consulted only for ASCII scalars; a multibyte character is never compared by its
    // first byte.
    const bool ascii_extra = d.scalar < 0x80 && contains(extra, text.substr(pos, 1));
    // Combining marks may only follow another character, so an identifier never starts with one.
    const bool mark = pos > 0 && text::is_combining_mark(d.scalar);
    if (!d.valid || !(d.scalar == U'_' || ascii_extra || mark || text::is_alphanumeric(d.scalar))) break;
    pos += d.length;
  }
  return text.substr(0, pos);
}

std::string_view up_to_space_or(std::string_view text, std::string_view stops) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const text::Decoded d = text::decode_next(text, pos);
    // An invalid byte sequence never stops the scan; it stays in the result.
    if (d.valid && (text::is_whitespace(d.scalar) || (d.scalar < 0x80 && contains(stops, text.substr(pos, 1))))) break;
    pos += d.length;
  }
  return text.substr(0, pos);
}

std::string_view strip_all_suffix(std::string_view text, std::string_view suffix) {
  while (!suffix.empty() && text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  // The search resumes after each match, so replaced text is never rescanned: "aaa" with "aa" to
  // "b" gives "ba".
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos)).append(to);
  }
  return out.append(text.substr(pos));
}

bool BracketDepth::closes_in(std::string_view line) {
  for (const char c : line) {
    if (c == open_) {
      ++depth_;
      opened_ = true;
    } else if (c == close_ && --depth_ == 0) {
      return true;
    }
  }
  return false;
}

std::size_t bracket_block_end(const Lines& lines, std::size_t start, char open, char close) {
  BracketDepth depth(open, close);
  for (std::size_t i = start; i < lines.size(); ++i) {
    if (depth.closes_in(lines[i])) return i + 1;
  }
  return lines.size();
}

std::size_t brace_item_end(const Lines& lines, std::size_t start, bool comma_ends_first_line) {
  const std::string_view first = text::trim(lines[start]);
  const bool ends_first = first.ends_with(';') || (comma_ends_first_line && first.ends_with(','));
  // An item such as "int x;" is one line; an item holding "{" runs to the end of its block.
  if (ends_first && !contains(first, "{")) return start + 1;
  BracketDepth braces('{', '}');
  for (std::size_t i = start; i < lines.size(); ++i) {
    if (braces.closes_in(lines[i])) return i + 1;
    // Before any brace opens, a statement continued over several lines ends at its first later
    // line ending in ";". For "x =" followed by "y;", the result is start + 2.
    if (i > start && !braces.opened() && text::trim(lines[i]).ends_with(';')) return i + 1;
  }
  return lines.size();
}

std::string collapsed_normal_form(std::string_view text, const std::function<std::string(std::string_view)>& rewrite) {
  std::vector<std::string> entries;
  bool previous_empty = false;
  for (const std::string_view line : diff::split_lines(text)) {
    const std::string_view kept = text::trim_end(line);
    if (kept.empty()) {
      // Only the first blank line of a run adds an empty entry, so one blank line and three blank
      // lines normalize the same way.
      if (!previous_empty) entries.emplace_back();
    } else {
      entries.push_back(rewrite(kept));
    }
    previous_empty = kept.empty();
  }
  // When every entry is empty, first is entries.end() and last.base() is entries.begin(), so the
  // loop never runs and the result is "".
  const auto first = std::find_if(entries.begin(), entries.end(), [](const std::string& e) { return !e.empty(); });
  const auto last = std::find_if(entries.rbegin(), entries.rend(), [](const std::string& e) { return !e.empty(); });
  std::string out;
  for (auto it = first; it < last.base(); ++it) {
    if (it != first) out += '\n';
    out += *it;
  }
  return out;
}

}  // namespace zelk::convergence::lexical
