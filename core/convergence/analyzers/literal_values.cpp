#include "core/convergence/analyzers/literal_values.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "core/base/text.hpp"

namespace zelk::convergence::literal_values {
namespace {

using std::string;
using std::string_view;
using tokens::Token;

// A quoted literal taken apart: the tag its prefix gives the value's kind
// ("b", "c" or none), the text between its quotes, and how that text reads.
struct Quoted {
  string_view tag;
  string_view body;
  bool raw = false;        // no escapes
  bool character = false;  // a character (or byte) literal, not a string
  bool bytes = false;      // "\xHH" is a byte, never a character
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(c | 0x20);
  return lower >= 'a' && lower <= 'z' ? lower - 'a' + 10 : 99;
}

// The quote a string of `lang` is written in here.
char usual_quote(Lang lang) { return lang == Lang::Go || lang == Lang::Rust ? '"' : '\''; }

// The text between the quotes of `literal` from `at` (its first quote),
// with `width` quote characters on each side; none when it is not closed.
std::optional<string_view> between_quotes(string_view literal, std::size_t at, std::size_t width) {
  if (literal.size() < at + 2 * width) return std::nullopt;
  const string_view closer = literal.substr(at, width);
  if (!literal.ends_with(closer)) return std::nullopt;
  return literal.substr(at + width, literal.size() - at - 2 * width);
}

std::optional<Quoted> python_literal(string_view literal) {
  const std::size_t quote = literal.find_first_of("'\"");
  if (quote == string_view::npos || quote > 2) return std::nullopt;
  Quoted q;
  for (const char c : literal.substr(0, quote)) {
    const char p = static_cast<char>(c | 0x20);
    if (p == 'f' || p == 't') return std::nullopt;  // its fields are code
    q.raw = q.raw || p == 'r';
    q.bytes = q.bytes || p == 'b';
  }
  q.tag = q.bytes ? "b" : "";
  const char c = literal[quote];
  const bool triple = literal.substr(quote).starts_with(string(3, c)) && literal.size() >= quote + 6;
  const std::optional<string_view> body = between_quotes(literal, quote, triple ? 3 : 1);
  if (!body) return std::nullopt;
  q.body = *body;
  return q;
}

std::optional<Quoted> script_literal(string_view literal) {
  if (literal.empty() || string_view("'\"`").find(literal[0]) == string_view::npos) return std::nullopt;
  const std::optional<string_view> body = between_quotes(literal, 0, 1);
  // A template piece that meets a field ends with "${"; a piece after one
  // starts with "}".
  if (!body || (literal[0] == '`' && body->find("${") != string_view::npos)) return std::nullopt;
  return Quoted{"", *body, false, false, false};
}

std::optional<Quoted> go_literal(string_view literal) {
  if (literal.empty()) return std::nullopt;
  const std::optional<string_view> body = between_quotes(literal, 0, 1);
  if (!body) return std::nullopt;
  return Quoted{"", *body, literal[0] == '`', literal[0] == '\'', true};
}

std::optional<Quoted> rust_literal(string_view literal) {
  const std::size_t quote = literal.find_first_of("'\"#");
  if (quote == string_view::npos) return std::nullopt;
  const string_view prefix = literal.substr(0, quote);
  Quoted q;
  q.raw = prefix.ends_with('r');
  const string_view kind = q.raw ? prefix.substr(0, prefix.size() - 1) : prefix;
  if (kind != "" && kind != "b" && kind != "c") return std::nullopt;
  q.tag = kind;
  q.bytes = kind == "b";
  std::size_t hashes = 0;
  while (q.raw && quote + hashes < literal.size() && literal[quote + hashes] == '#') ++hashes;
  const std::size_t open = quote + hashes;
  if (open >= literal.size() || (literal[open] != '"' && literal[open] != '\'') || (q.raw && literal[open] != '"')) {
    return std::nullopt;
  }
  q.character = literal[open] == '\'';
  const string closer = string(1, literal[open]) + string(hashes, '#');
  if (literal.size() < open + 1 + closer.size() || !literal.ends_with(closer)) return std::nullopt;
  q.body = literal.substr(open + 1, literal.size() - open - 1 - closer.size());
  return q;
}

std::optional<Quoted> quoted(string_view literal, Lang lang) {
  switch (lang) {
    case Lang::Python: return python_literal(literal);
    case Lang::JavaScript:
    case Lang::TypeScript: return script_literal(literal);
    case Lang::Go: return go_literal(literal);
    case Lang::Rust: return rust_literal(literal);
    case Lang::Generic: break;
  }
  return std::nullopt;
}

// Reads the escapes of one literal's body as its language does.
class Unescaper {
 public:
  Unescaper(string_view body, Lang lang, bool bytes) : body_(body), lang_(lang), bytes_(bytes) {}

  std::optional<string> run() {
    while (i_ < body_.size()) {
      if (body_[i_] != '\\') {
        out_ += body_[i_++];
      } else if (!escape()) {
        return std::nullopt;
      }
    }
    return std::move(out_);
  }

 private:
  // The escape at the backslash at i_; false for one this reader does not
  // know (or the language refuses).
  bool escape() {
    if (i_ + 1 >= body_.size()) return false;
    const char c = body_[i_ + 1];
    i_ += 2;
    switch (c) {
      case '\\': case '\'': case '"': out_ += c; return true;
      case 'n': out_ += '\n'; return true;
      case 't': out_ += '\t'; return true;
      case 'r': out_ += '\r'; return true;
      case '\n': return continuation();
      case 'x': return hex_digits(2, bytes_);
      case 'u': return unicode(4);
      case 'U': return unicode(8);
      case '0': return zero();
      default: break;
    }
    if (string_view("abfv").find(c) != string_view::npos && lang_ != Lang::Rust) {
      if (c == 'a' && (lang_ == Lang::JavaScript || lang_ == Lang::TypeScript)) return other(c);
      out_ += c == 'a' ? '\a' : c == 'b' ? '\b' : c == 'f' ? '\f' : '\v';
      return true;
    }
    if (c >= '1' && c <= '7' && (lang_ == Lang::Python || lang_ == Lang::Go)) {
      --i_;
      return octal();
    }
    return other(c);
  }

  // A "u" escape with four hex digits or, in scripts and Rust, braced
  // ones; a "U" escape with eight in Python and Go. Byte strings have none.
  bool unicode(std::size_t digits) {
    const bool script = lang_ == Lang::JavaScript || lang_ == Lang::TypeScript;
    if (lang_ == Lang::Rust) return digits == 4 && !bytes_ && braced_code();
    if (script && digits == 4 && braced()) return braced_code();
    if ((script && digits == 8) || (lang_ == Lang::Python && bytes_)) return other(digits == 4 ? 'u' : 'U');
    return hex_digits(digits, false);
  }

  // An escape of no other meaning: the character itself in a script,
  // both bytes as written in Python, refused in Go and Rust.
  bool other(char c) {
    if (lang_ == Lang::JavaScript || lang_ == Lang::TypeScript) {
      if (c >= '0' && c <= '9') return false;  // an old octal escape
      out_ += c;
      return true;
    }
    if (lang_ != Lang::Python) return false;
    out_ += '\\';
    out_ += c;
    return true;
  }

  // A backslash before a line break joins the lines (Rust skips the
  // white space that starts the next); Go has no such escape.
  bool continuation() {
    if (lang_ == Lang::Go) return false;
    if (lang_ == Lang::Rust) {
      while (i_ < body_.size() && text::is_ascii_whitespace(static_cast<unsigned char>(body_[i_]))) ++i_;
    }
    return true;
  }

  // "\0": a NUL where no digit follows in scripts and Rust; an octal escape
  // in Python and Go.
  bool zero() {
    if (lang_ == Lang::Python || lang_ == Lang::Go) {
      --i_;
      return octal();
    }
    if (i_ < body_.size() && body_[i_] >= '0' && body_[i_] <= '9') return false;
    out_ += '\0';
    return true;
  }

  // Octal digits from i_: one to three in Python, exactly three (a byte) in Go.
  bool octal() {
    unsigned value = 0;
    std::size_t n = 0;
    while (n < 3 && i_ < body_.size() && body_[i_] >= '0' && body_[i_] <= '7') {
      value = value * 8 + static_cast<unsigned>(body_[i_++] - '0');
      ++n;
    }
    if (lang_ == Lang::Go && (n != 3 || value > 0xFF)) return false;
    put(value, bytes_ || lang_ == Lang::Go);
    return true;
  }

  bool braced() const { return i_ < body_.size() && body_[i_] == '{'; }

  // A braced code point: one to six hex digits, Rust's may hold "_".
  bool braced_code() {
    if (!braced()) return false;
    const std::size_t close = body_.find('}', i_);
    if (close == string_view::npos || close == i_ + 1) return false;
    unsigned long value = 0;
    for (std::size_t k = i_ + 1; k < close; ++k) {
      if (body_[k] == '_' && lang_ == Lang::Rust) continue;
      if (!is_hex(body_[k]) || value > 0x10FFFF) return false;
      value = value * 16 + static_cast<unsigned>(digit_value(body_[k]));
    }
    i_ = close + 1;
    if (value > 0x10FFFF) return false;
    put(static_cast<unsigned>(value), false);
    return true;
  }

  // Exactly `count` hex digits: a byte where `as_byte`, else a code point.
  bool hex_digits(std::size_t count, bool as_byte) {
    if (i_ + count > body_.size()) return false;
    unsigned value = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (!is_hex(body_[i_ + k])) return false;
      value = value * 16 + static_cast<unsigned>(digit_value(body_[i_ + k]));
    }
    i_ += count;
    if (value > 0x10FFFF) return false;
    put(value, as_byte);
    return true;
  }

  void put(unsigned value, bool as_byte) {
    if (as_byte || value < 0x80) {
      out_ += static_cast<char>(value & 0xFF);
    } else {
      text::append_utf8(out_, static_cast<char32_t>(value));
    }
  }

  string_view body_;
  Lang lang_;
  bool bytes_;
  std::size_t i_ = 0;
  string out_;
};

// Go's raw strings drop their carriage returns.
string raw_value(string_view body, Lang lang) {
  string out(body);
  if (lang == Lang::Go) std::erase(out, '\r');
  return out;
}

string written(const Quoted& q, string_view value, Lang lang) {
  const char quote = q.character ? '\'' : usual_quote(lang);
  string out(q.tag);
  out += quote;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\x{:02x}", b);
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

// The body of a quoted literal read as its language reads it.
std::optional<string> body_value(const Quoted& q, Lang lang) {
  if (q.raw) return raw_value(q.body, lang);
  return Unescaper(q.body, lang, q.bytes).run();
}

// Whether a character literal is an integer where it stands: Rust's byte
// literal always, Go's rune where the caller knows so.
bool integer_character(const Quoted& q, Lang lang, Characters characters) {
  if (!q.character) return false;
  return (lang == Lang::Rust && q.bytes) || (lang == Lang::Go && characters == Characters::Integers);
}

// The code point (or byte) a character literal's value holds: one byte is
// its own value ('\xff' is 255), else the one character its UTF-8 spells.
std::optional<std::uint64_t> character_code(string_view value) {
  if (value.size() == 1) return static_cast<unsigned char>(value[0]);
  if (value.empty()) return std::nullopt;
  const text::Decoded d = text::decode_next(value, 0);
  if (!d.valid || d.length != value.size()) return std::nullopt;
  return d.scalar;
}

// The integer a character literal token is where it is one (Characters).
std::optional<std::uint64_t> character_value(string_view literal, Lang lang, Characters characters) {
  const std::optional<Quoted> q = quoted(literal, lang);
  if (!q || !integer_character(*q, lang, characters)) return std::nullopt;
  const std::optional<string> value = body_value(*q, lang);
  return value ? character_code(*value) : std::nullopt;
}

std::optional<string> string_value(string_view literal, Lang lang, Characters characters) {
  const std::optional<Quoted> q = quoted(literal, lang);
  if (!q) return std::nullopt;
  const std::optional<string> value = body_value(*q, lang);
  if (!value) return std::nullopt;
  if (integer_character(*q, lang, characters)) {
    const std::optional<std::uint64_t> code = character_code(*value);
    return code ? std::optional<string>(std::to_string(*code)) : std::nullopt;
  }
  return written(*q, *value, lang);
}

// The type suffixes a Rust integer may carry.
bool rust_integer_suffix(string_view s) {
  static constexpr std::array<string_view, 12> kSuffixes{"u8",  "u16", "u32", "u64", "u128", "usize",
                                                         "i8",  "i16", "i32", "i64", "i128", "isize"};
  return s.empty() || std::find(kSuffixes.begin(), kSuffixes.end(), s) != kSuffixes.end();
}

std::optional<std::uint64_t> number_value(string_view literal, Lang lang) {
  unsigned base = 10;
  std::size_t i = 0;
  if (literal.size() > 2 && literal[0] == '0') {
    const char p = static_cast<char>(literal[1] | 0x20);
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
    if (base != 10) i = 2;
  }
  if (base == 10 && literal.size() > 1 && literal[0] == '0' && literal[1] != '_') {
    // An old octal integer: Go's only; the others refuse it or read it
    // otherwise.
    if (lang != Lang::Go) return std::nullopt;
    base = 8;
  }
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '_') continue;
    const auto d = static_cast<unsigned>(digit_value(c));
    if (d >= base) break;
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / base) return std::nullopt;
    value = value * base + d;
    digits = true;
  }
  const string_view suffix = literal.substr(i);
  if (!digits || !(suffix.empty() || (lang == Lang::Rust && rust_integer_suffix(suffix)))) return std::nullopt;
  return value;
}

__extension__ using Wide = __int128;

// The integer a literal token is: a number, or a character literal that
// is an integer where it stands (Characters).
std::optional<Wide> integer_of(const Token& token, Lang lang, Characters characters) {
  std::optional<std::uint64_t> value;
  if (token.kind == Token::Kind::Number) value = number_value(token.text, lang);
  if (token.kind == Token::Kind::Literal) value = character_value(token.text, lang, characters);
  return value ? std::optional<Wide>(static_cast<Wide>(*value)) : std::nullopt;
}

bool is_script(Lang lang) { return lang == Lang::JavaScript || lang == Lang::TypeScript; }

// Reads a constant integer expression by precedence climbing; see
// constant_value.
class ConstantReader {
 public:
  ConstantReader(std::span<const Token> part, Lang lang, Characters characters)
      : part_(part), lang_(lang), characters_(characters) {}

  std::optional<Wide> run() {
    const std::optional<Wide> value = expression(0);
    return at_ == part_.size() ? value : std::nullopt;
  }

 private:
  struct Operator {
    string_view text;
    int precedence = 0;   // higher binds tighter
    std::size_t width = 1;  // in tokens: "<<" is two
  };

  // Two tokens that touch: "<" "<" is a shift, "/" "/" Python's floor division.
  bool touching(std::size_t i) const {
    return i + 1 < part_.size() && part_[i].text.data() + part_[i].text.size() == part_[i + 1].text.data();
  }

  // The binary operator at `at_`, if the language has it.
  std::optional<Operator> binary() const {
    if (at_ >= part_.size() || part_[at_].kind != Token::Kind::Punct) return std::nullopt;
    const string_view t = part_[at_].text;
    string_view op = t;
    std::size_t width = 1;
    if ((t == "<" || t == ">" || (t == "/" && lang_ == Lang::Python)) && touching(at_) && part_[at_ + 1].text == t) {
      op = t == "<" ? "<<" : t == ">" ? ">>" : "//";
      width = 2;
    }
    const bool division = op == "/" ? lang_ == Lang::Go || lang_ == Lang::Rust : op == "//";
    if (lang_ == Lang::Go) {
      if (op == "+" || op == "-" || op == "|" || op == "^") return Operator{op, 1, width};
      if (op == "*" || division || op == "%" || op == "<<" || op == ">>" || op == "&") return Operator{op, 2, width};
      return std::nullopt;
    }
    if (op == "|") return Operator{op, 1, width};
    if (op == "^") return Operator{op, 2, width};
    if (op == "&") return Operator{op, 3, width};
    if (op == "<<" || op == ">>") return Operator{op, 4, width};
    if (op == "+" || op == "-") return Operator{op, 5, width};
    if (op == "*" || division || op == "%") return Operator{op, 6, width};
    return std::nullopt;
  }

  std::optional<Wide> expression(int min_precedence) {
    std::optional<Wide> left = unary();
    while (left) {
      const std::optional<Operator> op = binary();
      if (!op || op->precedence < min_precedence) break;
      at_ += op->width;
      const std::optional<Wide> right = expression(op->precedence + 1);
      if (!right) return std::nullopt;
      left = apply(op->text, *left, *right);
    }
    return left;
  }

  std::optional<Wide> unary() {
    if (at_ >= part_.size()) return std::nullopt;
    const Token& t = part_[at_++];
    if (t.is("-") || t.is("+")) {
      const std::optional<Wide> operand = unary();
      if (!operand) return std::nullopt;
      return t.is("-") ? exact(-*operand) : operand;
    }
    if (t.is("(")) {
      const std::optional<Wide> inner = expression(0);
      if (!inner || at_ >= part_.size() || !part_[at_].is(")")) return std::nullopt;
      ++at_;
      return inner;
    }
    const std::optional<Wide> value = integer_of(t, lang_, characters_);
    return value ? exact(*value) : std::nullopt;
  }

  // `value` where it is read exactly: within 64 bits, and within the
  // integers a script's number holds exactly.
  std::optional<Wide> exact(Wide value) const {
    constexpr Wide kLimit = static_cast<Wide>(1) << 64;
    constexpr Wide kScriptLimit = static_cast<Wide>(1) << 53;
    const Wide limit = is_script(lang_) ? kScriptLimit : kLimit;
    return value < limit && value > -limit ? std::optional<Wide>(value) : std::nullopt;
  }

  // A script's bit operations work on 32-bit integers: what leaves them is
  // not read here.
  std::optional<Wide> bits(Wide value) const {
    constexpr Wide kInt32 = static_cast<Wide>(1) << 31;
    if (is_script(lang_) && (value >= kInt32 || value < -kInt32)) return std::nullopt;
    return exact(value);
  }

  std::optional<Wide> apply(string_view op, Wide a, Wide b) const {
    if (op == "+") return exact(a + b);
    if (op == "-") return exact(a - b);
    if (op == "*") {
      Wide product = 0;
      return __builtin_mul_overflow(a, b, &product) ? std::nullopt : exact(product);
    }
    if (op == "/" || op == "//" || op == "%") return divide(op, a, b);
    if (op == "<<" || op == ">>") {
      const int width = is_script(lang_) ? 32 : 64;
      if (!bits(a) || b < 0 || b >= width) return std::nullopt;
      const Wide shifted = op == "<<" ? a * (static_cast<Wide>(1) << static_cast<int>(b)) : a >> static_cast<int>(b);
      return bits(shifted);
    }
    if (!bits(a) || !bits(b)) return std::nullopt;
    return bits(op == "&" ? (a & b) : op == "|" ? (a | b) : (a ^ b));
  }

  // Integer division truncates in Go, Rust and scripts; Python's floors.
  std::optional<Wide> divide(string_view op, Wide a, Wide b) const {
    if (b == 0) return std::nullopt;
    const Wide quotient = a / b, remainder = a % b;
    const bool floors = lang_ == Lang::Python && remainder != 0 && ((remainder < 0) != (b < 0));
    if (op == "%") return exact(floors ? remainder + b : remainder);
    return exact(floors ? quotient - 1 : quotient);
  }

  std::span<const Token> part_;
  Lang lang_;
  Characters characters_;
  std::size_t at_ = 0;
};

string decimal(Wide value) {
  const bool negative = value < 0;
  __extension__ using UnsignedWide = unsigned __int128;
  auto magnitude = static_cast<UnsignedWide>(negative ? -value : value);
  string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

}  // namespace

std::optional<std::string> value_of(const Token& token, Lang lang, Characters characters) {
  if (token.kind == Token::Kind::Number) {
    const std::optional<std::uint64_t> value = number_value(token.text, lang);
    return value ? std::optional<string>(std::to_string(*value)) : std::nullopt;
  }
  if (token.kind == Token::Kind::Literal) return string_value(token.text, lang, characters);
  return std::nullopt;
}

bool only_literals(std::span<const Token> part) {
  return std::none_of(part.begin(), part.end(), [](const Token& t) { return t.kind == Token::Kind::Name; });
}

std::optional<std::string> constant_value(std::span<const Token> part, Lang lang, Characters characters) {
  if (part.empty() || !only_literals(part)) return std::nullopt;
  const std::optional<Wide> value = ConstantReader(part, lang, characters).run();
  return value ? std::optional<string>(decimal(*value)) : std::nullopt;
}

std::optional<std::string> successor(std::string_view value) {
  const bool negative = value.starts_with('-');
  const string_view digits = value.substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  Wide magnitude = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
  }
  const Wide next = (negative ? -magnitude : magnitude) + 1;
  constexpr Wide kLimit = static_cast<Wide>(1) << 64;
  return next < kLimit ? std::optional<string>(decimal(next)) : std::nullopt;
}

std::optional<std::string> key_text(std::span<const Token> key, Lang lang, Characters characters) {
  if (key.size() == 1 && key[0].kind == Token::Kind::Name) return convergence::language(lang).identifier(key[0].text);
  if (key.empty() || !only_literals(key)) return std::nullopt;
  return value_text(key, lang, characters);
}

std::string value_text(std::span<const Token> part, Lang lang, Characters characters) {
  if (std::optional<string> constant = constant_value(part, lang, characters)) return std::move(*constant);
  const Language& language = convergence::language(lang);
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (i > 0) out += ' ';
    if (part[i].kind == Token::Kind::Name) {
      out += language.identifier(part[i].text);
    } else if (const std::optional<string> value = value_of(part[i], lang, characters)) {
      out += *value;
    } else {
      out += part[i].text;
    }
  }
  return out;
}

}  // namespace zelk::convergence::literal_values
