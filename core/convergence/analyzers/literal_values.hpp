// The value a literal of code stands for, written one way: two literals
// the language reads as one value are written alike, and literals of two
// values never are. A string's quotes, its escapes and the prefixes that
// change nothing of its value (Python's "r" and "u", Rust's raw "r#") go;
// the prefixes that make another kind of value stay as its tag (a byte
// string's "b", a C string's "c"), and a character stays a character. An
// integer is written in decimal, whatever its base, digit separators or
// Rust type suffix. Case labels, match patterns and an enum's
// discriminants are compared by it: 'stop' and "stop" match one value.
// Pure functions of the tokens; nothing fails.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/convergence/analyzers/tokens.hpp"

namespace zelk::convergence::literal_values {

// The value of a string, character or integer literal token of `lang` in
// its one written form: a string in the language's usual quote (' in
// Python, JavaScript and TypeScript; " in Go and Rust) with only its
// backslashes, that quote and control bytes escaped. None for a token
// whose value is not read here: a name, a float, a regular expression, a
// piece of a template or formatted string around a field, an escape this
// reader does not know.
std::optional<std::string> value_of(const tokens::Token& token, Lang lang);

// The tokens of `part` joined by one space, each literal written as its
// value where value_of reads one, else as written.
std::string value_text(std::span<const tokens::Token> part, Lang lang);

}  // namespace zelk::convergence::literal_values
