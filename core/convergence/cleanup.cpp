#include "core/convergence/cleanup.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/text.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/import_syntax.hpp"
#include "core/convergence/line_ending.hpp"
#include "core/convergence/python_source.hpp"
#include "core/convergence/strings.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::cleanup {
namespace {

using import_merge::PyImport;
using std::string;
using std::string_view;
using Views = std::vector<string_view>;

bool is_blank(string_view line) { return text::trim(line).empty(); }

bool is_unindented(string_view line) { return !line.empty() && text::trim_start(line).size() == line.size(); }

// The lines joined with the line ending of `original`, ended with one when
// `original` was: so a last empty line (a text ending in "\n\n") survives a
// rebuild.
std::string rebuilt(const std::vector<string_view>& lines, string_view original) {
  return line_ending::join(lines, line_ending::of({original}), original.ends_with('\n'));
}

// ---- Module-level import statements ----

// One piece of the file: a module-level import statement (one or more
// lines) or any other single line.
struct Segment {
  Views lines;
  bool is_import = false;
};

// Follows the brackets of one trimmed line on `open`; false when a closing
// bracket does not match the last one open (or none is).
bool follow_brackets(string_view t, std::string& open) {
  for (const char c : t) {
    if (c == '(' || c == '[' || c == '{') {
      open += c;
    } else if (c == ')' || c == ']' || c == '}') {
      const char opener = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (open.empty() || open.back() != opener) return false;
      open.pop_back();
    }
  }
  return true;
}

bool starts_with_closer(string_view t) {
  return !t.empty() && (t.front() == ')' || t.front() == ']' || t.front() == '}');
}

// The end of the statement that begins at `first`: the line that closes its
// brackets and does not end with a "\". None when it never closes, closes a
// bracket it did not open, or meets another unindented line (not a closing
// bracket) first: such a line is code, and the opening line is then left
// alone rather than taking code with it.
std::optional<std::size_t> statement_end(const Views& lines, std::size_t first) {
  std::string open;
  bool continued = false;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const string_view t = text::trim(lines[i]);
    if (i > first && !continued && is_unindented(lines[i]) && !starts_with_closer(t)) return std::nullopt;
    if (!follow_brackets(t, open)) return std::nullopt;
    continued = t.ends_with('\\');
    if (open.empty() && !continued) return i + 1;
  }
  return std::nullopt;
}

// The file cut into segments, a statement beginning only where `starts`
// allows; none when an unindented import line opens a statement that does
// not close properly. Such a file is broken around its imports, and no
// reading of where that statement ends is safe to rewrite.
std::optional<std::vector<Segment>> cut_segments(const Views& lines, const std::vector<bool>& starts) {
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < lines.size();) {
    if (starts[i] && is_unindented(lines[i]) && import_merge::is_import_line(lines[i])) {
      const auto end = statement_end(lines, i);
      if (!end) return std::nullopt;
      segments.push_back(
          {Views(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.begin() + static_cast<std::ptrdiff_t>(*end)),
           true});
      i = *end;
      continue;
    }
    segments.push_back({{lines[i]}, false});
    ++i;
  }
  return segments;
}

// The statement on one line: trimmed lines without a final "\", blank ones
// left out, joined by single spaces.
string statement_text(const Segment& segment) {
  string out;
  for (string_view line : segment.lines) {
    string_view t = text::trim(line);
    if (t.ends_with('\\')) t = text::trim(t.substr(0, t.size() - 1));
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// ---- Repeated imports ----

bool is_future(const PyImport& import) { return import.module == "__future__"; }

// A kept segment, with the Python "from" statement that later ones of its
// module join, and what replaces its lines: one line rendered anew (never
// empty; empty means none), or nothing once every name it imports went unused.
struct Kept {
  Segment segment;
  std::optional<PyImport> from{};
  string replacement{};
  bool dropped = false;
};

// The key under which an import other than a "from" with names is repeated.
string repeat_key(const std::optional<PyImport>& import, string_view statement) {
  if (!import) return string(statement);
  if (import->is_star) return "from " + import->module + " import *";
  return "import " + import->module;
}

void drop_repeated_imports(const std::vector<Segment>& segments, std::vector<Kept>& out) {
  std::unordered_set<string> seen;
  std::unordered_map<string, std::size_t> first_from;
  for (const Segment& segment : segments) {
    if (!segment.is_import) {
      out.push_back({segment});
      continue;
    }
    const string statement = statement_text(segment);
    std::optional<PyImport> import = import_merge::parse_python_import(statement);
    if (import && is_future(*import)) {
      out.push_back({segment});
    } else if (!import || import->is_plain || import->is_star) {
      if (seen.insert(repeat_key(import, statement)).second) out.push_back({segment});
    } else if (const auto [at, first] = first_from.try_emplace(import->module, out.size()); first) {
      out.push_back({segment, std::move(import)});
    } else {
      Kept& earlier = out[at->second];
      strings::append_missing(earlier.from->names, import->names);
      earlier.replacement = import_merge::render_python_import(*earlier.from);
    }
  }
}

// ---- Unused names ----

bool exports_its_imports(const Language& language, string_view path) {
  if (language.package_exports_stem.empty()) return false;
  const string_view name = path.substr(path.find_last_of('/') + 1);
  return name.substr(0, name.rfind('.')) == language.package_exports_stem;
}

// The non-blank lines outside import statements.
string used_text(const std::vector<Kept>& kept) {
  string out;
  for (const Kept& k : kept) {
    if (k.segment.is_import) continue;
    for (string_view line : k.segment.lines) {
      if (is_blank(line) || import_merge::is_import_line(line)) continue;
      if (!out.empty()) out += '\n';
      out += line;
    }
  }
  return out;
}

void drop_unused_names(std::vector<Kept>& kept) {
  const string used = used_text(kept);
  for (Kept& k : kept) {
    if (!k.segment.is_import) continue;
    std::optional<PyImport> import =
        import_merge::parse_python_import(k.replacement.empty() ? statement_text(k.segment) : k.replacement);
    if (!import || import->is_plain || import->is_star || is_future(*import)) continue;
    std::vector<string> names;
    for (const string& name : import->names) {
      if (contains_word(used, import_syntax::alias_split(name).alias)) names.push_back(name);
    }
    if (names.size() == import->names.size()) continue;
    import->names = std::move(names);
    k.dropped = import->names.empty();
    k.replacement = import_merge::render_python_import(*import);
  }
}

// The lines of the kept segments; they view into `kept`.
Views kept_lines(const std::vector<Kept>& kept) {
  Views lines;
  for (const Kept& k : kept) {
    if (k.dropped) continue;
    if (!k.replacement.empty()) {
      lines.emplace_back(k.replacement);
    } else {
      lines.insert(lines.end(), k.segment.lines.begin(), k.segment.lines.end());
    }
  }
  return lines;
}

// ---- Spacing of definitions ----

bool starts_top_level_definition(string_view line) {
  if (line.empty() || line.front() == ' ' || line.front() == '\t') return false;
  const string_view t = text::trim(line);
  return t.starts_with("def ") || t.starts_with("class ");
}

// Two blank lines before the definition about to be appended to `out`,
// counted before the decorators directly above it.
void space_before_definition(Views& out) {
  std::size_t at = out.size();
  while (at > 0 && out[at - 1].starts_with('@')) --at;
  if (at == 0) return;
  std::size_t blanks = 0;
  while (blanks < at && is_blank(out[at - 1 - blanks])) ++blanks;
  const auto pos = out.begin() + static_cast<std::ptrdiff_t>(at);
  if (blanks < 2) {
    out.insert(pos, 2 - blanks, string_view{});
  } else if (blanks > 2) {
    out.erase(pos - static_cast<std::ptrdiff_t>(blanks - 2), pos);
  }
}

}  // namespace

std::string post_merge_cleanup(string_view text, string_view path) {
  const Language& language = language_of_path(path);
  const bool python_path = language.import_syntax == Lang::Python;
  const Views lines = diff::split_lines(text);
  // Python source is read for strings and brackets, so that an import shown
  // in a docstring is left alone; other languages are cut line by line.
  const std::vector<bool> starts =
      python_path ? python_source::statement_starts(lines) : std::vector<bool>(lines.size(), true);
  const std::optional<std::vector<Segment>> segments = cut_segments(lines, starts);
  const bool has_imports =
      segments && std::any_of(segments->begin(), segments->end(), [](const Segment& s) { return s.is_import; });
  if (!has_imports) return python_path ? fix_python_formatting(text) : string(text);

  std::vector<Kept> kept;
  drop_repeated_imports(*segments, kept);
  const Views merged = kept_lines(kept);
  if (import_merge::detect_import_language(language, merged) != Lang::Python) return rebuilt(merged, text);
  if (!exports_its_imports(language, path)) drop_unused_names(kept);
  return fix_python_formatting(rebuilt(kept_lines(kept), text));
}

std::string fix_python_formatting(string_view text) {
  const Views lines = diff::split_lines(text);
  const std::vector<bool> starts = python_source::statement_starts(lines);
  Views out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && starts[i] && starts_top_level_definition(lines[i])) space_before_definition(out);
    out.push_back(lines[i]);
  }
  return rebuilt(out, text);
}

bool contains_word(string_view text, string_view word) {
  if (word.empty()) return false;
  const auto is_word_byte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::size_t at = text.find(word); at != string_view::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !is_word_byte(text[at - 1])) && (end == text.size() || !is_word_byte(text[end]))) return true;
  }
  return false;
}

}  // namespace zelk::convergence::cleanup
