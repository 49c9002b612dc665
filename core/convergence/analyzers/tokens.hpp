// The one reader of each language's text: its code as tokens, and its
// braces as nested blocks. Every check that must tell code from a string
// or a comment reads it here: where literals run across lines, which lines
// begin a statement, whether brackets pair up, and the scopes inside a file
// (the members of a type, the keys of a literal, the arms of a match).
//
// Comments are left out. A string, character, byte or regular-expression
// literal is one token, across lines too; a literal that holds code (a
// template literal's "${...}", an f-string's "{...}") is read as pieces of
// literal text around the code, which is read as code, nested literals
// included. Names, numbers and punctuation are tokens of their own ("=>",
// "::", "->", ":=", "...", "++" and "--" as one). Where the text alone is in
// doubt the reader decides as the language's own grammar mostly does: a
// "/" after an operand divides and elsewhere opens a regular expression
// (after a ")" it divides, except after the one that closes an "if",
// "while", "for" or "with" header); a Rust quote opens a character literal
// where one character or an escape and a closing quote follow, else a
// lifetime or a label. Pure functions of the text; nothing fails, whatever
// the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/language.hpp"

namespace zelk::convergence::tokens {

struct Token {
  enum class Kind : std::uint8_t { Name, Literal, Number, Punct };
  std::string_view text;
  std::size_t line = 0;  // 0-based line of its first byte
  // The brackets and the code fields of literals open after it: a line
  // that begins while one is open goes on with the statement before it.
  std::uint32_t depth = 0;
  Kind kind = Kind::Punct;
  bool starts_line = false;  // no token before it on its line

  // Compared byte by byte, without a call: tokens and the words asked for
  // are short, and most differ in their size or first byte.
  bool is(std::string_view punct_or_word) const {
    if (text.size() != punct_or_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != punct_or_word[i]) return false;
    }
    return true;
  }
  // The 0-based line of its last byte.
  std::size_t last_line() const;
};

using Tokens = std::vector<Token>;

// Reads `text` in `lang` (Python, Go, Rust, JavaScript or TypeScript;
// Generic text gives no token), handing each token to `visit` in order.
void read(std::string_view text, Lang lang, const std::function<void(const Token&)>& visit);

// The tokens `read` finds.
Tokens tokenize(std::string_view text, Lang lang);

// Whether `text` read in `lang` holds a comment.
bool holds_comment(std::string_view text, Lang lang);

// One pair of braces: the token indices of "{" and of its "}" (the end of
// the tokens when it never closes), where its header starts (the first
// token after the "{", "}", ";" or the start of the text before it, at its
// own depth of brackets), and the block it stands in.
struct Block {
  std::size_t header = 0;
  std::size_t open = 0;
  std::size_t close = 0;
  std::optional<std::size_t> parent;  // index into the block list
};

// Every pair of braces, in the order they open. A closer of another kind
// closes nothing it does not match.
std::vector<Block> blocks(const Tokens& tokens);

// Where the brackets of a text do not pair up: the first closer that closes
// no opener (`opener` none) or meets an open one of another kind (`opener`
// its index); else, every closer pairing, the openers left open, outermost
// first. Indices are token indices.
struct BracketFault {
  std::optional<std::size_t> closer;
  std::optional<std::size_t> opener;
  std::vector<std::size_t> unclosed;
};

// None where every bracket of `tokens` pairs up.
std::optional<BracketFault> bracket_fault(const Tokens& tokens);

// Token index ranges [first, end) of the items directly inside `blocks[k]`
// (`blocks` as blocks() gives them): cut after a ";" at the block's own
// depth, after a "," there when `comma_separates`, after the "}" of a block
// nested in it, and before a token that starts a line there when
// `line_separates` (unless the token before it continues an expression: an
// operator, "," or an opening bracket). Empty items are left out. A block
// nested in it is passed over whole, to where blocks() closes it, so that
// the items of every block of a text cost one pass over its tokens.
struct Item {
  std::size_t first = 0;
  std::size_t end = 0;
};
std::vector<Item> items(const Tokens& tokens, std::span<const Block> blocks, std::size_t k, bool comma_separates,
                        bool line_separates);

// The label of each "case" or "default" clause directly inside a switch's
// `block`: its tokens up to the ":" that ends it, joined by one space.
struct Clause {
  std::string label;
  std::size_t at = 0;   // the token index of its "case" or "default"
  std::size_t end = 0;  // the token index of the ":" that ends it
};
std::vector<Clause> case_clauses(const Tokens& tokens, const Block& block);

// The texts of tokens [first, end) joined by one space.
std::string joined(const Tokens& tokens, std::size_t first, std::size_t end);
std::string joined(std::span<const Token> part);

// The parts of `part` between its tokens that are `separator` at the depth
// of brackets of its first token, in order, empty parts left out: the
// values of a case list ("a, b"), the alternatives of a pattern ("a | b").
std::vector<std::span<const Token>> split_at_depth(std::span<const Token> part, std::string_view separator);

// The index of the first token in [first, end) that is `text` at the depth
// of brackets of `first`; `end` when none is.
std::size_t find_at_depth(const Tokens& tokens, std::size_t first, std::size_t end, std::string_view text);
// The same within `part`: an index into it, its size when none is.
std::size_t find_at_depth(std::span<const Token> part, std::string_view text);

// The index of the opener that the closer at `close` closes, no further
// back than `first`; `close` when there is none there.
std::size_t find_opener(const Tokens& tokens, std::size_t first, std::size_t close);

// Where the statement the header of `block` belongs to starts in a
// language whose lines end statements (Go, and scripts without ";"): the
// last token of the header that starts a line outside its brackets after a
// token that does not continue an expression; the header's start when none
// does.
std::size_t line_statement_start(const Tokens& tokens, const Block& block);

// The header tokens of `block` from `first` (by default its header's
// start) to its "{".
std::vector<std::string_view> header_words(const Tokens& tokens, const Block& block);
std::vector<std::string_view> header_words(const Tokens& tokens, const Block& block, std::size_t first);

// The name a literal's header gives it: the name it is assigned to or keyed
// by ("opts" of "const opts = {", "retries" of "retries: {"), else the
// last few tokens of its header as written.
std::string literal_label(const Tokens& tokens, const Block& block);

// A string literal's text without its prefix and quotes where it holds no
// escape (so '"a"' and "'a'" name one key), else (an empty string too) the
// literal as written.
std::string_view literal_key(std::string_view literal);

}  // namespace zelk::convergence::tokens
