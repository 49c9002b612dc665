#include "core/convergence/analyzers/tokens.hpp"

#include <algorithm>
#include <array>

#include "core/convergence/literals.hpp"

namespace zelk::convergence::tokens {
namespace {

using std::string_view;

bool is_name_start(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool is_name_byte(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

constexpr std::array<string_view, 19> kLongPunct{"...", "..=", "===", "!==", "=>", "::", "->", ":=", "==", "!=",
                                                 "<=",  ">=",  "&&",  "||",  "??", "?.", "**", "..", "+="};

// Reads a text byte by byte into tokens, counting lines as it goes.
class Scanner {
 public:
  Scanner(string_view text, Lang lang) : text_(text), lang_(lang) {}

  Tokens run() {
    while (pos_ < text_.size()) step();
    return std::move(out_);
  }

 private:
  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  // Moves to `end`, counting the line feeds passed.
  void advance_to(std::size_t end) {
    end = std::min(end, text_.size());
    line_ += static_cast<std::size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                                 text_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    pos_ = end;
  }

  void emit(Token::Kind kind, std::size_t end) {
    end = std::min(end, text_.size());
    out_.push_back({kind, text_.substr(pos_, end - pos_), line_, !token_on_line_});
    token_on_line_ = true;
    const std::size_t before = line_;
    advance_to(end);
    if (line_ != before) token_on_line_ = true;  // a literal across lines ends on a line it holds
  }

  std::size_t line_end(std::size_t i) const {
    const std::size_t feed = text_.find('\n', i);
    return feed == string_view::npos ? text_.size() : feed;
  }

  // One past the quote that closes a string whose text starts at `i`; a
  // backslash escapes the byte after it. `multi_line` strings run across
  // line feeds; others end at the line's end.
  std::size_t quoted_end(std::size_t i, char quote, bool escapes, bool multi_line) const {
    for (; i < text_.size(); ++i) {
      const char c = text_[i];
      if (escapes && c == '\\') {
        ++i;
      } else if (c == quote) {
        return i + 1;
      } else if (c == '\n' && !multi_line) {
        return i;
      }
    }
    return text_.size();
  }

  // A template literal: "${...}" inside it is read past by its braces.
  std::size_t template_end(std::size_t i) const {
    for (; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '`') {
        return i + 1;
      } else if (text_[i] == '$' && at(i + 1) == '{') {
        int depth = 0;
        for (i += 1; i < text_.size(); ++i) {
          if (text_[i] == '{') ++depth;
          if (text_[i] == '}' && --depth == 0) break;
        }
      }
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

  // A Python string: an optional prefix of letters, then one or three quotes.
  std::optional<std::size_t> python_string_end(std::size_t i) const {
    std::size_t q = i;
    while (q < text_.size() && q - i < 2 && std::string_view("rRbBuUfF").find(text_[q]) != string_view::npos) ++q;
    const char quote = at(q);
    if (quote != '"' && quote != '\'') return std::nullopt;
    if (q > i && i > 0 && is_name_byte(text_[i - 1])) return std::nullopt;
    if (at(q + 1) == quote && at(q + 2) == quote) {
      const std::size_t close = text_.find(std::string(3, quote), q + 3);
      return close == string_view::npos ? text_.size() : close + 3;
    }
    return quoted_end(q + 1, quote, true, false);
  }

  // A Rust raw string ("r", any "#", a double quote; "br" too).
  std::optional<std::size_t> raw_string_end(std::size_t i) const {
    std::size_t r = at(i) == 'b' ? i + 1 : i;
    if (at(r) != 'r' || (i > 0 && is_name_byte(text_[i - 1]))) return std::nullopt;
    std::size_t q = r + 1;
    while (at(q) == '#') ++q;
    if (at(q) != '"') return std::nullopt;
    const std::string closer = "\"" + std::string(q - r - 1, '#');
    const std::size_t close = text_.find(closer, q + 1);
    return close == string_view::npos ? text_.size() : close + closer.size();
  }

  std::optional<std::size_t> literal_end(std::size_t i) const {
    const char c = text_[i];
    if (lang_ == Lang::Python) return python_string_end(i);
    if (lang_ == Lang::Rust) {
      if (auto raw = raw_string_end(i)) return raw;
      if (c == 'b' && (at(i + 1) == '"' || at(i + 1) == '\'') && (i == 0 || !is_name_byte(text_[i - 1]))) {
        return literal_end(i + 1);
      }
      if (c == '"') return quoted_end(i + 1, '"', true, true);
      if (c == '\'') {
        const std::size_t line_close = line_end(i);
        if (literals::one_line_string_end(text_.substr(0, line_close), i + 1, '\'') < line_close &&
            (at(i + 1) == '\\' || text_.find('\'', i + 1) <= i + 5)) {
          return quoted_end(i + 1, '\'', true, false);
        }
      }
      return std::nullopt;
    }
    if (c == '"' || c == '\'') return quoted_end(i + 1, c, true, false);
    if (c == '`') return lang_ == Lang::Go ? quoted_end(i + 1, '`', false, true) : template_end(i + 1);
    return std::nullopt;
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
    const bool hash_comment = lang_ == Lang::Python;
    if ((hash_comment && c == '#') || (!hash_comment && c == '/' && at(pos_ + 1) == '/')) {
      pos_ = line_end(pos_);
      return;
    }
    if (!hash_comment && c == '/' && at(pos_ + 1) == '*') {
      advance_to(block_comment_end(pos_));
      return;
    }
    if (const std::optional<std::size_t> end = literal_end(pos_)) return emit(Token::Kind::Literal, *end);
    if (lang_ == Lang::Rust && c == '\'' && is_name_start(at(pos_ + 1))) {  // a lifetime or a label
      std::size_t end = pos_ + 1;
      while (end < text_.size() && is_name_byte(text_[end])) ++end;
      return emit(Token::Kind::Name, end);
    }
    if (c >= '0' && c <= '9') {
      std::size_t end = pos_;
      while (end < text_.size() && (is_name_byte(text_[end]) || (text_[end] == '.' && at(end + 1) != '.'))) ++end;
      return emit(Token::Kind::Number, end);
    }
    if (is_name_start(c)) {
      std::size_t end = pos_;
      while (end < text_.size() && is_name_byte(text_[end])) ++end;
      return emit(Token::Kind::Name, end);
    }
    for (const string_view punct : kLongPunct) {
      if (text_.substr(pos_).starts_with(punct)) return emit(Token::Kind::Punct, pos_ + punct.size());
    }
    emit(Token::Kind::Punct, pos_ + 1);
  }

  string_view text_;
  Lang lang_;
  std::size_t pos_ = 0;
  std::size_t line_ = 0;
  bool token_on_line_ = false;
  Tokens out_;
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

Tokens tokenize(std::string_view text, Lang lang) {
  if (lang == Lang::Generic) return {};
  return Scanner(text, lang).run();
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

std::vector<Item> items(const Tokens& tokens, const Block& block, bool comma_separates, bool line_separates) {
  std::vector<Item> out;
  std::size_t first = block.open + 1;
  const auto cut = [&](std::size_t end, std::size_t next) {
    if (end > first) out.push_back({first, end});
    first = next;
  };
  int depth = 0;
  for (std::size_t i = block.open + 1; i < block.close && i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (depth == 0 && line_separates && t.starts_line && i > first && !continues(tokens[i - 1]) && !t.is(".") &&
        !t.is("?.")) {
      cut(i, i);
    }
    if (is_opener(t)) {
      ++depth;
    } else if (is_closer(t)) {
      if (depth > 0 && --depth == 0 && t.is("}")) cut(i + 1, i + 1);
    } else if (depth == 0 && (t.is(";") || (comma_separates && t.is(",")))) {
      cut(i, i + 1);
    }
  }
  cut(std::min(block.close, tokens.size()), block.close);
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
    out.push_back({joined(tokens, i, find_at_depth(tokens, i, end, ":")), i});
  }
  return out;
}

std::string joined(const Tokens& tokens, std::size_t first, std::size_t end) {
  std::string out;
  for (std::size_t i = first; i < end && i < tokens.size(); ++i) {
    if (i > first) out += ' ';
    out += tokens[i].text;
  }
  return out;
}

std::size_t find_at_depth(const Tokens& tokens, std::size_t first, std::size_t end, std::string_view text) {
  int depth = 0;
  for (std::size_t i = first; i < end && i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (depth == 0 && t.is(text)) return i;
    if (is_opener(t)) ++depth;
    if (is_closer(t) && depth > 0) --depth;
  }
  return end;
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

std::optional<std::string> colon_key(const Tokens& tokens, const Item& item) {
  if (item.end - item.first < 2 || !tokens[item.first + 1].is(":")) return std::nullopt;
  const Token& key = tokens[item.first];
  if (key.kind == Token::Kind::Punct) return std::nullopt;
  return std::string(key.kind == Token::Kind::Literal ? literal_key(key.text) : key.text);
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
