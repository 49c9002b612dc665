// Shared by the language analyzer tests: a unit written as one line of text
// (kind, span, name, metadata sorted by key) so that a table of expected
// units reads like the source it was cut from, and the check that every
// result covers its text line by line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::testing {

// One text and the units it must be cut into, each as `render` writes it.
struct UnitCase {
  std::string text;
  std::vector<std::string> units;
};

// Two texts and whether the analyzer holds them equivalent.
struct EquivalenceCase {
  std::string a;
  std::string b;
  bool equivalent;
};

inline std::string_view kind_name(convergence::UnitKind kind) {
  switch (kind) {
    case convergence::UnitKind::Import:
      return "Import";
    case convergence::UnitKind::Definition:
      return "Definition";
    case convergence::UnitKind::Statement:
      return "Statement";
    case convergence::UnitKind::Reserved:
      return "Reserved";
    case convergence::UnitKind::Comment:
      return "Comment";
    case convergence::UnitKind::Blank:
      return "Blank";
    case convergence::UnitKind::Unparsed:
      return "Unparsed";
  }
  return "?";
}

// "Import 1-2 | name=a.b | import_lang=python | import_module=a.b": the kind,
// the span, the name when there is one (also when empty), then each
// metadata entry in key order.
inline std::string render(const convergence::StructuralUnit& unit) {
  std::string out =
      std::string(kind_name(unit.kind)) + ' ' + std::to_string(unit.start_line) + '-' + std::to_string(unit.end_line);
  if (unit.name) out += " | name=" + *unit.name;
  for (const auto& [key, value] : unit.metadata) out += " | " + key + '=' + value;  // a map: in key order
  return out;
}

// The lines of a text the way every analyzer cuts it, written out here
// independently of the code under test.
inline std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string line(text.substr(0, feed));
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
  }
  return lines;
}

// Units follow each other without gap or overlap from the first line to the
// last, each holding exactly its lines, with no children.
inline void expect_covers(const std::vector<convergence::StructuralUnit>& units, std::string_view text) {
  const std::vector<std::string> lines = text_lines(text);
  std::size_t next = 0;
  for (const convergence::StructuralUnit& unit : units) {
    ASSERT_EQ(unit.start_line, next) << render(unit);
    ASSERT_LT(unit.start_line, unit.end_line) << render(unit);
    ASSERT_LE(unit.end_line, lines.size()) << render(unit);
    std::string content;
    for (std::size_t i = unit.start_line; i < unit.end_line; ++i)
      content += (i > unit.start_line ? "\n" : "") + lines[i];
    EXPECT_EQ(unit.content, content) << render(unit);
    EXPECT_TRUE(unit.children.empty()) << render(unit);
    next = unit.end_line;
  }
  EXPECT_EQ(next, lines.size());
}

inline void expect_units(const convergence::LanguageAnalyzer& analyzer, const UnitCase& c) {
  SCOPED_TRACE(c.text);
  const std::vector<convergence::StructuralUnit> units = analyzer.parse_structure(c.text);
  std::vector<std::string> rendered;
  for (const convergence::StructuralUnit& unit : units) rendered.push_back(render(unit));
  EXPECT_EQ(rendered, c.units);
  expect_covers(units, c.text);
}

// Each case's content read alone gives exactly that one import.
inline void expect_single_imports(const convergence::LanguageAnalyzer& analyzer,
                                  const std::vector<convergence::Import>& cases) {
  for (const convergence::Import& c : cases) {
    EXPECT_EQ(analyzer.extract_imports(c.content), std::vector<convergence::Import>{c}) << c.content;
  }
}

// A detail parser reads each case's content into its module and names.
inline void expect_details(convergence::ImportDetailParser parse, const std::vector<convergence::Import>& cases) {
  for (const convergence::Import& c : cases) {
    const convergence::ImportDetails details = parse(c.content);
    EXPECT_EQ(details.module, c.module) << c.content;
    EXPECT_EQ(details.names, c.names) << c.content;
  }
}

// Checked both ways round: the normal forms are compared, so the answer
// never depends on the order of the arguments.
inline void expect_equivalence(const convergence::LanguageAnalyzer& analyzer, const EquivalenceCase& c) {
  EXPECT_EQ(analyzer.are_semantically_equivalent(c.a, c.b), c.equivalent) << '[' << c.a << "] [" << c.b << ']';
  EXPECT_EQ(analyzer.are_semantically_equivalent(c.b, c.a), c.equivalent) << '[' << c.b << "] [" << c.a << ']';
}

// Imports, comments and blank runs may always move, statements, the
// reserved kind and unparsed lines never; definitions as the language says.
inline void expect_ordering(const convergence::LanguageAnalyzer& analyzer, bool definitions_keep_order) {
  using convergence::UnitKind;
  const std::pair<UnitKind, bool> cases[] = {
      {UnitKind::Import, false},   {UnitKind::Definition, definitions_keep_order},
      {UnitKind::Statement, true}, {UnitKind::Reserved, true},
      {UnitKind::Comment, false},  {UnitKind::Blank, false},
      {UnitKind::Unparsed, true},
  };
  for (const auto& [kind, matters] : cases) EXPECT_EQ(analyzer.ordering_matters(kind), matters) << kind_name(kind);
}

}  // namespace zelk::testing
