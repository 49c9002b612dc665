/*
 * Splits single import statements into their parts: comma lists, aliases, quoted and braced spans,
 * and Python and Rust statements cut into keyword, module and members. The readers return views
 * into the text they are given, so that text must outlive their results. read_python keeps the raw
 * text after the keyword beside the parsed module and members, and first_module and member_texts
 * then read from that result.
 */
#include "core/convergence/import_syntax.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "core/convergence/strings.hpp"

namespace zelk::convergence::import_syntax {

using std::string_view;

// Empty pieces follow split_trimmed's default, whereas comma_pieces asks for Empty::Keep.
std::vector<string_view> comma_list(string_view text) { return strings::split_trimmed(text, ","); }

std::vector<string_view> comma_pieces(string_view text) {
  return strings::split_trimmed(text, ",", strings::Empty::Keep);
}

std::vector<std::string> comma_names(string_view text) {
  const std::vector<string_view> pieces = comma_list(text);
  return {pieces.begin(), pieces.end()};
}

Aliased alias_split(string_view part, string_view keyword) {
  const std::size_t at = part.find(keyword);
  // Without the keyword the part is both item and alias, so "os" reads as item "os" and alias
  // "os".
  if (at == string_view::npos) return {part, part};
  return {text::trim(part.substr(0, at)), text::trim(part.substr(at + keyword.size()))};
}

std::vector<std::string> comma_items(string_view text) {
  std::vector<std::string> items;
  // Only the item before the keyword is kept, so aliases are dropped from the result.
  for (const string_view piece : comma_list(text)) items.emplace_back(alias_split(piece).item);
  return items;
}

std::optional<Enclosed> quoted(string_view text, string_view quotes, std::size_t from) {
  const std::size_t open = text.find_first_of(quotes, from);
  if (open == string_view::npos) return std::nullopt;
  // The closer must be the same character as the opener, so with quotes "\"'" the text "x'y"
  // inside double quotes is read whole. The returned positions are those of the quote characters
  // themselves.
  const std::size_t close = text.find(text[open], open + 1);
  if (close == string_view::npos) return std::nullopt;
  return Enclosed{text.substr(open + 1, close - open - 1), open, close};
}

std::optional<Enclosed> braced(string_view text, Closer closer) {
  const std::size_t open = text.find('{');
  if (open == string_view::npos) return std::nullopt;
  // For "{a}{b}", First gives "a" and the other closer gives "a}{b", taken up to the last brace.
  const std::size_t close = closer == Closer::First ? text.find('}', open) : text.rfind('}');
  // rfind can land before the opening brace, as in "}{", which yields none.
  if (close == string_view::npos || close < open) return std::nullopt;
  return Enclosed{text.substr(open + 1, close - open - 1), open, close};
}

string_view unparenthesized(string_view text) { return strings::strip_trailing(strings::strip_leading(text, '('), ')'); }

string_view without_semicolons(string_view text) {
  string_view t = text::trim(text);
  while (t.ends_with(';')) t = text::trim(strings::strip_trailing(t, ';'));
  return t;
}

// ---- Python ----

namespace {

std::vector<PythonMember> python_members(string_view list) {
  std::vector<PythonMember> members;
  for (const string_view piece : comma_list(list)) {
    const Aliased cut = alias_split(piece);
    members.push_back({piece, cut.item, cut.alias});
  }
  return members;
}

}  // namespace

std::optional<PythonImport> read_python(string_view statement) {
  const string_view t = text::trim(statement);
  PythonImport import;
  import.has_extra_syntax = t.find_first_of("#;\\") != string_view::npos;
  if (t.starts_with("from ")) {
    import.form = PythonForm::From;
    import.after_keyword = t.substr(5);
    const std::size_t at = import.after_keyword.find(" import ");
    // A "from" line without " import " still comes back, with has_import false and an empty
    // module.
    if (at == string_view::npos) return import;
    import.has_import = true;
    import.module = text::trim(import.after_keyword.substr(0, at));
    import.listed = text::trim(import.after_keyword.substr(at + 8));
    import.members = python_members(unparenthesized(import.listed));
    return import;
  }
  if (t.starts_with("import ")) {
    import.after_keyword = t.substr(7);
    import.module = text::trim(import.after_keyword);
    import.members = python_members(import.module);
    return import;
  }
  return std::nullopt;
}

string_view first_module(const PythonImport& import) {
  if (import.form == PythonForm::From) {
    const string_view rest = text::trim_start(import.after_keyword);
    // The module is the first word after "from", and it is found even when " import " is missing.
    return rest.substr(0, strings::find_whitespace(rest));
  }
  const string_view rest = import.after_keyword;
  // "import a.b, c" gives "a.b", because the module ends at the earlier of white space and a
  // comma.
  return rest.substr(0, std::min(strings::find_whitespace(rest), rest.find(',')));
}

std::vector<std::string> member_texts(const PythonImport& import) {
  std::vector<std::string> texts;
  for (const PythonMember& member : import.members) texts.emplace_back(member.text);
  return texts;
}

std::optional<PlainFrom> read_python_from_plainly(string_view statement) {
  const string_view t = text::trim(statement);
  const std::size_t at = t.find(" import ");
  if (!t.starts_with("from ") || at == string_view::npos) return std::nullopt;
  const string_view rest = t.substr(5);
  // The min calls keep start and end within rest when no delimiter exists. For example, "from  x
  // import y" gives rest " x import y", and so module "x".
  const std::size_t start = std::min(rest.find_first_not_of(" \t"), rest.size());
  const std::size_t end = std::min(rest.find_first_of(" \t", start), rest.size());
  return PlainFrom{rest.substr(start, end - start), t.substr(at + 8)};
}

// ---- Rust ----

std::optional<RustImport> read_rust(string_view declaration) {
  struct Keyword {
    string_view text;
    RustForm form;
  };
  static constexpr Keyword kKeywords[] = {
      {"use ", RustForm::Use}, {"extern crate ", RustForm::ExternCrate}, {"mod ", RustForm::Mod}};
  // The declaration is not trimmed, so it must begin exactly with a keyword.
  for (const Keyword& keyword : kKeywords) {
    if (declaration.starts_with(keyword.text)) {
      const string_view after = declaration.substr(keyword.text.size());
      return RustImport{keyword.form, after, text::trim(strings::strip_trailing(after, ';'))};
    }
  }
  return std::nullopt;
}

string_view rust_use_module(string_view body) {
  const std::size_t brace = body.find('{');
  if (brace != string_view::npos) {
    string_view path = body.substr(0, brace);
    while (path.ends_with("::")) path.remove_suffix(2);
    return path;
  }
  // Without a brace the module runs to the first ";" or space, so "std::io;" gives "std::io".
  return body.substr(0, std::min(body.find_first_of("; "), body.size()));
}

}  // namespace zelk::convergence::import_syntax
