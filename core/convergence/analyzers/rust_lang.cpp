#include "core/convergence/analyzers/rust_lang.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/lexical.hpp"
#include "core/convergence/analyzers/literal_values.hpp"
#include "core/convergence/analyzers/tokens.hpp"
#include "core/convergence/import_bindings.hpp"
#include "core/convergence/import_syntax.hpp"

namespace zelk::convergence {
namespace {

using lexical::Lines;

std::string_view extract_ident(std::string_view text) { return lexical::identifier_prefix(text); }

// Block comments nest: every "/*" opens one level, every "*/" at another
// position closes one; the comment ends with the line that closes the
// outermost level.
std::size_t block_comment_end(const Lines& lines, std::size_t i) {
  long long depth = 0;
  for (std::size_t k = i; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    for (std::size_t p = 0; p + 1 < line.size(); ++p) {
      if (line.substr(p).starts_with("/*")) {
        ++depth;
      } else if (line.substr(p).starts_with("*/") && --depth == 0) {
        return k + 1;
      }
    }
  }
  return lines.size();
}

bool is_import_start(std::string_view t) {
  if (lexical::starts_with_any(t, {"use ", "pub use ", "pub(crate) use ", "extern crate "})) return true;
  return lexical::starts_with_any(t, {"mod ", "pub mod ", "pub(crate) mod "}) && !lexical::contains(t, "{");
}

// Through the line of the first ";" met outside every bracket.
std::size_t import_end(const Lines& lines, std::size_t i) {
  long long depth = 0;
  for (std::size_t k = i; k < lines.size(); ++k) {
    for (const char c : lines[k]) {
      if (c == '(' || c == '{') {
        ++depth;
      } else if (c == ')' || c == '}') {
        --depth;
      } else if (c == ';' && depth == 0) {
        return k + 1;
      }
    }
  }
  return lines.size();
}

// The module read from an import's first line: after "use ", "mod " or
// "extern crate ", up to a space, "{" or ";" (so a brace group keeps its
// trailing "::").
std::string_view first_line_module(std::string_view t) {
  const std::optional<import_syntax::RustImport> import = import_syntax::read_rust(RustAnalyzer::strip_visibility(t));
  if (!import) return {};
  const std::string_view rest = import->after_keyword;
  return lexical::strip_all_suffix(rest.substr(0, std::min(rest.find_first_of(" {;"), rest.size())), ";");
}

std::string joined_with_spaces(const Lines& lines, std::size_t start, std::size_t end) {
  std::string out;
  for (std::size_t i = start; i < end; ++i) {
    if (i > start) out += ' ';
    out += lines[i];
  }
  return out;
}

StructuralUnit import_unit(const Lines& lines, std::size_t i, std::string_view t) {
  const std::size_t end = import_end(lines, i);
  const std::string name(first_line_module(t));
  StructuralUnit unit = lexical::unit_of(UnitKind::Import, name, lines, i, end);
  ImportDetails details = RustAnalyzer::parse_use_details(joined_with_spaces(lines, i, end));
  lexical::set_import_metadata(unit, "rust", details.module.empty() ? name : details.module, std::move(details.names));
  return unit;
}

bool is_rust_def_start(std::string_view t) {
  const std::string_view s = RustAnalyzer::strip_visibility(t);
  if (s.size() < 3) return false;
  if (lexical::starts_with_any(s, {"fn ", "async fn ", "const fn ", "unsafe fn ", "extern ", "struct ", "enum ",
                                   "impl ", "impl<", "trait ", "type ", "const ", "static "})) {
    return true;
  }
  return (s.size() > 11 && s.starts_with("macro_rules!")) || (s.starts_with("mod ") && lexical::contains(s, "{"));
}

struct Header {
  std::string_view kind;
  std::string_view name;
};

// The kind and name of an item header. The prefixes exclude each other
// except "const fn " and "const ", tried in that order.
Header parse_rust_def_header(std::string_view t) {
  struct Row {
    std::string_view prefix;
    std::string_view kind;
  };
  static constexpr std::array<Row, 13> kRows{{{"async fn ", "function"},
                                              {"const fn ", "function"},
                                              {"unsafe fn ", "function"},
                                              {"fn ", "function"},
                                              {"struct ", "struct"},
                                              {"enum ", "enum"},
                                              {"trait ", "trait"},
                                              {"type ", "type_alias"},
                                              {"const ", "const"},
                                              {"static ", "const"},
                                              {"impl ", "impl"},
                                              {"mod ", "module"},
                                              {"macro_rules! ", "macro"}}};
  const std::string_view s = RustAnalyzer::strip_visibility(t);
  // An impl block is named by the first identifier after its generic
  // parameters: the trait it implements, or the type.
  if (s.starts_with("impl<")) {
    return {"impl", extract_ident(text::trim_start(RustAnalyzer::skip_generics(s.substr(4))))};
  }
  for (const Row& row : kRows) {
    if (s.starts_with(row.prefix)) return {row.kind, extract_ident(s.substr(row.prefix.size()))};
  }
  if (s.starts_with("extern ")) return {"extern", "extern"};
  return {"unknown", {}};
}

// An item starting at line `first` whose header is line k; `attributes`
// are the attribute lines above it.
StructuralUnit definition_unit(const Lines& lines, std::size_t first, std::size_t k,
                               const std::vector<std::string>& attributes) {
  const Header header = parse_rust_def_header(text::trim(lines[k]));
  StructuralUnit unit = lexical::unit_of(UnitKind::Definition, std::string(header.name), lines, first,
                                         lexical::brace_item_end(lines, k, false));
  lexical::put(unit, metadata::kDefKind, header.kind);
  if (!attributes.empty()) lexical::put(unit, metadata::kDecorators, lexical::join_comma(attributes));
  return unit;
}

// The unit that starts at line i; every rule takes at least that line.
StructuralUnit unit_at(const Lines& lines, std::size_t i) {
  const std::string_view t = text::trim(lines[i]);
  const auto single = [&](UnitKind kind) { return lexical::unit_of(kind, std::nullopt, lines, i, i + 1); };
  if (t.size() == 1) return single(UnitKind::Statement);
  if (t.empty()) return lexical::blank_run(lines, i);
  if (t.starts_with("/*")) {
    return lexical::unit_of(UnitKind::Comment, std::nullopt, lines, i, block_comment_end(lines, i));
  }
  if (t.starts_with("//")) return lexical::line_comment_run(lines, i);
  if (t.starts_with("#[") || t.starts_with("#![")) {
    const std::vector<std::string> attributes = lexical::leading_run(lines, i, {"#[", "#!["});
    const std::size_t k = i + attributes.size();
    if (k >= lines.size() || !is_rust_def_start(text::trim(lines[k]))) {
      return lexical::unit_of(UnitKind::Statement, std::nullopt, lines, i, k);
    }
    return definition_unit(lines, i, k, attributes);
  }
  if (is_import_start(t)) return import_unit(lines, i, t);
  if (is_rust_def_start(t)) return definition_unit(lines, i, i, {});
  return single(UnitKind::Statement);
}

// The same, as the cut of units calls it: no rule of this language asks
// where literals run (the cut carries a unit past one itself).
StructuralUnit unit_at_line(const Lines& lines, std::size_t i, const lexical::InLiteral& /*in_literal*/) {
  return unit_at(lines, i);
}

// Trailing commas at the line's end and before a closing brace are noise.
std::string without_trailing_commas(std::string_view line) {
  return lexical::replace_all(lexical::replace_all(lexical::strip_all_suffix(line, ","), ", }", " }"), ",}", "}");
}

std::string normal_form(std::string_view text) { return lexical::collapsed_normal_form(text, without_trailing_commas); }

// The names of a use body's brace group: what follows its "{", without the
// "}" and then the ";" that end it.
std::vector<std::string> group_names(std::string_view body) {
  const std::size_t brace = body.find('{');
  if (brace == std::string_view::npos) return {};
  return import_syntax::comma_names(
      lexical::strip_all_suffix(lexical::strip_all_suffix(body.substr(brace + 1), "}"), ";"));
}

// ---- Nested scopes ----

using tokens::Token;

bool is_name(const Token& t) { return t.kind == Token::Kind::Name; }

// A name token as Rust reads identifiers (composed: Language::identifier).
std::string name_of(std::string_view name) { return language(Lang::Rust).identifier(name); }

bool holds_word(const std::vector<std::string_view>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The index after the bracket group that opens at `i` ("<...>" counted by
// angles, others by the tokens' depth).
std::size_t after_group(const tokens::Tokens& toks, std::size_t i, std::size_t end) {
  if (toks[i].is("<")) {
    int depth = 0;
    for (; i < end; ++i) {
      if (toks[i].is("<")) ++depth;
      if (toks[i].is(">") && --depth == 0) return i + 1;
    }
    return end;
  }
  const std::string_view closer = toks[i].is("(") ? ")" : toks[i].is("[") ? "]" : "}";
  return std::min(tokens::find_at_depth(toks, i + 1, end, closer) + 1, end);
}

// The scope of an impl block: "impl Type" for its inherent items, which
// share it across blocks, or "impl Trait for Type"; the paths as written,
// generic arguments included (From<A> and From<B> are two traits, and
// Stack<u8> and Stack<i32> may each have their own "new").
std::string impl_scope(const tokens::Tokens& toks, const tokens::Block& block) {
  std::size_t i = block.header;
  while (i < block.open && !toks[i].is("impl")) ++i;
  ++i;
  if (i < block.open && toks[i].is("<")) i = after_group(toks, i, block.open);
  const std::size_t end = std::min(tokens::find_at_depth(toks, i, block.open, "where"), block.open);
  const std::size_t for_at = tokens::find_at_depth(toks, i, end, "for");
  if (for_at == end) return "impl " + tokens::joined(toks, i, end);
  return "impl " + tokens::joined(toks, i, for_at) + " for " + tokens::joined(toks, for_at + 1, end);
}

// An item read past its attributes and qualifiers: where its own tokens
// start, and the "#[cfg(...)]" attributes it stands under, which make a
// repeat of its name an alternative.
struct Member {
  std::size_t start = 0;
  std::string cfg;
};

Member read_member(const tokens::Tokens& toks, const tokens::Item& item) {
  static constexpr std::string_view kQualifiers[] = {"pub", "default", "async", "unsafe", "extern", "crate"};
  Member m{item.first, {}};
  while (m.start < item.end) {
    const Token& t = toks[m.start];
    // An inner attribute ("#![...]") speaks of the scope, not of the item.
    const std::size_t bracket = m.start + 1 < item.end && toks[m.start + 1].is("!") ? m.start + 2 : m.start + 1;
    if (t.is("#") && bracket < item.end && toks[bracket].is("[")) {
      const std::size_t end = after_group(toks, bracket, item.end);
      if (bracket == m.start + 1 && m.start + 2 < item.end && toks[m.start + 2].is("cfg")) {
        m.cfg += " " + tokens::joined(toks, m.start, end);
      }
      m.start = end;
    } else if (std::find(std::begin(kQualifiers), std::end(kQualifiers), t.text) != std::end(kQualifiers)) {
      ++m.start;
      if (t.is("extern") && m.start < item.end && toks[m.start].kind == Token::Kind::Literal) ++m.start;  // its ABI
    } else if (t.is("(") && m.start > item.first && toks[m.start - 1].is("pub")) {
      m.start = after_group(toks, m.start, item.end);
    } else if (t.is("const") && m.start + 1 < item.end && (toks[m.start + 1].is("fn") || toks[m.start + 1].is("unsafe"))) {
      ++m.start;
    } else {
      break;
    }
  }
  return m;
}

// A module or a function body holds items in three namespaces: types (with
// modules and traits), values and macros. Two items of one name clash only
// within one of them (a struct and a function of one name stand apart). The
// names its "use" declarations bind are counted among themselves.
constexpr std::string_view kTypeSpace = "type";
constexpr std::string_view kValueSpace = "value";
constexpr std::string_view kMacroSpace = "macro";
constexpr std::string_view kUseSpace = "use";
// A function's parameters are local bindings: two of them never share a
// name, while an item of the body may take a parameter's.
constexpr std::string_view kParameterSpace = "parameter";

// The source text of tokens [first, end), comments inside included.
std::string_view source_of(const tokens::Tokens& toks, std::size_t first, std::size_t end) {
  const char* begin = toks[first].text.data();
  const Token& last = toks[end - 1];
  return {begin, static_cast<std::size_t>(last.text.data() + last.text.size() - begin)};
}

std::optional<std::string_view> item_space(std::string_view keyword) {
  if (keyword == "fn" || keyword == "const" || keyword == "static") return kValueSpace;
  if (keyword == "struct" || keyword == "enum" || keyword == "union" || keyword == "trait" || keyword == "type" ||
      keyword == "mod") {
    return kTypeSpace;
  }
  if (keyword == "macro_rules") return kMacroSpace;
  return std::nullopt;
}

// Whether the name at `i` of a parameter's pattern binds it: not "mut" or
// "ref", not the blank name, not a path, a tuple struct or a struct (a name
// before "::", "(", "{" or a field's ":"), nor a field or path part read
// after "::" or ".".
bool binds_in_pattern(std::span<const Token> pattern, std::size_t i) {
  const Token& t = pattern[i];
  if (!is_name(t) || t.is("mut") || t.is("ref") || t.is("_")) return false;
  if (i + 1 < pattern.size() && (pattern[i + 1].is("::") || pattern[i + 1].is("(") || pattern[i + 1].is("{") ||
                                 pattern[i + 1].is(":") || pattern[i + 1].is("!"))) {
    return false;
  }
  return i == 0 || (!pattern[i - 1].is("::") && !pattern[i - 1].is("."));
}

// The parameters of a function's list: cut at its commas outside brackets
// and outside the angle brackets of the types' generic arguments
// ("m: HashMap<K, V>").
std::vector<std::span<const Token>> split_parameters(std::span<const Token> list) {
  std::vector<std::span<const Token>> parameters;
  std::size_t first = 0;
  int depth = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || (depth == 0 && list[i].is(","))) {
      if (i > first) parameters.push_back(list.subspan(first, i - first));
      first = i + 1;
      continue;
    }
    const Token& t = list[i];
    if (t.is("(") || t.is("[") || t.is("{") || t.is("<")) ++depth;
    if ((t.is(")") || t.is("]") || t.is("}") || t.is(">")) && depth > 0) --depth;
  }
  return parameters;
}

// The first word of a block's header past its attributes and qualifiers
// ("fn", "mod", "impl", ...), and where it stands.
Member header_keyword(const tokens::Tokens& toks, const tokens::Block& block) {
  return read_member(toks, {block.header, block.open});
}

struct Scopes {
  const tokens::Tokens& toks;
  const std::vector<tokens::Block>& blocks;
  std::vector<ScopedBinding>& out;
  // For each block, the module or function it stands in ("mod m", "fn f in
  // mod m"); empty at the outermost level. Scopes of one name in two of
  // them are two scopes.
  std::vector<std::string> within;
  // For each module or function block, its own label; empty for others.
  std::vector<std::string> own;

  Scopes(const tokens::Tokens& t, const std::vector<tokens::Block>& b, std::vector<ScopedBinding>& o)
      : toks(t), blocks(b), out(o), within(b.size()), own(b.size()) {
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      if (const std::optional<std::size_t> parent = blocks[k].parent) {
        within[k] = own[*parent].empty() ? within[*parent] : own[*parent];
      }
      const Member m = header_keyword(toks, blocks[k]);
      const bool named = m.start + 1 < blocks[k].open && is_name(toks[m.start + 1]);
      if (named && (toks[m.start].is("mod") || toks[m.start].is("fn"))) {
        own[k] = qualified(std::string(toks[m.start].text) + " " + std::string(toks[m.start + 1].text), k);
      }
    }
  }

  // `label` as it reads in the module or function block `k` stands in.
  std::string qualified(std::string label, std::size_t k) const {
    return within[k].empty() ? label : label + " in " + within[k];
  }

  void add(const std::string& scope, std::size_t instance, std::string name, const Member& m,
           std::string_view space = {}) {
    out.push_back({scope, instance, std::move(name) + m.cfg, true, toks[std::min(m.start, toks.size() - 1)].line, space});
  }

  // "fn name", "const name", "type name" of an impl or a trait.
  void associated_items(const std::string& scope, std::size_t k) {
    for (const tokens::Item& item : tokens::items(toks, blocks, k, false, false)) {
      const Member m = read_member(toks, item);
      if (m.start + 1 >= item.end) continue;
      const Token& kind = toks[m.start];
      const Token& name = toks[m.start + 1];
      if ((kind.is("fn") || kind.is("const") || kind.is("type")) && is_name(name) && name.text != "_") {
        add(scope, 0, name_of(name.text), m);
      }
    }
  }

  // The items a module block or a function body declares: functions,
  // types, traits, modules, constants, statics and macros, each in its
  // namespace ("static mut" read past its "mut"), and the names its "use"
  // declarations bind. Its statements ("let") rebind freely.
  void declarations(const std::string& scope, std::size_t instance, std::size_t k) {
    for (const tokens::Item& item : tokens::items(toks, blocks, k, false, false)) {
      const Member m = read_member(toks, item);
      if (m.start >= item.end) continue;
      const Token& keyword = toks[m.start];
      if (keyword.is("use")) {
        const std::size_t end = item.end < toks.size() && toks[item.end].is(";") ? item.end + 1 : item.end;
        for (import_bindings::Binding& bound : import_bindings::bindings(source_of(toks, m.start, end), Lang::Rust)) {
          add(scope, instance, name_of(bound.name), m, kUseSpace);
        }
        continue;
      }
      const std::optional<std::string_view> space = item_space(keyword.text);
      std::size_t name = m.start + 1;
      if (keyword.is("macro_rules") || (keyword.is("static") && name < item.end && toks[name].is("mut"))) ++name;
      if (!space || name >= item.end || !is_name(toks[name]) || toks[name].text == "_") continue;
      add(scope, instance, name_of(toks[name].text), m, *space);
    }
  }

  // The fields of a struct or union ("name:"), the variants of an enum
  // (its first name) and their discriminants, the keys of a struct literal
  // ("name:" or "name").
  void named_items(const std::string& scope, std::size_t instance, std::size_t k, bool variants) {
    Discriminants discriminants;
    for (const tokens::Item& item : tokens::items(toks, blocks, k, true, false)) {
      const Member m = read_member(toks, item);
      if (m.start >= item.end || !is_name(toks[m.start])) continue;
      const bool keyed = m.start + 1 < item.end && toks[m.start + 1].is(":");
      if (variants || keyed || m.start + 1 == item.end) add(scope, instance, name_of(toks[m.start].text), m);
      if (!variants) continue;
      const std::size_t equals = tokens::find_at_depth(toks, m.start + 1, item.end, "=");
      const std::span<const Token> value =
          equals < item.end ? std::span<const Token>(toks).subspan(equals + 1, item.end - equals - 1) : std::span<const Token>();
      if (std::optional<std::string> discriminant = discriminants.next(value, m.cfg)) {
        add(scope, instance, "= " + *discriminant, m);
      }
    }
  }

  // An enum's discriminants, variant by variant: two variants of one value
  // do not build. One written is its value ("1 << 3" is 8), as written
  // where it cannot be evaluated; one left out is the variant before's
  // plus one (the first's 0), where that variant stands in every
  // configuration this one does (it has no "#[cfg]" or this one's), else
  // unknown.
  class Discriminants {
   public:
    // The discriminant of the next variant, written `value` (empty where
    // left out) under `cfg`; none where it is unknown.
    std::optional<std::string> next(std::span<const Token> value, const std::string& cfg) {
      std::optional<std::string> shown, known;
      if (!value.empty()) {
        shown = literal_values::value_text(value, Lang::Rust);
        known = literal_values::constant_value(value, Lang::Rust);
      } else if (first_) {
        known = "0";
      } else if (last_ && (last_cfg_.empty() || last_cfg_ == cfg)) {
        known = literal_values::successor(*last_);
      }
      first_ = false;
      last_ = known;
      last_cfg_ = cfg;
      return shown ? shown : known;
    }

   private:
    bool first_ = true;
    std::optional<std::string> last_;  // the variant before's value, where known
    std::string last_cfg_;
  };

  // Each alternative of an arm's pattern ("a | b") matches on its own,
  // under the arm's guard.
  void arms(const std::string& scope, std::size_t instance, std::size_t k) {
    for (const tokens::Item& item : tokens::items(toks, blocks, k, true, false)) {
      const Member m = read_member(toks, item);
      const std::size_t arrow = tokens::find_at_depth(toks, m.start, item.end, "=>");
      if (arrow == item.end || arrow == m.start) continue;
      const std::size_t guard = tokens::find_at_depth(toks, m.start, arrow, "if");
      const std::string guarded = guard == arrow ? std::string() : " " + tokens::joined(toks, guard, arrow);
      const std::span<const Token> pattern = std::span<const Token>(toks).subspan(m.start, guard - m.start);
      for (const std::span<const Token> alternative : tokens::split_at_depth(pattern, "|")) {
        add(scope, instance, literal_values::value_text(alternative, Lang::Rust) + guarded, m);
      }
    }
  }

  // The names a function's parameters bind, read from each pattern before
  // its type ("(a, b): (u8, u8)", "mut x: u8", "&self").
  void parameters(const std::string& scope, std::size_t instance, std::size_t k) {
    const std::size_t open = blocks[k].open;
    std::size_t at = header_keyword(toks, blocks[k]).start + 2;  // past "fn name"
    for (int angle = 0; at < open && !(angle == 0 && toks[at].is("(")); ++at) {  // past its generics
      angle += toks[at].is("<") ? 1 : toks[at].is(">") ? -1 : 0;
    }
    if (at >= open) return;
    const std::size_t close = tokens::find_at_depth(toks, at + 1, open, ")");
    const std::span<const Token> list = std::span<const Token>(toks).subspan(at + 1, close - at - 1);
    for (const std::span<const Token> parameter : split_parameters(list)) {
      const std::span<const Token> pattern = parameter.subspan(0, tokens::find_at_depth(parameter, ":"));
      for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (!binds_in_pattern(pattern, i)) continue;
        out.push_back({scope, instance, name_of(pattern[i].text), true, pattern[i].line, kParameterSpace});
      }
    }
  }

  void block(std::size_t k) {
    const tokens::Block& b = blocks[k];
    const std::size_t index = k + 1;
    if (!own[k].empty() && toks[header_keyword(toks, b).start].is("fn")) parameters(own[k], index, k);
    if (!own[k].empty()) return declarations(own[k], index, k);
    const std::vector<std::string_view> header = tokens::header_words(toks, b);
    const auto named_after = [&](std::string_view keyword) {
      const auto at = std::find(header.begin(), header.end(), keyword);
      return at + 1 < header.end() ? std::string(*(at + 1)) : std::string();
    };
    if (holds_word(header, "impl")) return associated_items(qualified(impl_scope(toks, b), k), k);
    if (holds_word(header, "trait")) return associated_items(qualified("trait " + named_after("trait"), k), k);
    if (holds_word(header, "struct")) return named_items(qualified("struct " + named_after("struct"), k), 0, k, false);
    if (holds_word(header, "union")) return named_items(qualified("union " + named_after("union"), k), 0, k, false);
    if (holds_word(header, "enum")) return named_items(qualified("enum " + named_after("enum"), k), 0, k, true);
    if (holds_word(header, "match")) {
      const auto at = std::find(header.begin(), header.end(), "match");
      const std::size_t subject = b.header + static_cast<std::size_t>(at - header.begin()) + 1;
      return arms("match " + tokens::joined(toks, subject, b.open), index, k);
    }
    static constexpr std::string_view kCode[] = {"fn", "if", "while", "loop", "for", "mod", "else", "unsafe",
                                                 "async", "move", "extern", "where", "macro_rules", "|", "||"};
    for (const std::string_view word : kCode) {
      if (holds_word(header, word)) return;
    }
    if (!header.empty() && is_name(toks[b.open - 1])) {
      named_items("literal " + tokens::literal_label(toks, b), index, k, false);
    }
  }
};

}  // namespace

std::vector<ScopedBinding> RustAnalyzer::scoped_bindings(const ParsedText& text) const {
  const tokens::Tokens& toks = text.tokens();
  std::vector<ScopedBinding> out;
  const std::vector<tokens::Block>& blocks = text.blocks();
  Scopes scopes(toks, blocks, out);
  for (std::size_t k = 0; k < blocks.size(); ++k) scopes.block(k);
  return out;
}

Units RustAnalyzer::parse_structure(std::string_view content) const {
  return lexical::cut_units(content, Lang::Rust, unit_at_line);
}

Units RustAnalyzer::units_of(const ParsedText& text) const { return lexical::cut_units(text, unit_at_line); }

bool RustAnalyzer::are_semantically_equivalent(std::string_view a, std::string_view b) const {
  return normal_form(a) == normal_form(b);
}

ImportDetails RustAnalyzer::parse_use_details(std::string_view declaration) {
  const std::optional<import_syntax::RustImport> import =
      import_syntax::read_rust(strip_visibility(text::trim(declaration)));
  if (!import || import->form == import_syntax::RustForm::Mod) return {};
  if (import->form == import_syntax::RustForm::ExternCrate) {
    return {std::string(lexical::up_to_space_or(import->body, {})), {}};
  }
  return {std::string(import_syntax::rust_use_module(import->body)), group_names(import->body)};
}

std::string_view RustAnalyzer::strip_visibility(std::string_view s) {
  if (s.size() > 3 && s.starts_with("pub(")) {
    const std::size_t close = s.find(") ");
    if (close != std::string_view::npos) return text::trim_start(s.substr(close + 2));
  }
  if (s.starts_with("pub ")) return s.substr(4);
  return s;
}

std::string_view RustAnalyzer::skip_generics(std::string_view text) {
  long long depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      ++depth;
    } else if (text[i] == '>') {
      if (depth == 1) return text.substr(i + 1);
      --depth;
    }
  }
  return text;
}

}  // namespace zelk::convergence
