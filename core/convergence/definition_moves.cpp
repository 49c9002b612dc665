#include "core/convergence/definition_moves.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/tokens.hpp"
#include "core/convergence/placement.hpp"
#include "core/convergence/python_source.hpp"
#include "core/convergence/traceability.hpp"

namespace zelk::convergence::definition_moves {
namespace {

using std::string_view;
using tokens::Token;
using tokens::Tokens;

// The outermost level, around every definition; a line the merge does not
// hold once.
constexpr std::size_t kOutermost = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

bool is_name(const Token& t) { return t.kind == Token::Kind::Name; }
bool is_opener(const Token& t) { return t.is("(") || t.is("[") || t.is("{"); }
bool one_of(const Token& t, std::initializer_list<string_view> texts) {
  return std::any_of(texts.begin(), texts.end(), [&t](string_view text) { return t.is(text); });
}

// The index of the closer of the bracket `open` opens: the first token
// after it that stands outside it; `end` when none does before it.
std::size_t closer_of(const Tokens& toks, std::size_t open, std::size_t end) {
  for (std::size_t i = open + 1; i < end; ++i) {
    if (toks[i].depth < toks[open].depth) return i;
  }
  return end;
}

// ---- Definitions ----

// One definition of a text: its path, the line its header starts on, the
// line after its last (Python's) and the definition around it.
struct Scope {
  std::string path;
  std::size_t first_line = 0;
  std::size_t end_line = 0;
  std::size_t parent = kOutermost;
};

// A definition named `name` from `first_line` on, inside `parent`, added
// to `list`; its index there.
std::size_t open_scope(std::vector<Scope>& list, string_view name, std::size_t first_line, std::size_t parent) {
  std::string path = parent == kOutermost ? std::string(name) : list[parent].path + "." + std::string(name);
  list.push_back({std::move(path), first_line, first_line, parent});
  return list.size() - 1;
}

bool identifier_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || byte >= 0x80;
}

// The name a "def", "async def" or "class" statement defines; none for
// another statement.
std::optional<string_view> python_definition(string_view code) {
  if (code.starts_with("async ")) code = text::trim(code.substr(6));
  for (const string_view keyword : {string_view("def "), string_view("class ")}) {
    if (!code.starts_with(keyword)) continue;
    const string_view rest = text::trim(code.substr(keyword.size()));
    std::size_t n = 0;
    while (n < rest.size() && identifier_byte(rest[n])) ++n;
    if (n > 0) return rest.substr(0, n);
  }
  return std::nullopt;
}

// A definition runs from its header to the next statement indented no
// deeper. Each line goes to the innermost definition spanning it.
void python_scopes(const ParsedText& text, std::vector<Scope>& list, std::vector<std::size_t>& of_line) {
  const std::vector<string_view>& lines = text.lines();
  python_source::walk_indented<std::size_t>(
      lines, text.statements().statement_starts(),
      [&](std::size_t line, string_view code, std::optional<std::size_t> around) -> std::optional<std::size_t> {
        const std::optional<string_view> name = python_definition(code);
        if (!name) return std::nullopt;
        return open_scope(list, *name, line, around.value_or(kOutermost));
      },
      [&](std::size_t scope, std::size_t line) { list[scope].end_line = line; });
  of_line.assign(lines.size(), kOutermost);
  for (std::size_t s = 0; s < list.size(); ++s) {
    const auto first = static_cast<std::ptrdiff_t>(list[s].first_line);
    std::fill(of_line.begin() + first, of_line.begin() + static_cast<std::ptrdiff_t>(list[s].end_line), s);
  }
}

// The function or method a Go block is the body of ("Store.Put" for a
// method of *Store); only functions of the outermost level are named.
std::optional<std::string> go_definition(const Tokens& toks, const tokens::Block& b) {
  if (b.parent) return std::nullopt;
  std::size_t k = tokens::line_statement_start(toks, b);
  if (!toks[k].is("func")) return std::nullopt;
  std::string receiver;
  if (++k < b.open && toks[k].is("(")) {
    const std::size_t close = closer_of(toks, k, b.open);
    for (std::size_t r = k + 1; r < close; ++r) {
      if (is_name(toks[r]) && toks[r].depth == toks[k].depth) receiver = std::string(toks[r].text) + ".";
    }
    k = close + 1;
  }
  if (k >= b.open || !is_name(toks[k])) return std::nullopt;
  return receiver + std::string(toks[k].text);
}

// The type an impl block's methods belong to: the one after "for", else
// the one implemented, read outside angle brackets and up to "where".
std::optional<std::string> impl_type(const Tokens& toks, std::size_t first, std::size_t open) {
  const std::size_t for_at = tokens::find_at_depth(toks, first, open, "for");
  int angles = 0;
  std::optional<std::string> type;
  for (std::size_t i = for_at < open ? for_at + 1 : first; i < open && !toks[i].is("where"); ++i) {
    if (toks[i].is("<")) ++angles;
    if (toks[i].is(">")) --angles;
    if (toks[i].is(">>")) angles -= 2;
    if (angles == 0 && is_name(toks[i]) && !toks[i].is("dyn") && !toks[i].is("mut")) type = std::string(toks[i].text);
  }
  return type;
}

// The fn, trait or module a Rust block is the body of, or the type of an
// impl block.
std::optional<std::string> rust_definition(const Tokens& toks, const tokens::Block& b) {
  const std::uint32_t depth = toks[b.open].depth - 1;
  for (std::size_t i = b.header; i + 1 < b.open; ++i) {
    if (toks[i].depth != depth) continue;
    if (one_of(toks[i], {"fn", "trait", "mod"})) {
      return is_name(toks[i + 1]) ? std::optional<std::string>(toks[i + 1].text) : std::nullopt;
    }
    if (toks[i].is("impl")) return impl_type(toks, i + 1, b.open);
  }
  return std::nullopt;
}

// Words that open a block after a parenthesized header without naming a
// function.
bool control_word(const Token& t) {
  return one_of(t, {"if", "for", "while", "switch", "catch", "with", "function", "return"});
}

// The name an arrow function whose body `b` is gets from what it is
// assigned to or keyed by ("f" of "const f = (a) => {", "onSave: async ()
// => {").
std::optional<std::string> arrow_name(const Tokens& toks, const tokens::Block& b, std::size_t start) {
  std::size_t k = b.open - 1;
  if (k <= start) return std::nullopt;
  --k;
  if (toks[k].is(")")) k = tokens::find_opener(toks, start, k);
  if (k > start && toks[k - 1].is("async")) --k;
  if (k < start + 2 || !(toks[k - 1].is("=") || toks[k - 1].is(":")) || !is_name(toks[k - 2])) return std::nullopt;
  return std::string(toks[k - 2].text);
}

// The name of a method or function whose parameters close at `close`,
// right before its body or its return type: the name before the "(",
// generic parameters passed over.
std::optional<std::string> method_name(const Tokens& toks, std::size_t start, std::size_t close) {
  std::size_t k = tokens::find_opener(toks, start, close);
  if (k > start && toks[k - 1].is(">")) {
    int angles = 0;
    do {
      --k;
      if (toks[k].is(">")) ++angles;
      if (toks[k].is("<")) --angles;
    } while (k > start && angles > 0);
  }
  if (k <= start || !is_name(toks[k - 1]) || control_word(toks[k - 1])) return std::nullopt;
  return std::string(toks[k - 1].text);
}

// The class, namespace, function or method a script's block is the body
// of.
std::optional<std::string> script_definition(const Tokens& toks, const tokens::Block& b) {
  const std::size_t start = tokens::line_statement_start(toks, b);
  const std::uint32_t depth = toks[b.open].depth - 1;
  std::size_t last_close = kNone;
  for (std::size_t i = start; i < b.open; ++i) {
    if (toks[i].depth != depth) continue;
    if (one_of(toks[i], {"class", "function", "namespace"})) {
      const std::size_t n = i + 1 < b.open && toks[i + 1].is("*") ? i + 2 : i + 1;
      const bool named = n < b.open && is_name(toks[n]) && !toks[n].is("extends") && !toks[n].is("implements");
      return named ? std::optional<std::string>(toks[n].text) : std::nullopt;
    }
    if (toks[i].is(")")) last_close = i;
  }
  if (toks[b.open - 1].is("=>")) return arrow_name(toks, b, start);
  const bool ends_header = last_close != kNone && (last_close + 1 == b.open || toks[last_close + 1].is(":"));
  return ends_header ? method_name(toks, start, last_close) : std::nullopt;
}

// Which definition holds each line of a text, and the path of each. A
// language of indented blocks is read whole; in a brace language only the
// blocks around the lines asked for are read, once each, so that a merge
// whose added lines all stay where they were costs a few blocks.
class Definitions {
 public:
  explicit Definitions(const ParsedText& text) : text_(text) {
    if (text.language().indented_blocks) {
      python_scopes(text, list_, lines_);
    } else {
      blocks_.assign(text.blocks().size(), kUnread);
    }
  }

  // The innermost definition holding `line` (its header's lines too);
  // kOutermost for none.
  std::size_t of_line(std::size_t line) {
    if (text_.language().indented_blocks) return line < lines_.size() ? lines_[line] : kOutermost;
    const Tokens& toks = text_.tokens();
    const std::vector<tokens::Block>& blocks = text_.blocks();
    const auto first = std::lower_bound(toks.begin(), toks.end(), line,
                                        [](const Token& t, std::size_t l) { return t.line < l; });
    const auto t = static_cast<std::size_t>(first - toks.begin());
    // The blocks [0, next) open at or before the line's first token; the
    // line may stand in the header of the next one.
    const auto next = static_cast<std::size_t>(
        std::upper_bound(blocks.begin(), blocks.end(), t,
                         [](std::size_t at, const tokens::Block& b) { return at < b.open; }) -
        blocks.begin());
    if (next < blocks.size()) {
      const std::size_t s = scope_of_block(next);
      if (s != kNone && list_[s].first_line <= line) return s;
    }
    std::optional<std::size_t> holder = next == 0 ? std::nullopt : std::optional<std::size_t>(next - 1);
    while (holder && blocks[*holder].close < t) holder = blocks[*holder].parent;
    return holder ? around(*holder) : kOutermost;
  }

  std::size_t parent(std::size_t s) const { return list_[s].parent; }
  std::size_t count() const { return list_.size(); }
  string_view path(std::size_t s) const { return s == kOutermost ? string_view() : string_view(list_[s].path); }

 private:
  static constexpr std::size_t kUnread = kNone - 1;

  // The innermost definition that block `k` is or stands in.
  std::size_t around(std::size_t k) {
    for (std::optional<std::size_t> b = k; b; b = text_.blocks()[*b].parent) {
      if (const std::size_t s = scope_of_block(*b); s != kNone) return s;
    }
    return kOutermost;
  }

  // The definition whose body block `k` is, kNone for none.
  std::size_t scope_of_block(std::size_t k) {
    if (blocks_[k] != kUnread) return blocks_[k];
    const Tokens& toks = text_.tokens();
    const tokens::Block& b = text_.blocks()[k];
    const Lang lang = text_.language().id;
    std::optional<std::string> name;
    if (b.open > 0) {
      name = lang == Lang::Go     ? go_definition(toks, b)
             : lang == Lang::Rust ? rust_definition(toks, b)
                                  : script_definition(toks, b);
    }
    if (!name) return blocks_[k] = kNone;
    const std::size_t parent = b.parent ? around(*b.parent) : kOutermost;
    const std::size_t start = lang == Lang::Rust ? b.header : tokens::line_statement_start(toks, b);
    return blocks_[k] = open_scope(list_, *name, toks[start].line, parent);
  }

  const ParsedText& text_;
  std::vector<Scope> list_;
  std::vector<std::size_t> lines_;   // a language of indented blocks: for each line
  std::vector<std::size_t> blocks_;  // a brace language: for each block, kUnread until read
};

// ---- What each definition binds ----

// Where a pattern that starts at `first` ends: at the first of `stops` at
// the depth it stands at, at a ";" there, where a bracket around it
// closes, or where a line starts there.
std::size_t pattern_end(const Tokens& toks, std::size_t first, std::initializer_list<string_view> stops) {
  if (first >= toks.size()) return first;
  const std::uint32_t depth = toks[first].depth - (is_opener(toks[first]) ? 1 : 0);
  for (std::size_t i = first; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.depth < depth) return i;
    if (t.depth == depth && (t.is(";") || one_of(t, stops) || (i > first && t.starts_line))) return i;
  }
  return toks.size();
}

// A name of a pattern [first, end) that binds: not a member ("a.b"), the
// callee of a call, a subscripted name, a type after ":", or a field a
// struct pattern names ("y: py").
bool binds_in_pattern(const Tokens& toks, std::size_t i, std::size_t first, std::size_t end) {
  if (!is_name(toks[i])) return false;
  if (i > first && one_of(toks[i - 1], {".", "::", ":"})) return false;
  if (i + 1 < end && one_of(toks[i + 1], {".", "(", "[", "::", "!", ":"})) return false;
  // "x[i] = v" binds nothing inside the subscript.
  if (i > first + 1 && toks[i - 1].is("[") && (is_name(toks[i - 2]) || toks[i - 2].is(")") || toks[i - 2].is("]"))) {
    return false;
  }
  return true;
}

// Rust's patterns bind lowercase names only: a capitalized one is a
// variant or a constant; "mut", "ref" and "box" only mark the binding.
bool rust_binding(const Token& t) {
  const char first = t.text.empty() ? 'A' : t.text[0];
  return !(first >= 'A' && first <= 'Z') && !one_of(t, {"mut", "ref", "box", "_"});
}

using Declared = std::vector<const Token*>;

void pattern_names(const Tokens& toks, std::size_t first, std::size_t end, Lang lang, Declared& out) {
  for (std::size_t i = first; i < end; ++i) {
    if (binds_in_pattern(toks, i, first, end) && (lang != Lang::Rust || rust_binding(toks[i]))) out.push_back(&toks[i]);
  }
}

// The names a parameter list in the brackets opened at `open` declares
// (an arrow function's, a catch clause's, a closure's): each name at the
// list's own depth or in a destructuring, not a type after ":" nor a
// default's value.
void parameter_names(const Tokens& toks, std::size_t open, std::size_t close, Lang lang, Declared& out) {
  for (std::size_t i = open + 1; i < close; ++i) {
    const bool after_separator = one_of(toks[i - 1], {"(", "|", ",", "...", "{", "[", "&", "mut"});
    if (after_separator && binds_in_pattern(toks, i, open + 1, close) &&
        (lang != Lang::Rust || rust_binding(toks[i]))) {
      out.push_back(&toks[i]);
    }
  }
}

// Python: assignment targets, "for" targets, "as" names, imports, nested
// definitions, a lambda's parameters, ":=" targets.
Declared python_declared(const ParsedText& text) {
  const Tokens& toks = text.tokens();
  const std::vector<bool>& starts = text.statements().statement_starts();
  Declared out;
  std::size_t targets = 0;
  std::uint32_t depth = 0;
  for (std::size_t k = 0; k < toks.size(); ++k) {
    const Token& t = toks[k];
    if (t.starts_line && t.line < starts.size() && starts[t.line]) {
      targets = k;
      depth = t.depth - (is_opener(t) ? 1 : 0);
    }
    if (t.is("=") && t.depth == depth) {
      pattern_names(toks, targets, tokens::find_at_depth(toks, targets, k, ":"), Lang::Python, out);
      targets = k + 1;
    } else if (t.is("for")) {
      pattern_names(toks, k + 1, pattern_end(toks, k + 1, {"in"}), Lang::Python, out);
    } else if (one_of(t, {"as", "def", "class"}) && k + 1 < toks.size() && is_name(toks[k + 1])) {
      out.push_back(&toks[k + 1]);
    } else if (t.is(":=") && k > 0 && is_name(toks[k - 1])) {
      out.push_back(&toks[k - 1]);
    } else if (t.is("import") || t.is("lambda")) {
      const std::size_t end = pattern_end(toks, k + 1, {":"});
      for (std::size_t i = k + 1; i < end; ++i) {
        if (is_name(toks[i]) && one_of(toks[i - 1], {"import", "lambda", ",", "(", "*", "**"})) out.push_back(&toks[i]);
      }
    }
  }
  return out;
}

// Go: ":=" targets (in a statement or a clause's header) and "var" and
// "const" names; parameters come from the analyzer.
Declared go_declared(const ParsedText& text) {
  const Tokens& toks = text.tokens();
  Declared out;
  for (std::size_t k = 0; k < toks.size(); ++k) {
    if (toks[k].is(":=")) {
      for (std::size_t i = k; i > 0 && is_name(toks[i - 1]); i -= 2) {
        out.push_back(&toks[i - 1]);
        if (i < 2 || !toks[i - 2].is(",")) break;
      }
    } else if (toks[k].is("var") || toks[k].is("const")) {
      for (std::size_t i = k + 1; i < toks.size() && is_name(toks[i]); i += 2) {
        out.push_back(&toks[i]);
        if (i + 1 >= toks.size() || !toks[i + 1].is(",")) break;
      }
    }
  }
  return out;
}

// The declarators of a "let", "const" or "var" at `k`: each pattern before
// its "=" (or "of" / "in" of a loop), up to the end of the statement.
void declarators(const Tokens& toks, std::size_t k, Declared& out) {
  const std::uint32_t depth = toks[k].depth;
  bool in_pattern = true;
  for (std::size_t i = k + 1; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.depth < depth || (t.depth == depth && one_of(t, {";", "of", "in"}))) return;
    const Token& before = toks[i - 1];
    const bool continues = before.kind == Token::Kind::Punct && !one_of(before, {")", "]", "}"});
    if (t.starts_line && t.depth == depth && !continues) return;
    if (t.depth == depth && (t.is("=") || t.is(","))) in_pattern = t.is(",");
    const bool typed = before.is(":") && t.depth == depth;
    if (in_pattern && !typed && is_name(t) && one_of(before, {"let", "const", "var", ",", "{", "[", "...", ":"}) &&
        (i + 1 >= toks.size() || !one_of(toks[i + 1], {"(", "."}))) {
      out.push_back(&t);
    }
  }
}

// JavaScript and TypeScript: declarators, a catch clause's name, an arrow
// function's parameters, nested functions and classes.
Declared script_declared(const ParsedText& text) {
  const Tokens& toks = text.tokens();
  Declared out;
  for (std::size_t k = 0; k < toks.size(); ++k) {
    const Token& t = toks[k];
    if (one_of(t, {"let", "const", "var"})) {
      declarators(toks, k, out);
    } else if (t.is("catch") && k + 1 < toks.size() && toks[k + 1].is("(")) {
      parameter_names(toks, k + 1, closer_of(toks, k + 1, toks.size()), Lang::JavaScript, out);
    } else if (t.is("=>") && k > 0 && is_name(toks[k - 1])) {
      out.push_back(&toks[k - 1]);
    } else if (t.is("=>") && k > 0 && toks[k - 1].is(")")) {
      parameter_names(toks, tokens::find_opener(toks, 0, k - 1), k - 1, Lang::JavaScript, out);
    } else if ((t.is("function") || t.is("class")) && k + 1 < toks.size() && is_name(toks[k + 1])) {
      out.push_back(&toks[k + 1]);
    }
  }
  return out;
}

// Rust: "let" and "for" patterns ("if let" and "while let" too), a
// closure's parameters, nested functions.
Declared rust_declared(const ParsedText& text) {
  const Tokens& toks = text.tokens();
  Declared out;
  for (std::size_t k = 0; k < toks.size(); ++k) {
    const Token& t = toks[k];
    if (t.is("let")) {
      pattern_names(toks, k + 1, pattern_end(toks, k + 1, {"=", ":", "else"}), Lang::Rust, out);
    } else if (t.is("for")) {
      pattern_names(toks, k + 1, pattern_end(toks, k + 1, {"in"}), Lang::Rust, out);
    } else if (t.is("|") && k > 0 && one_of(toks[k - 1], {"(", ",", "=", "move", "{", ";"})) {
      // A closure's parameters close on its line.
      std::size_t close = k + 1;
      while (close < toks.size() && !toks[close].starts_line && !(toks[close].is("|") && toks[close].depth == t.depth)) {
        ++close;
      }
      parameter_names(toks, k, close, Lang::Rust, out);
    } else if (t.is("fn") && k + 1 < toks.size() && is_name(toks[k + 1])) {
      out.push_back(&toks[k + 1]);
    }
  }
  return out;
}

Declared declared(const ParsedText& text) {
  switch (text.language().id) {
    case Lang::Python:
      return python_declared(text);
    case Lang::Go:
      return go_declared(text);
    case Lang::Rust:
      return rust_declared(text);
    default:
      return script_declared(text);
  }
}

// What each definition of a text binds itself: the parameters and names
// its analyzer finds in its scopes, and the locals read here, each counted
// where the line that binds it stands (a definition nested in it binds its
// own).
class Bound {
 public:
  Bound(const ParsedText& text, Definitions& definitions)
      : definitions_(definitions), scoped_(text.analyzer().scoped_bindings(text)) {
    for (const ScopedBinding& b : scoped_) add(b.line, b.name);
    for (const Token* t : declared(text)) add(t->line, t->text);
  }

  // Whether definition `s` or one around it binds `name`.
  bool binds(std::size_t s, string_view name) const {
    for (; s != kOutermost; s = definitions_.parent(s)) {
      if (s < own_.size() && own_[s].contains(name)) return true;
    }
    return false;
  }

 private:
  void add(std::size_t line, string_view name) {
    const std::size_t s = definitions_.of_line(line);
    if (s == kOutermost) return;
    if (own_.size() < definitions_.count()) own_.resize(definitions_.count());
    own_[s].insert(name);
  }

  Definitions& definitions_;
  std::vector<ScopedBinding> scoped_;  // owns the names it binds
  std::vector<std::unordered_set<string_view>> own_;
};

// ---- What a line reads ----

// The names the code of line `line` reads: not a member after "." or
// "::", not a key ("key:" after "{" or "," in a brace language), not a
// keyword argument ("key=" after "(" or ",", Python).
std::vector<string_view> reads(const ParsedText& text, std::size_t line) {
  const Tokens& toks = text.tokens();
  const bool python = text.language().indented_blocks;
  const auto first = std::lower_bound(toks.begin(), toks.end(), line,
                                      [](const Token& t, std::size_t l) { return t.line < l; });
  std::vector<string_view> names;
  for (auto it = first; it != toks.end() && it->line == line; ++it) {
    if (!is_name(*it)) continue;
    const bool after = it != toks.begin();
    const bool next = it + 1 != toks.end();
    if (after && one_of(*(it - 1), {".", "::", "?.", "->"})) continue;
    const bool listed = after && one_of(*(it - 1), {python ? "(" : "{", ","});
    if (listed && next && (it + 1)->is(python ? "=" : ":")) continue;
    names.push_back(it->text);
  }
  return names;
}

// ---- The check ----

// A text's definitions, and what each binds once that is asked.
class Reading {
 public:
  explicit Reading(const ParsedText& text) : text_(text), definitions_(text) {}

  const ParsedText& text() const { return text_; }
  Definitions& definitions() { return definitions_; }
  const Bound& bound() {
    if (!bound_) bound_.emplace(text_, definitions_);
    return *bound_;
  }

 private:
  const ParsedText& text_;
  Definitions definitions_;
  std::optional<Bound> bound_;
};

bool judged_language(Lang lang) {
  return lang == Lang::Python || lang == Lang::Go || lang == Lang::Rust || lang == Lang::TypeScript ||
         lang == Lang::JavaScript;
}

// The lines of `side` a merge may have moved: added by the side, held
// once by it and once by the merge, not punctuation alone. The lines it
// shares with the base at its start and end are the base's, told so
// without looking them up.
std::vector<std::size_t> told_additions(const ParsedText& side, const ParsedText& base, const ParsedText& merged) {
  std::vector<std::size_t> lines;
  const std::vector<string_view>& text = side.lines();
  const std::vector<string_view>& original = base.lines();
  std::size_t first = 0;
  while (first < text.size() && first < original.size() && text[first] == original[first]) ++first;
  std::size_t end = text.size();
  for (std::size_t o = original.size(); end > first && o > first && text[end - 1] == original[o - 1]; --o) --end;
  for (std::size_t i = first; i < end; ++i) {
    if (base.count(text[i]) == 0 && side.count(text[i]) == 1 && merged.count(text[i]) == 1 &&
        !is_trivial(text[i], merged.language())) {
      lines.push_back(i);
    }
  }
  return lines;
}

}  // namespace

std::optional<Moved> moved_out(const MergeInputs& inputs, const ParsedText& merged) {
  if (!judged_language(merged.language().id)) return std::nullopt;
  const std::vector<std::size_t> added[] = {told_additions(inputs.left, inputs.base, merged),
                                            told_additions(inputs.right, inputs.base, merged)};
  if (added[0].empty() && added[1].empty()) return std::nullopt;
  std::unordered_map<string_view, std::size_t> places;  // where the merge holds each added line
  for (std::size_t s = 0; s < 2; ++s) {
    for (const std::size_t i : added[s]) places.emplace(inputs.side(s).lines()[i], kNone);
  }
  const std::vector<string_view>& merged_lines = merged.lines();
  for (std::size_t i = 0; i < merged_lines.size(); ++i) {
    if (const auto it = places.find(merged_lines[i]); it != places.end()) it->second = i;
  }
  Reading in_merged(merged);
  std::optional<bool> sound;
  for (std::size_t s = 0; s < 2; ++s) {
    if (added[s].empty()) continue;
    Reading in_side(inputs.side(s));
    for (const std::size_t i : added[s]) {
      const string_view line = in_side.text().lines()[i];
      const std::size_t from = in_side.definitions().of_line(i);
      const std::size_t to = in_merged.definitions().of_line(places.at(line));
      if (in_side.definitions().path(from) == in_merged.definitions().path(to)) continue;
      if (!sound) {
        sound = placement::blocks_sound(inputs.base) && placement::blocks_sound(inputs.left) &&
                placement::blocks_sound(inputs.right);
      }
      if (!*sound) return std::nullopt;
      for (const string_view name : reads(in_side.text(), i)) {
        if (in_side.bound().binds(from, name) && !in_merged.bound().binds(to, name)) {
          return Moved{std::string(line), std::string(name), std::string(in_side.definitions().path(from)),
                       std::string(in_merged.definitions().path(to))};
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace zelk::convergence::definition_moves
