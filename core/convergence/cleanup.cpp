#include "core/convergence/cleanup.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/text.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/import_syntax.hpp"
#include "core/convergence/python_source.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::cleanup {
namespace {

using std::string;
using std::string_view;
using Views = std::vector<string_view>;

bool is_blank(string_view line) { return text::trim(line).empty(); }

bool is_unindented(string_view line) { return !line.empty() && text::trim_start(line).size() == line.size(); }

// ---- Module-level import statements ----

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

// One module-level import statement: lines [first, end), and its text on
// one line (trimmed lines without a final "\", blank ones left out, joined
// by single spaces).
struct Statement {
  std::size_t first = 0;
  std::size_t end = 0;
  string text;
};

string statement_text(const Views& lines, std::size_t first, std::size_t end) {
  string out;
  for (std::size_t i = first; i < end; ++i) {
    string_view t = text::trim(lines[i]);
    if (t.ends_with('\\')) t = text::trim(t.substr(0, t.size() - 1));
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// One text cut into lines and read for its module-level import statements.
// `readable` is false when an unindented import line opens a statement that
// does not close properly: such a text is broken around its imports, and
// no reading of where that statement ends is safe to act on.
struct ReadText {
  Views lines;
  std::vector<bool> starts;  // where a statement may begin
  std::vector<Statement> imports;
  bool readable = true;
};

// With `read_strings`, the text is read as Python source for strings and
// brackets, so that an import or a definition shown in a docstring is
// left alone; otherwise it is cut line by line.
ReadText read_text(string_view text, bool read_strings) {
  ReadText read;
  read.lines = diff::split_lines(text);
  read.starts = read_strings ? python_source::Structure(read.lines).statement_starts()
                             : std::vector<bool>(read.lines.size(), true);
  for (std::size_t i = 0; i < read.lines.size();) {
    if (!read.starts[i] || !is_unindented(read.lines[i]) || !import_merge::is_import_line(read.lines[i])) {
      ++i;
      continue;
    }
    const std::optional<std::size_t> end = statement_end(read.lines, i);
    if (!end) {
      read.imports.clear();
      read.readable = false;
      return read;
    }
    read.imports.push_back({i, *end, statement_text(read.lines, i, *end)});
    i = *end;
  }
  return read;
}

// ---- Repeated imports ----

using Counts = std::unordered_map<string, std::size_t>;

Counts count_statements(const ReadText& read) {
  Counts counts;
  for (const Statement& s : read.imports) ++counts[s.text];
  return counts;
}

std::size_t count_of(const Counts& counts, const string& key) {
  const auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

// Marks the copies of each statement beyond the most any input holds (one
// for a statement no input holds: the region resolver composed it).
void drop_repeats(const ReadText& merged, const std::array<const ReadText*, 3>& inputs, std::vector<bool>& dropped) {
  std::array<Counts, 3> input_counts;
  for (std::size_t k = 0; k < inputs.size(); ++k) input_counts[k] = count_statements(*inputs[k]);
  Counts seen;
  for (std::size_t n = 0; n < merged.imports.size(); ++n) {
    const string& key = merged.imports[n].text;
    std::size_t allowed = 1;
    for (const Counts& counts : input_counts) allowed = std::max(allowed, count_of(counts, key));
    if (++seen[key] > allowed) dropped[n] = true;
  }
}

// ---- Imports whose last use the merge removed ----

// The Python "from" statement a tidy may remove: names listed, neither a
// star nor __future__.
std::optional<import_merge::PyImport> removable_from(const Statement& statement) {
  std::optional<import_merge::PyImport> import = import_merge::parse_python_import(statement.text);
  if (!import || import->is_plain || import->is_star || import->module == "__future__") return std::nullopt;
  return import;
}

// What a text imports by "from" statements ("module\nname as written" for
// each listed name) and the code that could use them: its non-blank lines
// outside import statements, joined by line feeds.
struct Uses {
  std::unordered_set<string> imported;
  string code;
};

string import_key(const import_merge::PyImport& import, string_view name) {
  return import.module + '\n' + string(name);
}

Uses uses_of(const ReadText& read) {
  Uses uses;
  for (const Statement& s : read.imports) {
    if (const std::optional<import_merge::PyImport> import = removable_from(s)) {
      for (const string& name : import->names) uses.imported.insert(import_key(*import, name));
    }
  }
  std::size_t next_import = 0;
  for (std::size_t i = 0; i < read.lines.size(); ++i) {
    if (next_import < read.imports.size() && i >= read.imports[next_import].first) {
      i = read.imports[next_import++].end - 1;
      continue;
    }
    // An import line that is no statement here (inside brackets, indented)
    // is read as code: it binds its names where the tidy cannot drop it.
    if (is_blank(read.lines[i])) continue;
    if (!uses.code.empty()) uses.code += '\n';
    uses.code += read.lines[i];
  }
  return uses;
}

// Whether the merge removed the last use of `name` (imported by `import`):
// the merged code does not mention it, and every input that imports it
// (one at least) mentions it in its own code.
bool last_use_removed(const import_merge::PyImport& import, string_view name, const Uses& merged,
                      const std::array<Uses, 3>& inputs) {
  const string_view bound = import_syntax::alias_split(name).alias;
  if (contains_word(merged.code, bound)) return false;
  const string key = import_key(import, name);
  bool imported = false;
  for (const Uses& input : inputs) {
    if (!input.imported.contains(key)) continue;
    if (!contains_word(input.code, bound)) return false;
    imported = true;
  }
  return imported;
}

void drop_unused(const ReadText& merged, const std::array<const ReadText*, 3>& inputs, std::vector<bool>& dropped) {
  const Uses merged_uses = uses_of(merged);
  const std::array<Uses, 3> input_uses{uses_of(*inputs[0]), uses_of(*inputs[1]), uses_of(*inputs[2])};
  for (std::size_t n = 0; n < merged.imports.size(); ++n) {
    if (dropped[n]) continue;
    const std::optional<import_merge::PyImport> import = removable_from(merged.imports[n]);
    if (!import) continue;
    dropped[n] = std::all_of(import->names.begin(), import->names.end(), [&](const string& name) {
      return last_use_removed(*import, name, merged_uses, input_uses);
    });
  }
}

bool exports_its_imports(const Language& language, string_view path) {
  if (language.package_exports_stem.empty()) return false;
  const string_view name = path.substr(path.find_last_of('/') + 1);
  return name.substr(0, name.rfind('.')) == language.package_exports_stem;
}

// ---- Spacing of composed definitions ----

bool starts_spaced_definition(const Language& language, string_view line) {
  if (line.empty() || line.front() == ' ' || line.front() == '\t') return false;
  const string_view t = text::trim(line);
  const auto& starts = language.spaced_definition_starts;
  return std::any_of(starts.begin(), starts.end(), [t](string_view start) { return t.starts_with(start); });
}

bool in_ranges(const std::vector<Range>& ranges, std::size_t line) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [line](const Range& r) { return line >= r.first && line < r.second; });
}

// Each code line of the inputs with the next code line below it (blank
// lines between passed over): the definitions some input already placed
// under a line, with the spacing that input chose.
class Neighbours {
 public:
  explicit Neighbours(const std::array<const ReadText*, 3>& inputs) {
    for (const ReadText* input : inputs) {
      std::optional<string_view> above;
      for (string_view line : input->lines) {
        if (is_blank(line)) continue;
        if (above) pairs_.emplace(*above, line);
        above = line;
      }
    }
  }

  bool placed(string_view above, string_view below) const { return pairs_.contains({above, below}); }

 private:
  struct Hash {
    std::size_t operator()(const std::pair<string_view, string_view>& p) const {
      const std::size_t h = std::hash<string_view>{}(p.first);
      return h ^ (std::hash<string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
  };
  std::unordered_set<std::pair<string_view, string_view>, Hash> pairs_;
};

// The blank lines to add before each kept line (indices into `kept`): up to
// two before a top-level definition of `language` the merge composed under
// other code.
std::vector<std::size_t> blanks_to_add(const Language& language, const ReadText& merged,
                                       const std::vector<std::size_t>& kept,
                                       const std::vector<Range>& composed,
                                       const std::array<const ReadText*, 3>& inputs) {
  std::vector<std::size_t> add(kept.size(), 0);
  std::optional<Neighbours> neighbours;  // read only where a definition asks
  for (std::size_t k = 1; k < kept.size(); ++k) {
    const std::size_t line = kept[k];
    if (!merged.starts[line] || !starts_spaced_definition(language, merged.lines[line])) continue;
    std::size_t top = k;  // the definition's first decorator
    while (top > 0 && merged.lines[kept[top - 1]].starts_with('@')) --top;
    std::size_t blanks = 0;
    while (blanks < top && is_blank(merged.lines[kept[top - 1 - blanks]])) ++blanks;
    if (blanks >= 2 || blanks == top) continue;
    const std::size_t above = kept[top - 1 - blanks];
    if (!in_ranges(composed, kept[top]) && !in_ranges(composed, above)) continue;
    if (!neighbours) neighbours.emplace(inputs);
    if (neighbours->placed(merged.lines[above], merged.lines[kept[top]])) continue;
    add[top] = 2 - blanks;
  }
  return add;
}

// ---- Writing back ----

// The kept lines, each with its own ending (so a text whose unended last
// line went ends as the line above it did), and the blank lines added
// before some of them, each ending as the line above it does.
string written(string_view text, const Views& lines, const std::vector<std::size_t>& kept,
               const std::vector<std::size_t>& add) {
  diff::LineWriter writer("\n", {}, text.size() + 4 * kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const string_view line = lines[kept[k]];
    if (add[k] > 0) {
      const string_view ending = diff::ending_after(lines[kept[k] - 1], text);
      for (std::size_t n = 0; n < add[k]; ++n) writer.add({}, ending);
    }
    writer.add(line, diff::ending_after(line, text));
  }
  const bool ended = kept.empty() ? text.ends_with('\n') : !diff::ending_after(lines[kept.back()], text).empty();
  return std::move(writer).finish(ended);
}

}  // namespace

std::string post_merge_cleanup(const MergedFile& file) {
  if (file.composed.empty()) return string(file.merged);
  const bool python_path = file.language.import_syntax == Lang::Python;
  // The inputs are cut line by line whatever the language: an import line
  // an input holds where its source would not run it only counts as one
  // more copy of that import, which keeps more of the merged text's.
  const ReadText merged = read_text(file.merged, python_path);
  const ReadText base = read_text(file.base, false);
  const ReadText left = read_text(file.left, false);
  const ReadText right = read_text(file.right, false);
  const std::array<const ReadText*, 3> inputs{&base, &left, &right};
  const bool readable = merged.readable && base.readable && left.readable && right.readable;
  const Language& tidied_as = import_merge::detect_import_language(file.language, merged.lines) == Lang::Python
                                  ? language(Lang::Python)
                                  : file.language;
  const bool python = tidied_as.import_syntax == Lang::Python;

  std::vector<bool> dropped(merged.imports.size(), false);
  if (readable) {
    drop_repeats(merged, inputs, dropped);
    if (python && !exports_its_imports(file.language, file.path)) drop_unused(merged, inputs, dropped);
  }
  std::vector<std::size_t> kept;
  kept.reserve(merged.lines.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < merged.lines.size(); ++i) {
    while (n < merged.imports.size() && merged.imports[n].end <= i) ++n;
    if (n < merged.imports.size() && i >= merged.imports[n].first && dropped[n]) continue;
    kept.push_back(i);
  }
  const std::vector<std::size_t> add = tidied_as.spaced_definition_starts.empty()
                                           ? std::vector<std::size_t>(kept.size(), 0)
                                           : blanks_to_add(tidied_as, merged, kept, file.composed, inputs);
  const bool unchanged =
      kept.size() == merged.lines.size() && std::all_of(add.begin(), add.end(), [](std::size_t a) { return a == 0; });
  return unchanged ? string(file.merged) : written(file.merged, merged.lines, kept, add);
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
