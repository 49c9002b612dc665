// Token-Oriented Object Notation: the compact, indentation-based text that
// agents read instead of JSON. One layout only: two spaces per level, the
// comma as delimiter, keys never folded into dotted paths.
//
// Shapes, chosen from the data:
//   - objects as "key: value" lines, nested objects indented below "key:";
//   - arrays of primitives inline: "key[3]: a,b,c";
//   - arrays of objects with the same keys as a table: "key[2]{a,b}:" and one
//     row per element; fields holding same-keyed objects fold into the header
//     as groups ("b{x,y}");
//   - objects of two or more same-keyed objects as a keyed table:
//     "key[2:]{a,b}:" and one "name: a,b" row per member;
//   - anything else as a list: "key[N]:" and one "- " item per element.
// Strings are quoted only where a bare form would read back differently
// (empty, padded, looking like a number, boolean or null, holding structure
// characters or control characters); numbers are written like JavaScript
// writes them, so readers of the format parse the same value back.
#pragma once

#include <string>

#include "core/base/json_fwd.hpp"

namespace zelk::toon {

// The TOON text of `value`, without a final line feed (an empty object gives
// the empty text). Integers are written exactly; floats in shortest
// round-trip form; NaN and infinities as null. A binary value has no text
// form: a programming error (std::logic_error), as for the JSON writer.
std::string encode(const json::Value& value);

}  // namespace zelk::toon
