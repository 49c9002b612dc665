// The value a literal of code stands for, written one way: two literals
// the language reads as one value are written alike, and literals of two
// values never are. A string's quotes, its escapes and the prefixes that
// change nothing of its value (Python's "r" and "u", Rust's raw "r#") go;
// the prefixes that make another kind of value stay as its tag (a byte
// string's "b", a C string's "c"), and a character stays a character. An
// integer is written in decimal, whatever its base, digit separators or
// Rust type suffix, and so is a constant expression of integers ("1 << 3"
// is "8"). Case labels, match patterns, an enum's discriminants and the
// keys of a map or dict literal are compared by it: 'stop' and "stop"
// match one value, 0x10 and 16 key one entry. Pure functions of the
// tokens; nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/convergence/analyzers/tokens.hpp"

namespace zelk::convergence::literal_values {

// How a character literal stands beside integers. Rust's byte literal
// (b'a') is a u8 wherever it stands: 97. Go's rune literal is a constant
// that takes the type of what it meets: where that is a known type and no
// interface (a switch on a byte, a map keyed by int) 'a' is 97, while
// where it may be an interface 'a' (a rune) and 97 (an int) are two
// values; `Integers` says the first holds.
enum class Characters : std::uint8_t { Apart, Integers };

// The value of a string, character or integer literal token of `lang` in
// its one written form: an integer in decimal; a string in the language's
// usual quote (' in Python, JavaScript and TypeScript; " in Go and Rust)
// with only its backslashes, that quote and control bytes escaped; a
// character in single quotes, or as its integer where it is one
// (Characters). None for a token whose value is not read here: a name, a
// float, a regular expression, a piece of a template or formatted string
// around a field, an escape this reader does not know.
std::optional<std::string> value_of(const tokens::Token& token, Lang lang, Characters characters = Characters::Apart);

// Whether `part` holds nothing named: literals, numbers and punctuation
// only, a constant however far it can be evaluated.
bool only_literals(std::span<const tokens::Token> part);

// The value, in decimal, of `part` read as a constant integer expression
// of `lang`: integer literals (and character literals that are integers,
// Characters), parentheses, unary "-" and "+", and the binary "+", "-",
// "*", "<<", ">>", "&", "|", "^", with integer division and remainder
// where the language has them ("/" and "%" in Go and Rust, "//" and "%"
// in Python, "%" in scripts), by the language's precedence (Go binds "<<"
// and "&" as tightly as "*"). None for anything else, or where a value
// leaves what is read exactly (64 bits; a script's 32-bit operations and
// 53-bit integers): such a part is compared as written.
std::optional<std::string> constant_value(std::span<const tokens::Token> part, Lang lang,
                                          Characters characters = Characters::Apart);

// The integer after `value`, a decimal that constant_value gave (an enum
// variant's implied discriminant after the one before it); none for
// another text, or past 64 bits.
std::optional<std::string> successor(std::string_view value);

// `part` as its value: the constant it evaluates to, else its tokens
// joined by one space, each literal written as its value where value_of
// reads one, each name as the language reads identifiers
// (Language::identifier), the rest as written.
std::string value_text(std::span<const tokens::Token> part, Lang lang, Characters characters = Characters::Apart);

// The key a literal's entry is bound under, from its tokens before the
// ":" (a map's or a dict's key, a struct literal's field): one name, as
// the language reads identifiers; a constant of literals as its value
// (value_text; as written where it cannot be evaluated). None for
// anything else (a call, an expression of names): such a key is not
// compared, as two calls written alike may give two keys.
std::optional<std::string> key_text(std::span<const tokens::Token> key, Lang lang,
                                    Characters characters = Characters::Apart);

}  // namespace zelk::convergence::literal_values
