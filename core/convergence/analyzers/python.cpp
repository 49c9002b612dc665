#include "core/convergence/analyzers/python.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/lexical.hpp"
#include "core/convergence/analyzers/literal_values.hpp"
#include "core/convergence/analyzers/tokens.hpp"
#include "core/convergence/import_bindings.hpp"
#include "core/convergence/import_syntax.hpp"
#include "core/convergence/python_source.hpp"
#include "core/convergence/strings.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

using lexical::Lines;

// Judged on the raw line: only a space or a tab indents a block body.
bool is_indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

bool is_import(std::string_view t) {
  return t.starts_with("import ") || (t.starts_with("from ") && lexical::contains(t, " import "));
}

struct Header {
  const char* kind;
  std::string_view name;
};

// A definition starts at a line in column 0 that opens a def, async def or
// class; its name runs to the first white space, "(" or ":".
std::optional<Header> definition_header(std::string_view line) {
  if (is_indented(line)) return std::nullopt;
  const std::string_view t = text::trim(line);
  const auto name_after = [&](std::size_t skip) { return lexical::up_to_space_or(t.substr(skip), "(:"); };
  if (t.starts_with("class ")) return Header{"class", name_after(6)};
  if (t.starts_with("async def ")) return Header{"async_function", name_after(10)};
  if (t.starts_with("def ")) return Header{"function", name_after(4)};
  return std::nullopt;
}

// One past the last line of the body that starts below `header`: the
// following blank or indented lines, and the lines inside a string that
// runs across lines, without the blank ones at its end.
std::size_t body_end(const Lines& lines, std::size_t header, const lexical::InLiteral& in_literal) {
  std::size_t end = header + 1;
  while (end < lines.size() && (lexical::is_blank(lines[end]) || is_indented(lines[end]) || in_literal[end])) ++end;
  while (end > header + 1 && lexical::is_blank(lines[end - 1])) --end;
  return end;
}

StructuralUnit definition_unit(const Lines& lines, std::size_t first, std::size_t header_line, const Header& header,
                               const std::vector<std::string>& decorators, const lexical::InLiteral& in_literal) {
  StructuralUnit unit = lexical::unit_of(UnitKind::Definition, std::string(header.name), lines, first,
                                         body_end(lines, header_line, in_literal));
  lexical::put(unit, metadata::kDefKind, header.kind);
  if (!decorators.empty()) lexical::put(unit, metadata::kDecorators, lexical::join_comma(decorators));
  return unit;
}

// The module an import reads from and, after "from", its names as written;
// nothing for a "from" without " import ".
ImportDetails details_of(const import_syntax::PythonImport& import) {
  if (import.form == import_syntax::PythonForm::Plain) return {std::string(import.module), {}};
  if (!import.has_import) return {};
  return {std::string(import.module), import_syntax::member_texts(import)};
}

// Named by the module its first line names, with the names its details
// list; the line is read once for both.
StructuralUnit import_unit(const Lines& lines, std::size_t i, std::string_view t) {
  const std::optional<import_syntax::PythonImport> import = import_syntax::read_python(t);
  const std::string module(import ? import_syntax::first_module(*import) : std::string_view{});
  StructuralUnit unit = lexical::unit_of(UnitKind::Import, module, lines, i, i + 1);
  lexical::set_import_metadata(unit, "python", module, import ? details_of(*import).names : std::vector<std::string>{});
  return unit;
}

bool is_comment(std::string_view line) { return text::trim(line).starts_with("#"); }

// The unit that starts at line i; every rule takes at least that line.
StructuralUnit unit_at(const Lines& lines, std::size_t i, const lexical::InLiteral& in_literal) {
  const std::string_view t = text::trim(lines[i]);
  if (t.empty()) return lexical::blank_run(lines, i);
  if (t.starts_with("#")) {
    return lexical::unit_of(UnitKind::Comment, std::nullopt, lines, i, lexical::run_end(lines, i, is_comment));
  }
  if (is_import(t)) return import_unit(lines, i, t);
  if (t.starts_with("@")) {
    const std::vector<std::string> decorators = lexical::leading_run(lines, i, {"@"});
    const std::size_t k = i + decorators.size();
    const std::optional<Header> header = k < lines.size() ? definition_header(lines[k]) : std::nullopt;
    if (!header) return lexical::unit_of(UnitKind::Statement, std::nullopt, lines, i, k);
    return definition_unit(lines, i, k, *header, decorators, in_literal);
  }
  if (const std::optional<Header> header = definition_header(lines[i])) {
    return definition_unit(lines, i, i, *header, {}, in_literal);
  }
  return lexical::unit_of(UnitKind::Statement, std::nullopt, lines, i, i + 1);
}

using tokens::Token;
using Statement = std::span<const Token>;

// The tokens of each statement, by the line it begins on: from its first
// token to the first token of the next (a header's tokens end with its
// ":").
class StatementTokens {
 public:
  StatementTokens(const tokens::Tokens& toks, const std::vector<bool>& starts)
      : toks_(toks), ranges_(starts.size(), {0, 0}) {
    std::optional<std::size_t> open;  // the line of the statement being read
    for (std::size_t k = 0; k < toks.size(); ++k) {
      const std::size_t line = toks[k].line;
      if (!toks[k].starts_line || line >= starts.size() || !starts[line]) continue;
      if (open) ranges_[*open].second = k;
      ranges_[line] = {k, k};
      open = line;
    }
    if (open) ranges_[*open].second = toks.size();
  }

  // None where no statement begins on the line.
  Statement at(std::size_t line) const {
    const auto [first, end] = ranges_[line];
    return Statement(toks_).subspan(first, end - first);
  }

 private:
  const tokens::Tokens& toks_;
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
};

bool is_name(const Token& t) { return t.kind == Token::Kind::Name; }

// The source text from the first token to the end of the last, its white
// space collapsed: a pattern or a subject as written.
std::string source_of(Statement part);

// The name a statement assigns, when it assigns exactly one ("NAME = ...",
// "NAME: type = ..."); a comparison, an augmented assignment, an
// assignment to an attribute, an item or several names binds none here.
std::optional<std::string_view> assigned_name(Statement s) {
  if (s.size() < 2 || !is_name(s[0])) return std::nullopt;
  if (s[1].is("=")) return s[0].text;
  if (!s[1].is(":")) return std::nullopt;
  const bool assigned = std::any_of(s.begin() + 2, s.end(), [&](const Token& t) {  // after its annotation
    return t.kind == Token::Kind::Punct && t.is("=") && t.depth == s[0].depth;
  });
  return assigned ? std::optional<std::string_view>(s[0].text) : std::nullopt;
}

// A block header that opens no definition: "if ...:", "try:", "with
// ...:", "for ...:" (python_source::Structure tells headers); and a
// clause that goes on with the block above it ("elif", "else", "except",
// "finally").
bool opens_plain_block(std::string_view t) {
  return !t.starts_with("@") && !definition_header(t);
}

bool continues_block(std::string_view t) {
  return lexical::starts_with_any(t, {"elif ", "elif(", "else:", "else :", "except", "finally:", "finally :"});
}

// The leading white space of a line.
std::string_view indent_of(std::string_view line) {
  return line.substr(0, line.size() - text::trim_start(line).size());
}

// The names one statement of a block's body binds at the outermost level: a
// definition, an assignment of one name, an import.
void names_bound_in_block(std::string_view statement, Statement tokens, std::vector<std::string>& names) {
  const auto add = [&names](std::string_view name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  };
  if (const std::optional<Header> header = definition_header(statement)) {
    add(header->name);
  } else if (const std::optional<std::string_view> name = assigned_name(tokens)) {
    add(*name);
  } else if (is_import(text::trim(statement))) {
    for (const import_bindings::Binding& binding : import_bindings::bindings(statement, Lang::Python)) {
      add(binding.name);
    }
  }
}

// One past the last line of the block whose header is line `header`, its
// continuing clauses included; each name the statements of its bodies bind
// goes into `names` once, whichever branches bind it: only one branch runs.
std::size_t block_end(const Lines& lines, const std::vector<bool>& starts, const StatementTokens& statements,
                      std::size_t header, std::vector<std::string>& names) {
  std::optional<std::string_view> body_indent;
  std::size_t end = header + 1;
  for (; end < lines.size(); ++end) {
    const std::string_view line = lines[end];
    if (!starts[end] || is_comment(line) || lexical::is_blank(line)) continue;
    if (!is_indented(line)) {
      if (continues_block(text::trim(line))) continue;
      break;
    }
    if (!body_indent) body_indent = indent_of(line);
    if (indent_of(line) == *body_indent) {
      names_bound_in_block(line.substr(body_indent->size()), statements.at(end), names);
    }
  }
  return end;
}

// ---- Plain rebindings of module names ----

// The names a target list binds ("a", "a, b", "(a, b)"): each plain name;
// an attribute or a subscript binds none.
void target_names(Statement targets, std::string_view form, std::vector<OuterBinding>& out) {
  const auto bracket = [](const Token& t) {
    return t.kind == Token::Kind::Punct && (t.is("(") || t.is("[") || t.is(")") || t.is("]"));
  };
  while (!targets.empty()) {
    const auto comma = std::find_if(targets.begin(), targets.end(), [](const Token& t) { return t.is(","); });
    Statement piece = targets.first(static_cast<std::size_t>(comma - targets.begin()));
    targets = targets.subspan(std::min(piece.size() + 1, targets.size()));
    while (!piece.empty() && bracket(piece.front())) piece = piece.subspan(1);
    while (!piece.empty() && bracket(piece.back())) piece = piece.first(piece.size() - 1);
    if (piece.size() == 1 && is_name(piece[0])) out.push_back({std::string(piece[0].text), form});
  }
}

// The names a statement binds through ":=": a name right before the
// operator (a ":" that opens an f-string's format spec is no such one).
void walrus_targets(Statement s, std::vector<OuterBinding>& out) {
  for (std::size_t k = 1; k < s.size(); ++k) {
    if (s[k].is(":=") && is_name(s[k - 1])) out.push_back({std::string(s[k - 1].text), binding_form::kAssignmentExpression});
  }
}

// What the header of a block at the outermost level rebinds: a "for"
// target, "with ... as" targets.
void header_rebindings(Statement s, std::vector<OuterBinding>& out) {
  const std::size_t k = !s.empty() && s[0].is("async") ? 1 : 0;
  if (k >= s.size()) return;
  const auto at_depth = [&](std::size_t from, std::string_view word) {
    for (std::size_t i = from; i < s.size(); ++i) {
      if (s[i].is(word) && s[i].depth == s[k].depth) return i;
    }
    return s.size();
  };
  if (s[k].is("for")) {
    const std::size_t in = at_depth(k + 1, "in");
    if (in < s.size()) target_names(s.subspan(k + 1, in - k - 1), binding_form::kForTarget, out);
    return;
  }
  if (!s[k].is("with")) return;
  const std::size_t end = at_depth(k + 1, ":");
  for (std::size_t as = k + 1; as < end; ++as) {
    if (!s[as].is("as")) continue;
    // The target runs to the "," after it or the bracket that holds it.
    std::size_t after = as + 1;
    while (after < end && s[after].depth >= s[as].depth && !(s[after].is(",") && s[after].depth == s[as].depth)) ++after;
    target_names(s.subspan(as + 1, after - as - 1), binding_form::kWithTarget, out);
  }
}

// The module names a function at the outermost level assigns after
// declaring them "global", from its header at line `header` on.
std::size_t global_assignments(const Lines& lines, const std::vector<bool>& starts, const StatementTokens& statements,
                               std::size_t header, std::vector<OuterBinding>& out) {
  std::vector<std::string> declared;
  std::size_t end = header + 1;
  for (; end < lines.size() && (!starts[end] || lexical::is_blank(lines[end]) || is_indented(lines[end])); ++end) {
    if (!starts[end]) continue;
    const std::string_view t = text::trim(lines[end]);
    if (t.starts_with("global ")) {
      for (const std::string_view name : strings::split_trimmed(t.substr(7), ",")) declared.emplace_back(name);
    } else if (const std::optional<std::string_view> name = assigned_name(statements.at(end))) {
      if (strings::is_member(declared, *name)) out.push_back({std::string(*name), binding_form::kGlobalAssignment});
    }
  }
  return end;
}

// ---- Nested scopes ----

// A field's name in a class body: assigned or annotated ("x = 1", "x:
// int"); not a clause ("else:"), a call or a comparison.
std::optional<std::string_view> field_name(Statement s) {
  if (s.size() < 2 || !is_name(s[0])) return std::nullopt;
  if (s[1].is("=") || (s[1].is(":") && s.size() > 2)) return s[0].text;
  return std::nullopt;
}

// One block open while the scopes are read: its header's indentation, its
// body's (once a statement is met in it), and what it is.
struct OpenBlock {
  std::size_t indent = 0;
  std::optional<std::size_t> body;
  enum class Kind { Class, Match, Function, Other } kind = Kind::Other;
  std::string scope;  // "class A.B", "match c in kind"; the enclosing names for other blocks
  std::size_t instance = 0;
};

OpenBlock open_block(std::string_view t, Statement s, std::size_t indent, const std::vector<OpenBlock>& stack,
                     std::size_t line) {
  const std::string enclosing = stack.empty() ? std::string() : stack.back().scope;
  const auto within = [&](std::string_view name) {
    const std::size_t space = enclosing.find(' ');
    const std::string path = space == std::string::npos ? enclosing : enclosing.substr(space + 1);
    return path.empty() || name.empty() ? path + std::string(name) : path + "." + std::string(name);
  };
  if (const std::optional<Header> header = definition_header(t)) {
    // A class's members across its blocks are one scope; each function
    // body is one of its own (two functions of one name stand under "if"
    // and "else").
    const bool cls = std::string_view(header->kind) == "class";
    return {indent, std::nullopt, cls ? OpenBlock::Kind::Class : OpenBlock::Kind::Function,
            (cls ? "class " : "def ") + within(header->name), cls ? 0 : line + 1};
  }
  if (s.size() > 2 && s[0].is("match")) {  // a header: its last token is its ":"
    return {indent, std::nullopt, OpenBlock::Kind::Match, "match " + source_of(s.subspan(1, s.size() - 2)) + " in " +
            within(""), line + 1};
  }
  return {indent, std::nullopt, OpenBlock::Kind::Other, enclosing, 0};
}

std::string source_of(Statement part) {
  if (part.empty()) return {};
  const char* first = part.front().text.data();
  const std::string_view source(first, static_cast<std::size_t>(part.back().text.data() + part.back().text.size() - first));
  std::string out;
  for (const std::string_view word : strings::split_whitespace(source)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// A name as Python reads identifiers (by compatibility:
// Language::identifier); a key "x.setter" is read so too, its accessor
// being ASCII.
std::string name_of(std::string_view name) { return language(Lang::Python).identifier(name); }

// Each alternative of a case's pattern ("case 'a' | 'b':") matches on its
// own, under the case's guard.
void case_patterns(const OpenBlock& block, Statement s, std::size_t line, std::vector<ScopedBinding>& out) {
  if (s.size() <= 2 || !s[0].is("case") || !s.back().is(":")) return;
  const Statement clause = s.subspan(1, s.size() - 2);
  const std::size_t guard = tokens::find_at_depth(clause, "if");
  const std::string guarded = guard == clause.size() ? std::string() : " " + source_of(clause.subspan(guard));
  for (const Statement alternative : tokens::split_at_depth(clause.subspan(0, guard), "|")) {
    const std::string value = literal_values::value_text(alternative, Lang::Python);
    out.push_back({block.scope, block.instance, value + guarded, true, line});
  }
}

// A member of a class (its methods, nested classes and fields), or a
// function or class a function's body defines (its assignments rebind
// freely); the cases of a match.
void member(const OpenBlock& block, std::string_view t, Statement s, const std::vector<std::string_view>& decorators,
            std::size_t line, std::vector<ScopedBinding>& out) {
  if (block.kind == OpenBlock::Kind::Match) return case_patterns(block, s, line, out);
  if (block.kind != OpenBlock::Kind::Class && block.kind != OpenBlock::Kind::Function) return;
  if (const std::optional<Header> header = definition_header(t)) {
    const std::optional<std::string> key = std::string_view(header->kind) == "class"
                                               ? std::optional<std::string>(header->name)
                                               : PythonAnalyzer::decorated_key(header->name, decorators);
    if (key && !key->empty()) out.push_back({block.scope, block.instance, name_of(*key), true, line});
  } else if (block.kind == OpenBlock::Kind::Class) {
    if (const std::optional<std::string_view> name = field_name(s)) {
      out.push_back({block.scope, 0, name_of(*name), true, line});
    }
  }
}

// Python binds a function's parameters apart from what its body defines: a
// nested function may take a parameter's name, two parameters never share
// one.
constexpr std::string_view kParameterSpace = "parameter";

// One part of a def's signature: a parameter, or a lone "*" or "/".
struct Parameter {
  const Token* first = nullptr;  // "*" of "*args" and of a lone "*", "**", "/", else the name
  const Token* name = nullptr;   // none for a lone "*" or "/"
  bool defaulted = false;        // "name=value"
  bool positional = false;       // before any "*" or "*args", and not "**kwargs"
};

// Whether a parameter's part holds a lambda whose own parameters go on past
// its end (its commas cut the signature's list).
bool open_lambda(Statement part) {
  const std::size_t at = tokens::find_at_depth(part, "lambda");
  return at < part.size() && tokens::find_at_depth(part.subspan(at), ":") == part.size() - at;
}

// The parts of a def's header statement, in order; a lambda in a default
// is read whole, its parameters its own.
std::vector<Parameter> parameters(Statement header) {
  std::vector<Parameter> out;
  const std::size_t paren = tokens::find_at_depth(header, "(");
  if (paren >= header.size()) return out;
  const Statement rest = header.subspan(paren + 1);
  const std::vector<Statement> parts = tokens::split_at_depth(rest.subspan(0, tokens::find_at_depth(rest, ")")), ",");
  bool positional = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Statement part = parts[i];
    while (open_lambda(part) && i + 1 < parts.size()) {
      ++i;
      part = Statement(part.data(), parts[i].data() + parts[i].size());
    }
    const bool starred = part[0].is("*") || part[0].is("**");
    if (starred) positional = false;
    const std::size_t name = starred ? 1 : 0;
    const bool named = name < part.size() && is_name(part[name]);
    if (!named && !starred && !part[0].is("/")) continue;
    out.push_back({&part[0], named ? &part[name] : nullptr, tokens::find_at_depth(part, "=") < part.size(), positional});
  }
  return out;
}

// The statements that declare names of a function's body as the module's
// or an enclosing function's: they may not name a parameter.
bool declares_outer(std::string_view t) { return t.starts_with("global ") || t.starts_with("nonlocal "); }

// Reads the scopes of a text line by line: the blocks open at each
// statement, the members and cases of each, a function's parameters.
class ScopeReader {
 public:
  explicit ScopeReader(const ParsedText& parsed)
      : lines_(parsed.lines()),
        structure_(parsed.statements()),
        headers_(structure_.block_headers()),
        statements_(parsed.tokens(), structure_.statement_starts()) {}

  // Each name bound in a nested scope (dict displays left out), and each
  // parameter without a default after one with a default.
  void read(std::vector<ScopedBinding>& bindings, std::vector<RefusedParameter>& refused) const {
    const std::vector<bool>& starts = structure_.statement_starts();
    std::vector<OpenBlock> stack;
    std::vector<std::string_view> decorators;  // above the next statement
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const std::string_view t = text::trim(lines_[i]);
      if (!starts[i] || t.empty() || t.starts_with('#')) continue;
      const std::size_t indent = python_source::indentation(lines_[i]);
      while (!stack.empty() && indent <= stack.back().indent) stack.pop_back();
      if (t.starts_with('@')) {
        decorators.push_back(t);
        continue;
      }
      if (!stack.empty()) {
        if (!stack.back().body) stack.back().body = indent;
        if (indent == *stack.back().body) member(stack.back(), t, statements_.at(i), decorators, i, bindings);
      }
      decorators.clear();
      if (declares_outer(t)) outer_names(stack, statements_.at(i), bindings);
      if (!headers_[i]) continue;
      stack.push_back(open_block(t, statements_.at(i), indent, stack, i));
      if (stack.back().kind == OpenBlock::Kind::Function) signature(stack.back(), statements_.at(i), bindings, refused);
    }
  }

 private:
  // A parameter binds its name in the function's scope; a positional one
  // without a default after one with a default is refused, as is a second
  // "*" or "*args", or a second "/", in one signature.
  static void signature(const OpenBlock& function, Statement header, std::vector<ScopedBinding>& bindings,
                        std::vector<RefusedParameter>& refused) {
    bool defaulted = false;
    std::size_t stars = 0, slashes = 0;
    for (const Parameter& parameter : parameters(header)) {
      const std::string name = name_of(parameter.name ? parameter.name->text : parameter.first->text);
      const std::size_t line = parameter.first->line;
      if ((parameter.first->is("*") && ++stars > 1) || (parameter.first->is("/") && ++slashes > 1)) {
        const std::string marker(parameter.first->text);
        refused.push_back({function.scope, name, "a second \"" + marker + "\" in one signature", line});
      }
      if (!parameter.name) continue;
      bindings.push_back({function.scope, function.instance, name, true, line, kParameterSpace});
      if (parameter.positional && !parameter.defaulted && defaulted) {
        refused.push_back({function.scope, name, "no default after a parameter with one", line});
      }
      defaulted = defaulted || (parameter.positional && parameter.defaulted);
    }
  }

  // "global" and "nonlocal" name in the parameters' space of the innermost
  // function they stand in (not in a class's body there): beside a
  // parameter of the name the function does not compile, beside each other
  // they repeat nothing.
  static void outer_names(const std::vector<OpenBlock>& stack, Statement s, std::vector<ScopedBinding>& bindings) {
    const auto scope = std::find_if(stack.rbegin(), stack.rend(), [](const OpenBlock& block) {
      return block.kind == OpenBlock::Kind::Function || block.kind == OpenBlock::Kind::Class;
    });
    if (scope == stack.rend() || scope->kind != OpenBlock::Kind::Function) return;
    for (std::size_t k = 1; k < s.size(); ++k) {
      if (is_name(s[k])) bindings.push_back({scope->scope, scope->instance, name_of(s[k].text), false, s[k].line,
                                             kParameterSpace});
    }
  }

  const Lines& lines_;
  const python_source::Structure& structure_;
  std::vector<bool> headers_;
  StatementTokens statements_;
};

// The keys of each dict display ("{key: value, ...}"), by value: 0x10
// and 16 key one entry, a name and a string of its text two.
void dict_keys(const ParsedText& parsed, std::vector<ScopedBinding>& out) {
  const tokens::Tokens& toks = parsed.tokens();
  const std::vector<tokens::Block>& blocks = parsed.blocks();
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const std::string scope = "dict " + tokens::literal_label(toks, blocks[b]);
    for (const tokens::Item& item : tokens::items(toks, blocks, b, true, false)) {
      const std::size_t colon = tokens::find_at_depth(toks, item.first, item.end, ":");
      if (colon == item.end) continue;
      const Statement key = Statement(toks).subspan(item.first, colon - item.first);
      if (std::optional<std::string> text = literal_values::key_text(key, Lang::Python)) {
        out.push_back({scope, b + 1, std::move(*text), true, toks[item.first].line});
      }
    }
  }
}

std::string normal_form(std::string_view text) {
  return lexical::collapsed_normal_form(text, [](std::string_view line) { return std::string(line); });
}

}  // namespace

Units PythonAnalyzer::parse_structure(std::string_view content) const {
  return lexical::cut_units(content, Lang::Python, unit_at);
}

Units PythonAnalyzer::units_of(const ParsedText& text) const { return lexical::cut_units(text, unit_at); }

std::vector<OuterBinding> PythonAnalyzer::outer_bindings(const ParsedText& parsed) const {
  const Lines& lines = parsed.lines();
  const python_source::Structure& structure = parsed.statements();
  const std::vector<bool>& starts = structure.statement_starts();
  const std::vector<bool> headers = structure.block_headers();
  const StatementTokens statements(parsed.tokens(), starts);
  std::vector<OuterBinding> bindings;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!starts[i] || is_indented(lines[i])) continue;
    const Statement statement = statements.at(i);
    if (const std::optional<std::string_view> name = assigned_name(statement)) {
      bindings.push_back({std::string(*name), binding_form::kAssignment});
      walrus_targets(statement, bindings);
    } else if (headers[i] && opens_plain_block(lines[i])) {
      header_rebindings(statement, bindings);
      walrus_targets(statement, bindings);
      std::vector<std::string> names;
      const std::size_t end = block_end(lines, starts, statements, i, names);
      for (std::string& bound : names) bindings.push_back({std::move(bound), binding_form::kBlock});
      i = end - 1;
    } else if (const std::optional<Header> header = definition_header(lines[i])) {
      if (std::string_view(header->kind) != "class") i = global_assignments(lines, starts, statements, i, bindings) - 1;
    } else {
      walrus_targets(statement, bindings);
    }
  }
  return bindings;
}

std::vector<ScopedBinding> PythonAnalyzer::scoped_bindings(const ParsedText& parsed) const {
  std::vector<ScopedBinding> out;
  std::vector<RefusedParameter> refused;
  ScopeReader(parsed).read(out, refused);
  dict_keys(parsed, out);
  return out;
}

std::vector<RefusedParameter> PythonAnalyzer::refused_parameters(const ParsedText& parsed) const {
  std::vector<ScopedBinding> bindings;
  std::vector<RefusedParameter> refused;
  ScopeReader(parsed).read(bindings, refused);
  return refused;
}

bool PythonAnalyzer::are_semantically_equivalent(std::string_view a, std::string_view b) const {
  return normal_form(a) == normal_form(b);
}

std::optional<std::string> PythonAnalyzer::decorated_key(std::string_view name,
                                                         const std::vector<std::string_view>& decorators) {
  std::string key(name);
  for (const std::string_view d : decorators) {
    const std::string_view called = d.substr(1, d.find('(') == std::string_view::npos ? d.npos : d.find('(') - 1);
    if (called == "overload" || called == "typing.overload") return std::nullopt;
    if (name == "_" && called.ends_with(".register")) return std::nullopt;
    for (const std::string_view accessor : {".setter", ".getter", ".deleter"}) {
      if (called == std::string(name) + std::string(accessor)) key += accessor;
    }
  }
  return key;
}

ImportDetails PythonAnalyzer::parse_import_details(std::string_view statement) {
  const std::optional<import_syntax::PythonImport> import = import_syntax::read_python(statement);
  return import ? details_of(*import) : ImportDetails{};
}

}  // namespace zelk::convergence
