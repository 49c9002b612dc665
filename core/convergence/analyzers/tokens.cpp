#include "core/convergence/analyzers/tokens.hpp"

#include <algorithm>
#include <array>

#include "core/base/text.hpp"

namespace zelk::convergence::tokens {
namespace {

using std::string_view;

bool is_name_start(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool is_name_byte(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

bool is_script(Lang lang) { return lang == Lang::JavaScript || lang == Lang::TypeScript; }

constexpr std::array<string_view, 21> kLongPunct{"...", "..=", "===", "!==", "=>", "::", "->", ":=", "==", "!=", "<=",
                                                 ">=",  "&&",  "||",  "??",  "?.", "**", "..", "+=", "++", "--"};

// Names after which a "/" opens a regular expression, as after an
// operator: the words that a script's expression follows.
constexpr std::array<string_view, 15> kExpressionKeywords{"return", "typeof", "instanceof", "in",    "of",
                                                          "new",    "delete", "void",       "throw", "case",
                                                          "do",     "else",   "yield",      "await", "extends"};

// Words after which a "{" opens a block, not an object literal.
constexpr std::array<string_view, 4> kBlockKeywords{"else", "do", "try", "finally"};

// Words whose parenthesis holds a header: a "/" after its ")" opens the
// statement's body, which may begin with a regular expression.
constexpr std::array<string_view, 4> kHeaderKeywords{"if", "while", "for", "with"};

template <std::size_t N>
bool among(const std::array<string_view, N>& words, string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// How a literal that holds code fields is written: a script's template
// literal ("`"), or a Python f-string or t-string with its quote.
struct Form {
  char quote = '`';
  bool triple = false;
  bool raw = false;

  bool is_template() const { return quote == '`'; }
};

// What is open where the reader stands: a bracket, or the code field of a
// literal, which resumes the literal's text when it closes (the text of
// the string, or the format spec of the field it stands in).
struct Frame {
  enum class Kind : std::uint8_t { Paren, Bracket, Brace, Field };
  Kind kind = Kind::Paren;
  bool header = false;   // a parenthesis holding an if, while, for or with header
  bool object = false;   // a brace in a script's expression: an object literal
  bool in_spec = false;  // a field inside another field's format spec
  Form form;
};

// Reads a text byte by byte into tokens, counting lines as it goes, and
// hands each to `visit` (a callable taking a const Token&).
template <class Visit>
class Scanner {
 public:
  Scanner(string_view text, Lang lang, Visit& visit) : text_(text), lang_(lang), visit_(visit) {}

  void run() {
    if (is_script(lang_) && text_.starts_with("#!")) pos_ = line_end(0);  // a script's interpreter line
    while (pos_ < text_.size()) step();
  }

  // Whether the text read held a comment.
  bool met_comment() const { return met_comment_; }

 private:
  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  std::size_t line_end(std::size_t i) const {
    const std::size_t feed = text_.find('\n', i);
    return feed == string_view::npos ? text_.size() : feed;
  }

  // Moves to `end`, counting the line feeds passed.
  void advance_to(std::size_t end) {
    end = std::min(end, text_.size());
    line_ += static_cast<std::size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                                 text_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    pos_ = end;
  }

  // Hands on the token from the current position to `end` and moves past it.
  void emit(Token::Kind kind, std::size_t end) {
    end = std::max(std::min(end, text_.size()), pos_ + 1);
    Token token;
    token.kind = kind;
    token.text = text_.substr(pos_, end - pos_);
    token.line = line_;
    token.depth = static_cast<std::uint32_t>(frames_.size());
    token.starts_line = !token_on_line_;
    token_on_line_ = true;
    if (is_script(lang_)) follow(token, end);
    advance_to(end);
    visit_(token);
  }

  // ---- What a "/" and a "{" after a token mean in a script ----

  // Keeps what the next token of a script needs to know of this one: no
  // other language asks.
  void follow(const Token& token, std::size_t end) {
    const bool adjacent = prev_end_ == pos_;
    prev2_ = prev_;
    prev_ = token.text;
    prev_end_ = end;
    switch (token.kind) {
      case Token::Kind::Number:
      case Token::Kind::Literal:
        operand_ = true;
        return;
      case Token::Kind::Name:
        operand_ = !among(kExpressionKeywords, token.text) || prev2_ == "." || prev2_ == "?.";
        return;
      case Token::Kind::Punct:
        break;
    }
    if (token.is(")")) {
      operand_ = !closed_header_;
    } else if (token.is("}")) {
      operand_ = closed_object_;
    } else if (token.is("]") || token.is("++") || token.is("--")) {
      operand_ = true;
    } else if (token.is("!")) {
      operand_ = operand_ && adjacent;  // TypeScript's non-null assertion
    } else {
      operand_ = false;
    }
  }

  // Where code starts afresh (a field of a literal): an expression follows.
  void expression_starts(string_view opener) {
    prev2_ = {};
    prev_ = opener;
    operand_ = false;
  }

  // Whether a "{" here opens an object literal: where an expression may
  // begin, but not where a statement does.
  bool opens_object() const {
    if (operand_ || prev_.empty() || among(kBlockKeywords, prev_)) return false;
    return !(prev_ == ";" || prev_ == "{" || prev_ == "}" || prev_ == "=>" || prev_ == ")");
  }

  bool opens_header() const {
    const bool keyword = among(kHeaderKeywords, prev_) && prev2_ != "." && prev2_ != "?.";
    return keyword || (prev_ == "await" && prev2_ == "for");
  }

  // ---- Brackets and fields ----

  void open(Frame::Kind kind) {
    Frame frame;
    frame.kind = kind;
    frame.header = kind == Frame::Kind::Paren && opens_header();
    frame.object = kind == Frame::Kind::Brace && opens_object();
    frames_.push_back(frame);
    emit(Token::Kind::Punct, pos_ + 1);
  }

  // The innermost open frame of `kind` that the current field holds.
  std::optional<std::size_t> open_frame(Frame::Kind kind) const {
    for (std::size_t i = frames_.size(); i-- > 0;) {
      if (frames_[i].kind == kind) return i;
      if (frames_[i].kind == Frame::Kind::Field) break;
    }
    return std::nullopt;
  }

  // A ")" or "]" closes its opener and what is still open inside it; one
  // with no opener in the field closes nothing.
  void close(Frame::Kind kind) {
    closed_header_ = false;
    if (const std::optional<std::size_t> opener = open_frame(kind)) {
      closed_header_ = frames_[*opener].header;
      frames_.resize(*opener);
    }
    emit(Token::Kind::Punct, pos_ + 1);
  }

  // A "}" closes the innermost brace or field, and what is open inside it.
  void close_brace() {
    std::size_t i = frames_.size();
    while (i > 0 && frames_[i - 1].kind != Frame::Kind::Brace && frames_[i - 1].kind != Frame::Kind::Field) --i;
    if (i > 0 && frames_[i - 1].kind == Frame::Kind::Field) {
      frames_.resize(i);
      return close_field();
    }
    closed_object_ = i > 0 && frames_[i - 1].object;
    if (i > 0) frames_.resize(i - 1);
    emit(Token::Kind::Punct, pos_ + 1);
  }

  // The field on top closes at its "}" (the current position): the
  // literal's text goes on from it.
  void close_field() {
    const Frame field = frames_.back();
    frames_.pop_back();
    if (field.in_spec) return spec_text(pos_ + 1);
    string_text(field.form);
  }

  // The text of a literal after a field of it closed at the current "}".
  void string_text(const Form& form) {
    if (form.is_template()) return template_text(pos_ + 1);
    formatted_text(form, pos_ + 1);
  }

  // A field opens after the piece of literal text that ends at `end`.
  void open_field(const Form& form, bool in_spec, std::size_t end) {
    Frame field;
    field.kind = Frame::Kind::Field;
    field.form = form;
    field.in_spec = in_spec;
    frames_.push_back(field);
    emit(Token::Kind::Literal, end);
    expression_starts(form.is_template() ? "${" : "{");
  }

  // Whether the code being read is a Python field's own, outside its brackets.
  bool in_formatted_field() const {
    return !frames_.empty() && frames_.back().kind == Frame::Kind::Field && !frames_.back().form.is_template();
  }

  // ---- Literals ----

  // One past the quote that closes a string whose text starts at `i`; a
  // backslash escapes the byte after it. `multi_line` strings run across
  // line feeds; others end before the line's end (one escaped goes on).
  std::size_t quoted_end(std::size_t i, char quote, bool escapes, bool multi_line) const {
    while (i < text_.size()) {
      const char c = text_[i];
      if (escapes && c == '\\') {
        i += 2;
        continue;
      }
      if (c == quote) return i + 1;
      if (c == '\n' && !multi_line) return i;
      ++i;
    }
    return text_.size();
  }

  std::size_t block_comment_end(std::size_t i) const {
    int depth = 1;
    for (i += 2; i + 1 < text_.size(); ++i) {
      if (lang_ == Lang::Rust && text_[i] == '/' && text_[i + 1] == '*') {
        ++depth;
        ++i;
      } else if (text_[i] == '*' && text_[i + 1] == '/') {
        if (--depth == 0) return i + 2;
        ++i;
      }
    }
    return text_.size();
  }

  // A script's template literal from the current position, whose text goes
  // on at `i`: up to its closing "`", or up to a "${" that opens a field.
  void template_text(std::size_t i) {
    while (i < text_.size()) {
      if (text_[i] == '\\') {
        i += 2;
        continue;
      }
      if (text_[i] == '`') return emit(Token::Kind::Literal, i + 1);
      if (text_[i] == '$' && at(i + 1) == '{') return open_field(Form{}, false, i + 2);
      ++i;
    }
    emit(Token::Kind::Literal, text_.size());
  }

  // Where the closing quote of a Python string of `form` stands at `i`, one
  // past it; none when it does not.
  std::optional<std::size_t> closes_at(const Form& form, std::size_t i) const {
    if (text_[i] != form.quote) return std::nullopt;
    if (!form.triple) return i + 1;
    if (at(i + 1) == form.quote && at(i + 2) == form.quote) return i + 3;
    return std::nullopt;
  }

  // The bytes a backslash at `i` of a formatted string takes with it: the
  // name of a "\N{...}" escape whole; never a brace, which opens a field
  // all the same.
  std::size_t escape_end(const Form& form, std::size_t i) const {
    const char next = at(i + 1);
    if (next == '{' || next == '}') return i + 1;
    if (!form.raw && next == 'N' && at(i + 2) == '{') {  // never past the line's end
      const std::size_t close = text_.find('}', i);
      return std::min(line_end(i), close == string_view::npos ? text_.size() : close + 1);
    }
    return i + 2;
  }

  // The text of a Python f-string or t-string from the current position,
  // going on at `i`: up to its closing quote, or to a "{" that opens a
  // field ("{{" and "}}" stand for braces). A string of one quote ends at
  // the line's end, however it is left.
  void formatted_text(const Form& form, std::size_t i) {
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '\\') {
        i = escape_end(form, i);
      } else if (const std::optional<std::size_t> end = closes_at(form, i)) {
        return emit(Token::Kind::Literal, *end);
      } else if (c == '\n' && !form.triple) {
        return emit(Token::Kind::Literal, i);
      } else if (c == '{' && at(i + 1) != '{') {
        return open_field(form, false, i + 1);
      } else {
        i += (c == '{' || c == '}') && at(i + 1) == c ? 2 : 1;
      }
    }
    emit(Token::Kind::Literal, text_.size());
  }

  // The format spec of the field on top, from its ":" (or the "}" of a
  // field inside it) at the current position, going on at `i`: up to the
  // "}" that closes the field, or to a "{" that opens a field inside it. A
  // field closing inside a spec resumes the spec around it, at any depth.
  void spec_text(std::size_t i) {
    while (i < text_.size()) {
      const Form form = frames_.back().form;
      const char c = text_[i];
      if (c == '\\') {
        i = escape_end(form, i);
      } else if (c == '{') {
        return open_field(form, true, i + 1);
      } else if (c == '}') {
        emit(Token::Kind::Literal, i);
        const Frame field = frames_.back();
        frames_.pop_back();
        if (!field.in_spec) return string_text(field.form);
        i = pos_ + 1;
      } else if (const std::optional<std::size_t> end = closes_at(form, i)) {
        return abandon_string(*end);
      } else if (c == '\n' && !form.triple) {
        return abandon_string(i);
      } else {
        ++i;
      }
    }
    emit(Token::Kind::Literal, text_.size());
  }

  // A string that ends inside a field's spec: the piece ends at `end`, and
  // every field of the string with it.
  void abandon_string(std::size_t end) {
    while (!frames_.empty() && frames_.back().kind == Frame::Kind::Field) {
      const bool outermost = !frames_.back().in_spec;
      frames_.pop_back();
      if (outermost) break;
    }
    emit(Token::Kind::Literal, end);
  }

  // A Python string whose prefix runs from the current position to the
  // quote at `q`.
  void python_string(std::size_t q) {
    Form form;
    form.quote = text_[q];
    form.triple = at(q + 1) == form.quote && at(q + 2) == form.quote;
    bool formatted = false;
    for (std::size_t i = pos_; i < q; ++i) {
      const char p = static_cast<char>(text_[i] | 0x20);  // the prefix letters read in either case
      formatted = formatted || p == 'f' || p == 't';
      form.raw = form.raw || p == 'r';
    }
    const std::size_t body = q + (form.triple ? 3 : 1);
    if (formatted) return formatted_text(form, body);
    if (!form.triple) return emit(Token::Kind::Literal, quoted_end(body, form.quote, true, false));
    std::size_t i = body;
    while (i < text_.size() && !closes_at(form, i)) i += text_[i] == '\\' ? 2 : 1;
    emit(Token::Kind::Literal, i < text_.size() ? i + 3 : text_.size());
  }

  // A Python string prefix: "r", "u", "b", "f", "t", or "b", "f" or "t"
  // with "r", in either order and either case.
  static bool python_prefix(string_view name) {
    static constexpr std::array<string_view, 11> kPrefixes{"r", "u", "b", "f", "t", "br", "rb", "fr", "rf", "tr", "rt"};
    if (name.empty() || name.size() > 2) return false;
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c | 0x20);
    return among(kPrefixes, lower);
  }

  // One past a Rust raw string ("r", any "#", a double quote) whose "r"
  // stands at `r`; none when none opens there.
  std::optional<std::size_t> raw_string_end(std::size_t r) const {
    std::size_t q = r + 1;
    while (at(q) == '#') ++q;
    if (at(q) != '"') return std::nullopt;
    const std::string closer = "\"" + std::string(q - r - 1, '#');
    const std::size_t close = text_.find(closer, q + 1);
    return close == string_view::npos ? text_.size() : close + closer.size();
  }

  // One past a Rust character (or byte) literal whose quote stands at `q`:
  // one character, or an escape, and the closing quote on the line; none
  // where the quote opens a lifetime or a label.
  std::optional<std::size_t> char_literal_end(std::size_t q) const {
    if (at(q + 1) == '\\') {
      std::size_t i = q + 3;
      while (i < text_.size() && text_[i] != '\'' && text_[i] != '\n') ++i;
      return at(i) == '\'' ? std::optional<std::size_t>(i + 1) : std::nullopt;
    }
    if (q + 1 >= text_.size() || text_[q + 1] == '\n') return std::nullopt;
    const std::size_t after = q + 1 + text::decode_next(text_, q + 1).length;
    return at(after) == '\'' ? std::optional<std::size_t>(after + 1) : std::nullopt;
  }

  // A name, or a literal that a prefix of letters opens.
  void name() {
    std::size_t end = pos_;
    while (end < text_.size() && is_name_byte(text_[end])) ++end;
    const string_view word = text_.substr(pos_, end - pos_);
    const char next = at(end);
    if (lang_ == Lang::Python && (next == '"' || next == '\'') && python_prefix(word)) return python_string(end);
    if (lang_ == Lang::Rust) {
      if ((word == "r" || word == "br" || word == "cr") && (next == '"' || next == '#')) {
        if (const std::optional<std::size_t> raw = raw_string_end(end - 1)) return emit(Token::Kind::Literal, *raw);
        if (word == "r" && is_name_start(at(end + 1))) {  // a raw identifier
          std::size_t ident = end + 1;
          while (ident < text_.size() && is_name_byte(text_[ident])) ++ident;
          return emit(Token::Kind::Name, ident);
        }
      }
      if ((word == "b" || word == "c") && next == '"') {
        return emit(Token::Kind::Literal, quoted_end(end + 1, '"', true, true));
      }
      if (word == "b" && next == '\'') {
        if (const std::optional<std::size_t> byte = char_literal_end(end)) return emit(Token::Kind::Literal, *byte);
      }
    }
    emit(Token::Kind::Name, end);
  }

  // A literal that a quote at the current position opens; false when the
  // quote opens none.
  bool quote() {
    const char c = text_[pos_];
    if (c == '`' && (lang_ == Lang::Python || lang_ == Lang::Rust)) return false;
    switch (lang_) {
      case Lang::Python:
        python_string(pos_);
        return true;
      case Lang::Rust:
        if (c == '"') {
          emit(Token::Kind::Literal, quoted_end(pos_ + 1, '"', true, true));
          return true;
        }
        if (const std::optional<std::size_t> end = char_literal_end(pos_)) {
          emit(Token::Kind::Literal, *end);
        } else if (is_name_start(at(pos_ + 1))) {  // a lifetime or a label
          std::size_t end_of_name = pos_ + 1;
          while (end_of_name < text_.size() && is_name_byte(text_[end_of_name])) ++end_of_name;
          emit(Token::Kind::Name, end_of_name);
        } else {
          return false;
        }
        return true;
      case Lang::Go:
        emit(Token::Kind::Literal, c == '`' ? quoted_end(pos_ + 1, '`', false, true)  // a raw string
                                            : quoted_end(pos_ + 1, c, true, false));
        return true;
      case Lang::JavaScript:
      case Lang::TypeScript:
        if (c == '`') {
          template_text(pos_ + 1);
        } else {
          emit(Token::Kind::Literal, quoted_end(pos_ + 1, c, true, false));
        }
        return true;
      case Lang::Generic:
        break;
    }
    return false;
  }

  // A script's regular expression at the current "/": up to the "/" that
  // closes it outside a class ("[...]"), and its flags; none when the line
  // ends first.
  std::optional<std::size_t> regex_end() const {
    bool in_class = false;
    for (std::size_t i = pos_ + 1; i < text_.size() && text_[i] != '\n'; ++i) {
      const char c = text_[i];
      if (c == '\\') {
        if (at(i + 1) == '\n') return std::nullopt;
        ++i;
      } else if (c == '[') {
        in_class = true;
      } else if (c == ']') {
        in_class = false;
      } else if (c == '/' && !in_class) {
        std::size_t end = i + 1;
        while (end < text_.size() && is_name_byte(text_[end])) ++end;
        return end;
      }
    }
    return std::nullopt;
  }

  // ---- The step ----

  // Skips a comment at the current position; false when none starts there.
  bool comment() {
    const char c = text_[pos_];
    if (lang_ == Lang::Python) {
      if (c != '#') return false;
      pos_ = line_end(pos_);
      return met_comment_ = true;
    }
    if (c != '/' || (at(pos_ + 1) != '/' && at(pos_ + 1) != '*')) return false;
    met_comment_ = true;
    if (at(pos_ + 1) == '/') {
      pos_ = line_end(pos_);
    } else {
      advance_to(block_comment_end(pos_));
    }
    return true;
  }

  void punct() {
    const char c = text_[pos_];
    switch (c) {
      case '(': return open(Frame::Kind::Paren);
      case '[': return open(Frame::Kind::Bracket);
      case '{': return open(Frame::Kind::Brace);
      case ')': return close(Frame::Kind::Paren);
      case ']': return close(Frame::Kind::Bracket);
      case '}': return close_brace();
      default: break;
    }
    if (c == ':' && in_formatted_field()) return spec_text(pos_ + 1);
    if (c == '/' && is_script(lang_) && !operand_) {
      if (const std::optional<std::size_t> end = regex_end()) return emit(Token::Kind::Literal, *end);
    }
    if (string_view(".=!:-<>&|?*+").find(c) != string_view::npos) {  // the bytes a longer punctuation starts with
      for (const string_view long_punct : kLongPunct) {
        if (text_.substr(pos_).starts_with(long_punct)) return emit(Token::Kind::Punct, pos_ + long_punct.size());
      }
    }
    emit(Token::Kind::Punct, pos_ + 1);
  }

  void step() {
    const char c = text_[pos_];
    if (c == '\n') {
      ++line_;
      ++pos_;
      token_on_line_ = false;
      return;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++pos_;
      return;
    }
    if (comment()) return;
    if ((c == '"' || c == '\'' || c == '`') && quote()) return;
    if (c >= '0' && c <= '9') {
      std::size_t end = pos_;
      while (end < text_.size() && (is_name_byte(text_[end]) || (text_[end] == '.' && at(end + 1) != '.'))) ++end;
      return emit(Token::Kind::Number, end);
    }
    if (is_name_start(c)) return name();
    punct();
  }

  string_view text_;
  Lang lang_;
  Visit& visit_;
  std::size_t pos_ = 0;
  std::size_t line_ = 0;
  bool token_on_line_ = false;
  std::vector<Frame> frames_;
  bool met_comment_ = false;
  // The last two tokens' texts, where the last ends, whether a "/" after it
  // divides, and what its ")" or "}" closed.
  string_view prev_, prev2_;
  std::size_t prev_end_ = string_view::npos;
  bool operand_ = false;
  bool closed_header_ = false;
  bool closed_object_ = false;
};

char closer_of(char opener) { return opener == '(' ? ')' : opener == '[' ? ']' : '}'; }

bool is_opener(const Token& t) { return t.is("(") || t.is("[") || t.is("{"); }
bool is_closer(const Token& t) { return t.is(")") || t.is("]") || t.is("}"); }

// A token after which an expression goes on on the next line.
bool continues(const Token& t) {
  static constexpr std::array<string_view, 22> kContinuing{
      "=", ".", ",", "(", "[", "{", "+", "-", "*", "/", "%", "|", "&", "&&", "||", "?", ":", "=>", "->", "??", "<", "::"};
  return t.kind == Token::Kind::Punct &&
         std::find(kContinuing.begin(), kContinuing.end(), t.text) != kContinuing.end();
}

}  // namespace

std::size_t Token::last_line() const {
  return line + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void read(std::string_view text, Lang lang, const std::function<void(const Token&)>& visit) {
  if (lang == Lang::Generic) return;
  Scanner<const std::function<void(const Token&)>>(text, lang, visit).run();
}

bool holds_comment(std::string_view text, Lang lang) {
  if (lang == Lang::Generic) return false;
  const auto ignore = [](const Token&) {};
  Scanner scanner(text, lang, ignore);
  scanner.run();
  return scanner.met_comment();
}

Tokens tokenize(std::string_view text, Lang lang) {
  Tokens tokens;
  if (lang == Lang::Generic) return tokens;
  // About one token in every six bytes of code: room for most texts at once.
  tokens.reserve(text.size() / 6);
  const auto keep = [&tokens](const Token& token) { tokens.push_back(token); };
  Scanner(text, lang, keep).run();
  return tokens;
}

std::optional<BracketFault> bracket_fault(const Tokens& tokens) {
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (is_opener(tokens[i])) {
      open.push_back(i);
    } else if (is_closer(tokens[i])) {
      if (open.empty()) return BracketFault{i, std::nullopt, {}};
      if (closer_of(tokens[open.back()].text[0]) != tokens[i].text[0]) return BracketFault{i, open.back(), {}};
      open.pop_back();
    }
  }
  if (open.empty()) return std::nullopt;
  return BracketFault{std::nullopt, std::nullopt, std::move(open)};
}

std::vector<Block> blocks(const Tokens& tokens) {
  struct Open {
    char opener;
    std::size_t boundary;                // where the next header at this depth starts
    std::optional<std::size_t> block;    // for a brace
  };
  std::vector<Block> out;
  std::vector<Open> stack{{'\0', 0, std::nullopt}};
  const auto innermost_block = [&stack]() -> std::optional<std::size_t> {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (it->block) return it->block;
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (is_opener(t)) {
      std::optional<std::size_t> block;
      if (t.is("{")) {
        block = out.size();
        out.push_back({std::min(stack.back().boundary, i), i, tokens.size(), innermost_block()});
      }
      stack.push_back({t.text[0], i + 1, block});
    } else if (is_closer(t)) {
      const auto match = std::find_if(stack.rbegin(), stack.rend() - 1,
                                      [&t](const Open& o) { return closer_of(o.opener) == t.text[0]; });
      if (match == stack.rend() - 1) continue;
      if (match->block) out[*match->block].close = i;
      // Brackets left open inside it close with it.
      for (auto inner = stack.rbegin(); inner != match; ++inner) {
        if (inner->block) out[*inner->block].close = i;
      }
      stack.erase(match.base() - 1, stack.end());
      if (t.is("}")) stack.back().boundary = i + 1;
    } else if (t.is(";")) {
      stack.back().boundary = i + 1;
    }
  }
  return out;
}

std::vector<Item> items(const Tokens& tokens, std::span<const Block> blocks, std::size_t k, bool comma_separates,
                        bool line_separates) {
  const Block& block = blocks[k];
  std::vector<Item> out;
  std::size_t first = block.open + 1;
  const auto cut = [&](std::size_t end, std::size_t next) {
    if (end > first) out.push_back({first, end});
    first = next;
  };
  int depth = 0;
  const std::size_t end = std::min(block.close, tokens.size());
  std::size_t nested = k + 1;  // the next block to open inside it: each "{" opens the next
  for (std::size_t i = block.open + 1; i < end; ++i) {
    const Token& t = tokens[i];
    if (depth == 0 && line_separates && t.starts_line && i > first && !continues(tokens[i - 1]) && !t.is(".") &&
        !t.is("?.")) {
      cut(i, i);
    }
    if (t.is("{") && nested < blocks.size() && blocks[nested].open == i) {
      // Passed over whole, the blocks inside it with it.
      const std::size_t close = blocks[nested].close;
      while (nested < blocks.size() && blocks[nested].open < close) ++nested;
      if (close >= end) break;
      if (!tokens[close].is("}")) {
        i = close - 1;  // a bracket around it closed it: read that closer next
        continue;
      }
      i = close;
      if (depth == 0) cut(i + 1, i + 1);
      continue;
    }
    if (is_opener(t)) {
      ++depth;
    } else if (is_closer(t)) {
      if (depth > 0 && --depth == 0 && t.is("}")) cut(i + 1, i + 1);
    } else if (depth == 0 && (t.is(";") || (comma_separates && t.is(",")))) {
      cut(i, i + 1);
    }
  }
  cut(end, block.close);
  return out;
}

std::vector<Clause> case_clauses(const Tokens& tokens, const Block& block) {
  std::vector<Clause> out;
  int depth = 0;
  const std::size_t end = std::min(block.close, tokens.size());
  for (std::size_t i = block.open + 1; i < end; ++i) {
    const Token& t = tokens[i];
    if (is_opener(t)) ++depth;
    if (is_closer(t) && depth > 0) --depth;
    if (depth != 0 || (!t.is("case") && !t.is("default"))) continue;
    const std::size_t colon = find_at_depth(tokens, i, end, ":");
    out.push_back({joined(tokens, i, colon), i, colon});
  }
  return out;
}

std::string joined(const Tokens& tokens, std::size_t first, std::size_t end) {
  end = std::min(end, tokens.size());
  return first < end ? joined(std::span<const Token>(tokens).subspan(first, end - first)) : std::string();
}

std::string joined(std::span<const Token> part) {
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (i > 0) out += ' ';
    out += part[i].text;
  }
  return out;
}

std::vector<std::span<const Token>> split_at_depth(std::span<const Token> part, std::string_view separator) {
  std::vector<std::span<const Token>> out;
  std::size_t first = 0;
  const auto cut = [&](std::size_t end) {
    if (end > first) out.push_back(part.subspan(first, end - first));
    first = end + 1;
  };
  int depth = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const Token& t = part[i];
    if (depth == 0 && t.is(separator)) cut(i);
    if (is_opener(t)) ++depth;
    if (is_closer(t) && depth > 0) --depth;
  }
  cut(part.size());
  return out;
}

std::size_t find_at_depth(const Tokens& tokens, std::size_t first, std::size_t end, std::string_view text) {
  const std::size_t last = std::min(end, tokens.size());
  if (first >= last) return end;
  const std::size_t at = find_at_depth(std::span<const Token>(tokens).subspan(first, last - first), text);
  return first + at == last ? end : first + at;
}

std::size_t find_at_depth(std::span<const Token> part, std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const Token& t = part[i];
    if (depth == 0 && t.is(text)) return i;
    if (is_opener(t)) ++depth;
    if (is_closer(t) && depth > 0) --depth;
  }
  return part.size();
}

std::size_t find_opener(const Tokens& tokens, std::size_t first, std::size_t close) {
  if (close >= tokens.size() || !is_closer(tokens[close])) return close;
  int depth = 0;
  for (std::size_t i = close + 1; i-- > first;) {
    if (is_closer(tokens[i])) ++depth;
    if (is_opener(tokens[i]) && --depth == 0) return i;
  }
  return close;
}

std::size_t line_statement_start(const Tokens& tokens, const Block& block) {
  std::size_t start = block.header;
  int depth = 0;
  for (std::size_t i = block.header; i < block.open; ++i) {
    const Token& t = tokens[i];
    if (depth == 0 && t.starts_line && i > block.header && !continues(tokens[i - 1]) && !t.is(".")) start = i;
    if (is_opener(t)) ++depth;
    if (is_closer(t) && depth > 0) --depth;
  }
  return start;
}

std::vector<std::string_view> header_words(const Tokens& tokens, const Block& block) {
  return header_words(tokens, block, block.header);
}

std::vector<std::string_view> header_words(const Tokens& tokens, const Block& block, std::size_t first) {
  std::vector<std::string_view> words;
  for (std::size_t i = first; i < block.open; ++i) words.push_back(tokens[i].text);
  return words;
}

std::string literal_label(const Tokens& tokens, const Block& block) {
  const std::size_t open = block.open;
  if (open >= 2 && (tokens[open - 1].is("=") || tokens[open - 1].is(":") || tokens[open - 1].is(":=")) &&
      tokens[open - 2].kind != Token::Kind::Punct) {
    return std::string(literal_key(tokens[open - 2].text));
  }
  constexpr std::size_t kShownTokens = 4;  // enough to tell "f(" from "g(", few enough to stay put
  return joined(tokens, std::max(block.header, open - std::min(open, kShownTokens)), open);
}

std::string_view literal_key(std::string_view literal) {
  const std::size_t quote = literal.find_first_of("\"'`");
  if (quote == string_view::npos || quote + 1 >= literal.size()) return literal;
  const char q = literal[quote];
  const std::size_t width = literal.substr(quote).starts_with(std::string(3, q)) && literal.size() >= quote + 6 ? 3 : 1;
  if (literal.back() != q || literal.size() < quote + 2 * width) return literal;
  const string_view inner = literal.substr(quote + width, literal.size() - quote - 2 * width);
  return inner.empty() || inner.find('\\') != string_view::npos ? literal : inner;
}

}  // namespace zelk::convergence::tokens
