/*
 * Exercises the JSON layer end to end: `parse_strict` turns text into a `Value`, the decoders and
 * `ObjectReader` turn a `Value` into typed fields, and the compact, pretty, append and streamed
 * writers turn values back into text. Round trips tie these together, so parsed text must be
 * written back byte for byte and written floats must read back as the same float. Every
 * user-facing failure is a `ZelkError` of kind Json whose text is compared exactly. Misuse such as
 * a binary value or a streamed object without its member throws `std::logic_error` instead.
 */
#include "core/base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base/error.hpp"

namespace zelk::json {
namespace {

using namespace std::string_literals;

// Runs `body`, expecting a ZelkError::Json with exactly `message`.
template <class Body>
void expect_json_error(Body body, const std::string& message) {
  // Only a `ZelkError` is caught here; any other exception leaves this helper and fails the test
  // through gtest.
  try {
    body();
    // Reached only when `body` returned normally, so a missing error counts as a failure and is
    // never a silent pass.
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Json);
    EXPECT_EQ(e.text(), message);
    // `display()` is `text()` behind the fixed "JSON error: " prefix, so all three views of the
    // error are pinned.
    EXPECT_EQ(e.display(), "JSON error: " + message);
  }
}

// ---- writer ----------------------------------------------------------------

struct StringCase {
  // Raw bytes handed to the writer.
  std::string input;
  // Expected output, quotes included.
  std::string written;
};

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
  const StringCase cases[] = {
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x00"s, R"("\u0000")"},
      {"\x01\x0b\x0e\x1a\x1f", R"("\u0001\u000b\u000e\u001a\u001f")"},
      {"\x20", R"(" ")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\""},
      {"\u2028\u2029", "\"\u2028\u2029\""},
      // Bytes that are not UTF-8 pass through unchanged.
      {"\xff\xfe", "\"\xff\xfe\""},
      {"x\xc3", "\"x\xc3\""},
      {"\xed\xa0\x80", "\"\xed\xa0\x80\""},
      {"", R"("")"},
  };
  // A lone string has no layout to indent, so both writers must give the same text.
  for (const auto& c : cases) {
    EXPECT_EQ(write_compact(Value(c.input)), c.written) << c.written;
    EXPECT_EQ(write_pretty(Value(c.input)), c.written) << c.written;
  }
}

TEST(JsonWriter, EscapesKeysLikeValues) {
  Value v = Value::object();
  v["a\"\n\x01/"] = 1;
  EXPECT_EQ(write_compact(v), R"({"a\"\n\u0001/":1})");
}

// Integers are written as plain digits across the whole int64/uint64 range. Every float case keeps
// a decimal point or exponent, so 1.0 is written "1.0" and not "1". Exponents carry a sign and at
// least two digits, so 1e-7 becomes "1e-07". Large magnitudes such as 1e21 switch to exponent form
// while 123456789.0 stays positional, and NaN and both infinities are written as null.
TEST(JsonWriter, WritesNumbersAndLiterals) {
  const struct {
    Value value;
    std::string written;
  } cases[] = {
      {Value(nullptr), "null"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(0), "0"},
      {Value(-42), "-42"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {Value(1.0), "1.0"},
      {Value(0.0), "0.0"},
      {Value(-0.0), "-0.0"},
      {Value(0.1), "0.1"},
      {Value(-2.5), "-2.5"},
      {Value(1e-7), "1e-07"},
      {Value(1e21), "1e+21"},
      {Value(1e300), "1e+300"},
      {Value(123456789.0), "123456789.0"},
      {Value(1.7976931348623157e308), "1.7976931348623157e+308"},
      {Value(5e-324), "5e-324"},
      {Value(std::nan("")), "null"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
      {Value(-std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_compact(c.value), c.written) << c.written;
}

// `append_compact` adds to an existing string. `NonFinite` chooses between null and the literals
// NaN, Infinity and -Infinity, while a string that merely reads "Infinity" stays quoted.
TEST(JsonWriter, AppendJoinsTextsAndCanSpellNonFiniteFloats) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Value value;
    NonFinite non_finite;
    std::string appended;
  } cases[] = {
      {Value::array({nan, inf, -inf, 1.0}), NonFinite::Null, "[null,null,null,1.0]"},
      {Value::array({nan, inf, -inf, 1.0}), NonFinite::Literals, "[NaN,Infinity,-Infinity,1.0]"},
      {Value({{"k", -inf}, {"s", "Infinity"}}), NonFinite::Literals, R"({"k":-Infinity,"s":"Infinity"})"},
      {Value::parse(R"({"a": [1, "x\n", {}], "b": null})"), NonFinite::Literals, R"({"a":[1,"x\n",{}],"b":null})"},
  };
  for (const auto& c : cases) {
    // The prefix shows the text is appended after existing content and nothing is overwritten.
    std::string out = "prefix,";
    append_compact(out, c.value, c.non_finite);
    EXPECT_EQ(out, "prefix," + c.appended);
  }
}

TEST(JsonWriter, WrittenFloatsReadBackAsTheSameFloat) {
  // 0.30000000000000004 needs 17 significant digits, 5e-324 is the smallest subnormal and -0.0
  // carries only a sign, so each one tests a different part of the float formatting.
  const double values[] = {1.0, 0.1, 1e-7, 1e21, 1e22, 123456789.0, 0.30000000000000004, -0.0, 5e-324, 2.5e15};
  for (double d : values) {
    const std::string text = write_compact(Value(d));
    const Value back = parse_strict(text);
    ASSERT_TRUE(back.is_number_float()) << text;
    EXPECT_EQ(back.get<double>(), d) << text;
    // The sign bit is compared separately because -0.0 == 0.0 is true and would hide a lost sign.
    EXPECT_EQ(std::signbit(back.get<double>()), std::signbit(d)) << text;
    // Writing the parsed value again must reproduce the same text, so the float form is stable.
    EXPECT_EQ(write_compact(back), text);
  }
}

// Mixes scalars, null, and empty arrays and objects at several depths, so both layout tests cover
// every kind of bracket.
Value nested_sample() {
  return Value::parse(R"({
    "id": "x",
    "parent": null,
    "list": [1, [], {}, {"k": [true, false]}],
    "empty_list": [],
    "empty_map": {},
    "inner": {"a": 1.5, "b": [[]]}
  })");
}

TEST(JsonWriter, CompactHasNoWhitespace) {
  // No space follows any colon or comma, and empty containers are written as `[]` and `{}`.
  EXPECT_EQ(write_compact(nested_sample()),
            R"({"id":"x","parent":null,"list":[1,[],{},{"k":[true,false]}],"empty_list":[],)"
            R"("empty_map":{},"inner":{"a":1.5,"b":[[]]}})");
}

TEST(JsonWriter, PrettyIndentsTwoSpacesAndKeepsEmptiesOnTheirLine) {
  // Each depth indents two more spaces, and a member is written as `"key": value`. Empty
  // containers stay on one line, a closing bracket returns to its parent's indent, and no newline
  // follows the last brace.
  const std::string expected =
      "{\n"
      "  \"id\": \"x\",\n"
      "  \"parent\": null,\n"
      "  \"list\": [\n"
      "    1,\n"
      "    [],\n"
      "    {},\n"
      "    {\n"
      "      \"k\": [\n"
      "        true,\n"
      "        false\n"
      "      ]\n"
      "    }\n"
      "  ],\n"
      "  \"empty_list\": [],\n"
      "  \"empty_map\": {},\n"
      "  \"inner\": {\n"
      "    \"a\": 1.5,\n"
      "    \"b\": [\n"
      "      []\n"
      "    ]\n"
      "  }\n"
      "}";
  EXPECT_EQ(write_pretty(nested_sample()), expected);
}

// Empty containers stay `{}` and `[]` even in pretty form, and a scalar stands alone. A
// one-element array still breaks onto separate lines.
TEST(JsonWriter, TopLevelScalarsAndEmptyContainers) {
  const struct {
    Value value;
    std::string pretty;
  } cases[] = {
      {Value::object(), "{}"},
      {Value::array(), "[]"},
      {Value(7), "7"},
      {Value::array({1}), "[\n  1\n]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_pretty(c.value), c.pretty);
  }
}

TEST(JsonWriter, KeepsInsertionOrderOfKeys) {
  Value v = Value::object();
  v["z"] = 1;
  v["a"] = 2;
  v["m"] = 3;
  // Keys keep insertion order (z, a, m) and are not sorted.
  EXPECT_EQ(write_compact(v), R"({"z":1,"a":2,"m":3})");
}

// The array of a streamed object is written where its placeholder stands,
// at its depth: the texts are those of the materialized value in every
// layout, whole or in pieces.
TEST(JsonWriter, StreamedObjectWritesItsArrayInPlace) {
  // `shell` is the object whose `key` member is replaced by the streamed array. The placeholder
  // may hold null, an array or a number; whatever it holds is ignored, as the "empty array" case
  // shows where `0` becomes `[]`.
  const struct {
    const char* name;
    Value shell;
    std::string key;
    std::vector<Value> elements;
  } cases[] = {
      {"array in the middle", Value::parse(R"({"a":1,"list":null,"z":{"k":[]}})"), "list",
       {Value::parse(R"({"p":"x\n","n":null})"), Value(2.5), Value::array({1, Value::object()})}},
      {"array first", Value::parse(R"({"list":[],"b":"t"})"), "list", {Value("only")}},
      {"array last", Value::parse(R"({"b":"t","list":[9]})"), "list", {Value(1), Value(2)}},
      {"empty array", Value::parse(R"({"list":0,"b":[]})"), "list", {}},
  };
  for (const auto& c : cases) {
    // The object is built from the shell, key, element count and a callback that returns element
    // i.
    const StreamedObject object{c.shell, c.key, c.elements.size(), [&](std::size_t i) { return c.elements[i]; }};
    Value whole = c.shell;
    // `whole` is the reference value: the same shell with the array filled in, in the
    // placeholder's position.
    whole[c.key] = Value(c.elements);
    // All five outputs (compact, pretty, appended, pieces and materialized) must match the
    // reference.
    EXPECT_EQ(write_compact(object), write_compact(whole)) << c.name;
    EXPECT_EQ(write_pretty(object), write_pretty(whole)) << c.name;
    std::string appended = "x";
    append_compact(appended, object, NonFinite::Literals);
    EXPECT_EQ(appended, "x" + write_compact(whole)) << c.name;
    std::string pieces;
    // This overload hands the text to a sink in pieces, and the concatenation must equal the whole
    // text.
    write_compact(object, [&](std::string_view piece) { pieces += piece; });
    EXPECT_EQ(pieces, write_compact(whole)) << c.name;
    EXPECT_EQ(materialize(object), whole) << c.name;
  }
}

TEST(JsonWriter, StreamedObjectInPiecesJoinsToTheWholeText) {
  std::vector<Value> elements;
  // 4000 elements whose paths contain quotes that need escaping make the output long.
  for (int i = 0; i < 4000; ++i) elements.push_back(Value({{"path", "dir/\"q\"/file" + std::to_string(i)}, {"n", i}}));
  const StreamedObject object{Value::parse(R"({"before":"b","list":[],"after":[1.5]})"), "list", elements.size(),
                              [&](std::size_t i) { return elements[i]; }};
  std::vector<std::string> pieces;
  write_compact(object, [&](std::string_view piece) { pieces.emplace_back(piece); });
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  // `shell` is a public member, so the reference is built from the same object that is streamed.
  Value whole = object.shell;
  whole["list"] = Value(elements);
  EXPECT_EQ(joined, write_compact(whole));
  // More than one piece shows the sink was really called repeatedly, so the join above tested
  // something.
  EXPECT_GT(pieces.size(), 1u);
}

// A shell lacking the key, or a shell that is not an object, is a `logic_error` and not a
// `ZelkError`. The count is 0, so `none` is never asked for an element.
TEST(JsonWriter, StreamedObjectWithoutItsMemberIsAProgrammingError) {
  const auto none = [](std::size_t) { return Value(); };
  EXPECT_THROW(write_compact(StreamedObject{Value::parse(R"({"a":1})"), "list", 0, none}), std::logic_error);
  EXPECT_THROW(write_pretty(StreamedObject{Value::array(), "list", 0, none}), std::logic_error);
}

TEST(JsonWriter, BinaryValueIsAProgrammingError) {
  // A binary value has no JSON text, so writing it is a programming error.
  EXPECT_THROW(write_compact(Value::binary({1, 2})), std::logic_error);
}

// ---- parse_strict ----------------------------------------------------------

TEST(JsonParse, RoundTripGivesIdenticalBytes) {
  const std::string texts[] = {
      R"({"id":"","parent":null,"n":[0,-1,18446744073709551615,-9223372036854775808],"f":[1.0,0.1,-0.0,1e+21],"s":"\"\\\n\u0001/)" "\x7f\xc3\xa9" R"("})",
      R"([[],{},[[{}]],"",true,false,null])",
      R"("just text")",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(write_compact(parse_strict(text)), text);
    // Pretty output is also a fixed point: pretty→parse→pretty is unchanged, and
    // pretty→parse→compact restores the original.
    const std::string pretty = write_pretty(parse_strict(text));
    EXPECT_EQ(write_pretty(parse_strict(pretty)), pretty);
    EXPECT_EQ(write_compact(parse_strict(pretty)), text);
  }
}

TEST(JsonParse, KeepsIntegersApartFromFloats) {
  // Non-negative integers parse as unsigned and negative ones as signed. A `.` or exponent makes a
  // float even when the value is integral (1.0, 1e2). "-0" stays an integer, while "0" is
  // unsigned.
  const Value v = parse_strict(R"([1, -1, 1.0, 1e2, 0, -0, 18446744073709551615, -9223372036854775808])");
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(v[4].is_number_unsigned());
  EXPECT_TRUE(v[5].is_number_integer() && !v[5].is_number_float());
  EXPECT_EQ(v[6].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(v[7].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
}

TEST(JsonParse, KeepsKeyOrderAndNestedValues) {
  const Value v = parse_strict(R"({"b": {"y": [1, {"q": null}], "x": "s"}, "a": []})");
  EXPECT_EQ(write_compact(v), R"({"b":{"y":[1,{"q":null}],"x":"s"},"a":[]})");
}

// A repeated key fails at any depth with "duplicate field `k`". In {m, n, n, m} the third member
// is the first to repeat a key, so `n` is named and not `m`. The empty key is checked the same
// way.
TEST(JsonParse, RefusesARepeatedKeyAtAnyDepth) {
  const struct {
    std::string text;
    std::string key;
  } cases[] = {
      {R"({"a": 1, "a": 2})", "a"},
      {R"({"a": 1, "b": 2, "a": 1})", "a"},
      {R"({"x": {"k": 1, "k": null}})", "k"},
      {R"([0, [{"deep": {"z": 1, "z": 1}}]])", "z"},
      {R"({"m": 1, "n": 2, "n": 3, "m": 4})", "n"},  // the earliest repetition is named
      {R"({"": 1, "": 2})", ""},
  };
  for (const auto& c : cases) {
    expect_json_error([&] { parse_strict(c.text); }, "duplicate field `" + c.key + "`");
  }
}

TEST(JsonParse, SameKeyInSeparateObjectsIsFine) {
  // Uniqueness holds per object, so the same key in sibling or nested objects is accepted.
  EXPECT_NO_THROW(parse_strict(R"([{"a": 1}, {"a": 2}, {"a": {"a": 3}}])"));
}

TEST(JsonParse, SyntaxErrorsNameTheirPlace) {
  const struct {
    std::string text;
    std::string place;
  } cases[] = {
      {"", "line 1, column 1"},
      {"{\"a\": }", "line 1, column 7"},
      {"{\n  \"a\": 1,\n}", "line 3, column 1"},
      {"[1, 2", "line 1, column 6"},
      {"{} x", "line 1, column 4"},
      {"[01]", "line 1, column 3"},
      {"[1.]", "line 1, column 4"},
      {"{\"a\" 1}", "line 1, column 6"},
      {"[\"\x01\"]", "line 1, column 3"},
      {"// c\n{}", "line 1, column 1"},
      {"NaN", "line 1, column 1"},
  };
  for (const auto& c : cases) {
    try {
      parse_strict(c.text);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Json);
      EXPECT_NE(e.text().find(c.place), std::string::npos) << e.text();
      // The text must not contain an exception tag beginning "[json.exception".
      EXPECT_EQ(e.text().find("[json.exception"), std::string::npos) << e.text();
    }
  }
}

TEST(JsonParse, ErrorTextsReadAsPlainSentences) {
  expect_json_error([] { parse_strict("{\"a\": }"); },
                    "parse error at line 1, column 7: syntax error while parsing value - unexpected '}'; "
                    "expected '[', '{', or a literal");
  // 1e400 does not fit a double, and it is refused instead of being read as infinity.
  expect_json_error([] { parse_strict("[1e400]"); }, "number overflow parsing '1e400'");
}

TEST(JsonParse, ErrorTextOnInvalidUtf8IsValidUtf8) {
  try {
    parse_strict("[\"a\xff\"]");
    ADD_FAILURE() << "parsed invalid UTF-8";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Json);
    // The bad byte 0xff is not echoed into the message.
    EXPECT_EQ(e.text().find('\xff'), std::string::npos) << e.text();
  }
}

TEST(JsonParse, IntegerBeyondSixtyFourBitsIsNoInteger) {
  // 18446744073709551616 is one above the uint64 maximum and -9223372036854775809 is one below the
  // int64 minimum. Both parse as floats, so the integer decoders then refuse them.
  const Value v = parse_strict("[18446744073709551616, -9223372036854775809]");
  EXPECT_TRUE(v[0].is_number_float());
  EXPECT_TRUE(v[1].is_number_float());
  EXPECT_THROW(decode_u64(v[0]), ZelkError);
  EXPECT_THROW(decode_i64(v[1]), ZelkError);
}

TEST(JsonParse, RefusesNestingBeyondTheLimit) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Exactly `kMaxDepth` levels are accepted and one more is refused.
  EXPECT_NO_THROW(parse_strict(nested(kMaxDepth)));
  expect_json_error([&] { parse_strict(nested(kMaxDepth + 1)); },
                    "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  // 100000 unclosed brackets report the depth limit and not a missing `]`, so the depth check
  // fires before the end of input is reached.
  expect_json_error([&] { parse_strict(std::string(100000, '[')); },
                    "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
}

TEST(JsonParse, LargeObjectKeepsEveryMemberInOrder) {
  std::string text = "{";
  // Builds `{"k0":{"n":0},"k1":{"n":1},...}` with a comma before every member but the first.
  for (int i = 0; i < 20000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":{\"n\":" + std::to_string(i) + "}";
  text += "}";
  const Value v = parse_strict(text);
  ASSERT_EQ(v.size(), 20000u);
  EXPECT_EQ(v.begin().key(), "k0");
  EXPECT_EQ(v["k19999"]["n"], 19999);
  EXPECT_EQ(write_compact(v), text);
  // Drops the closing brace, appends a second `k12345` and closes again, so a duplicate deep in a
  // large object is still found.
  expect_json_error([&] { parse_strict(text.substr(0, text.size() - 1) + ",\"k12345\":0}"); },
                    "duplicate field `k12345`");
}

// ---- decoders ----------------------------------------------------------------

struct DecodeErrorCase {
  std::string text;  // the JSON value to decode
  // Exact expected error text.
  std::string message;
};

// Parses each case strictly, then expects `decode` to throw exactly its message.
template <class Decode>
void expect_decode_errors(Decode decode, std::initializer_list<DecodeErrorCase> cases) {
  for (const auto& c : cases) {
    const Value v = parse_strict(c.text);
    expect_json_error([&] { decode(v); }, c.message);
  }
}

TEST(JsonDecode, IntegersAreRangeChecked) {
  // An integer out of range gives "invalid value: integer `N`". Any other kind gives "invalid
  // type", with the kind named as floating point, string with quotes, null, boolean, sequence or
  // map. A float is refused even when integral, as with 1.0.
  expect_decode_errors(decode_u32, {
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"1.5", "invalid type: floating point `1.5`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"\"x\"", "invalid type: string \"x\", expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"[]", "invalid type: sequence, expected u32"},
      {"{}", "invalid type: map, expected u32"},
  });
  expect_decode_errors(decode_u64, {
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
      {"18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u64"},
  });
  expect_decode_errors(decode_i32, {
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"2e0", "invalid type: floating point `2.0`, expected i32"},
  });
  expect_decode_errors(decode_i64, {
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"false", "invalid type: boolean `false`, expected i64"},
  });
}

TEST(JsonDecode, IntegersAtTheirLimitsRead) {
  EXPECT_EQ(decode_u32(parse_strict("4294967295")), 4294967295u);
  EXPECT_EQ(decode_u32(parse_strict("0")), 0u);
  // "-0" parses as an integer, so `decode_u32` reads it as 0.
  EXPECT_EQ(decode_u32(parse_strict("-0")), 0u);
  EXPECT_EQ(decode_u64(parse_strict("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(decode_i32(parse_strict("-2147483648")), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(decode_i32(parse_strict("2147483647")), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(decode_i64(parse_strict("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(decode_i64(parse_strict("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  // Values built in code hold small non-negative numbers as signed integers.
  EXPECT_EQ(decode_u32(Value(7)), 7u);
}

TEST(JsonDecode, FloatFieldTakesIntegersToo) {
  // `decode_f64` also accepts integer values and converts them, so "3" reads as 3.0. A quoted
  // number is still refused.
  EXPECT_EQ(decode_f64(parse_strict("1.5")), 1.5);
  EXPECT_EQ(decode_f64(parse_strict("3")), 3.0);
  EXPECT_EQ(decode_f64(parse_strict("-3")), -3.0);
  expect_decode_errors(decode_f64, {
      {"\"1.5\"", "invalid type: string \"1.5\", expected f64"},
      {"null", "invalid type: null, expected f64"},
  });
}

TEST(JsonDecode, ScalarsListsAndVariants) {
  EXPECT_EQ(decode_string(parse_strict(R"("a\nb")")), "a\nb");
  EXPECT_TRUE(decode_bool(parse_strict("true")));
  EXPECT_EQ(decode_string_list(parse_strict(R"(["a", ""])")), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(decode_string_list(parse_strict("[]")).empty());
  EXPECT_EQ(decode_array(parse_strict("[1, 2]")).size(), 2u);
  // `decode_variant` returns the position of the string in the list, so "complete" gives 1.
  EXPECT_EQ(decode_variant(parse_strict(R"("complete")"), {"in-progress", "complete", "blocked"}), 1u);
  expect_decode_errors(decode_string, {
      {"null", "invalid type: null, expected a string"},
      {"5", "invalid type: integer `5`, expected a string"},
  });
  expect_decode_errors(decode_bool, {{"\"true\"", "invalid type: string \"true\", expected a boolean"}});
  expect_decode_errors(decode_string_list, {
      {"\"a\"", "invalid type: string \"a\", expected a sequence"},
      {"[\"a\", 1]", "invalid type: integer `1`, expected a string"},
  });
  // Matching is case-sensitive, so "Human" is unknown. Several candidates are listed as "one of"
  // in backticks, a single one as "expected `only`", and a non-string is refused before any
  // matching.
  expect_decode_errors([](const Value& v) { decode_variant(v, {"human", "agent"}); }, {
      {"\"Human\"", "unknown variant `Human`, expected one of `human`, `agent`"},
      {"0", "invalid type: integer `0`, expected a string"},
  });
  expect_decode_errors([](const Value& v) { decode_variant(v, {"only"}); }, {
      {"\"other\"", "unknown variant `other`, expected `only`"},
  });
}

TEST(JsonDecode, TimestampReadsRfc3339) {
  // The fraction .120 is written back with its three digits.
  const auto t = decode_timestamp(parse_strict(R"("2024-03-01T12:00:00.120Z")"));
  EXPECT_EQ(t.to_rfc3339(), "2024-03-01T12:00:00.120Z");
  // An offset is folded into UTC: 14:00+02:00 becomes 12:00Z.
  EXPECT_EQ(decode_timestamp(parse_strict(R"("2024-03-01T14:00:00+02:00")")).to_rfc3339(), "2024-03-01T12:00:00Z");
  expect_decode_errors(decode_timestamp, {
      {R"("yesterday")", "invalid value: string \"yesterday\", expected an RFC 3339 date-time"},
      {R"("2999-01-01T00:00:00Z")", "invalid value: string \"2999-01-01T00:00:00Z\", expected a time the store can "
                                    "hold: times after 2262 cannot be stored"},
      {"1709294400", "invalid type: integer `1709294400`, expected an RFC 3339 date-time"},
  });
}

// ---- ObjectReader ------------------------------------------------------------

// A reader keeps a reference: building one from a temporary would dangle.
static_assert(!std::is_constructible_v<ObjectReader, Value&&, UnknownKeys, std::initializer_list<std::string_view>>);

TEST(JsonObjectReader, ReadsFieldsOfEveryKind) {
  // "f" holds the integer 2 and still reads as a double. "n" is null yet `has` reports it, while
  // `find` gives nullptr for an absent key.
  const Value v = parse_strict(
      R"({"s": "x", "b": true, "u": 4294967295, "i": -5, "f": 2, "t": "2024-01-02T03:04:05Z", "l": ["p"], "n": null})");
  // With `Refuse`, the known list names every key present, so construction succeeds.
  const ObjectReader r(v, UnknownKeys::Refuse, {"s", "b", "u", "i", "f", "t", "l", "n"});
  EXPECT_EQ(r.get<std::string>("s"), "x");
  EXPECT_TRUE(r.get<bool>("b"));
  EXPECT_EQ(r.get<std::uint32_t>("u"), 4294967295u);
  EXPECT_EQ(r.get<std::int64_t>("i"), -5);
  EXPECT_EQ(r.get<double>("f"), 2.0);
  EXPECT_EQ(r.get<Timestamp>("t").to_rfc3339(), "2024-01-02T03:04:05Z");
  EXPECT_EQ(r.get<std::vector<std::string>>("l"), std::vector<std::string>{"p"});
  EXPECT_TRUE(r.has("n"));
  EXPECT_FALSE(r.has("absent"));
  EXPECT_EQ(r.find("absent"), nullptr);
}

TEST(JsonObjectReader, OptionalAndDefaultedFields) {
  const Value v = parse_strict(R"({"present": 3, "null": null})");
  // `Ignore` with an empty known list accepts any keys.
  const ObjectReader r(v, UnknownKeys::Ignore, {});
  EXPECT_EQ(r.get_optional<std::uint32_t>("present"), std::optional<std::uint32_t>(3));
  // Both null and absent give nullopt from `get_optional`.
  EXPECT_EQ(r.get_optional<std::uint32_t>("null"), std::nullopt);
  EXPECT_EQ(r.get_optional<std::uint32_t>("absent"), std::nullopt);
  EXPECT_EQ(r.get_or<std::string>("absent", "main"), "main");
  EXPECT_EQ(r.get_or<std::uint64_t>("present", 9), 3u);
  // `get_or` falls back only when the key is absent, so a present null is still a type error.
  expect_json_error([&] { r.get_or<std::string>("null", "main"); }, "invalid type: null, expected a string");
  const Value f = parse_strict(R"({"count": 1.5})");
  // A wrong type is not treated as absent; the decoder's error passes through `get_optional`.
  expect_json_error([&] { ObjectReader(f, UnknownKeys::Ignore, {}).get_optional<std::uint32_t>("count"); },
                    "invalid type: floating point `1.5`, expected u32");
}

TEST(JsonObjectReader, RequiredFieldsMustBePresentAndNotNull) {
  const Value v = parse_strict(R"({"id": null, "big": 4294967296})");
  const ObjectReader r(v, UnknownKeys::Ignore, {});
  // An absent required field gives "missing field", from both `get` and `require`.
  expect_json_error([&] { r.get<std::string>("tree"); }, "missing field `tree`");
  expect_json_error([&] { r.require("tree"); }, "missing field `tree`");
  expect_json_error([&] { r.get<std::string>("id"); }, "invalid type: null, expected a string");
  // The range check of `decode_u32` applies inside the reader too: 2^32 is one past the u32
  // maximum.
  expect_json_error([&] { r.get<std::uint32_t>("big"); }, "invalid value: integer `4294967296`, expected u32");
}

TEST(JsonObjectReader, UnknownKeysRefusedOrIgnored) {
  const Value v = parse_strict(R"({"a": 1, "extra": 2, "b": 3})");
  EXPECT_NO_THROW(ObjectReader(v, UnknownKeys::Ignore, {"a", "b"}));
  EXPECT_NO_THROW(ObjectReader(v, UnknownKeys::Refuse, {"a", "b", "extra"}));
  const struct {
    std::initializer_list<std::string_view> known;
    std::string message;
  } cases[] = {
      {{"a", "b"}, "unknown field `extra`, expected one of `a`, `b`"},
      {{"a"}, "unknown field `extra`, expected `a`"},
      {{}, "unknown field `a`, there are no fields"},
  };
  for (const auto& c : cases) {
    expect_json_error([&] { ObjectReader(v, UnknownKeys::Refuse, c.known); }, c.message);
  }
}

TEST(JsonObjectReader, RefusesAValueThatIsNoObject) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"[]", "invalid type: sequence, expected a map"},
      {"null", "invalid type: null, expected a map"},
      {"\"s\"", "invalid type: string \"s\", expected a map"},
  };
  for (const auto& c : cases) {
    const Value v = parse_strict(c.text);
    // The constructor refuses anything but an object with "expected a map".
    expect_json_error([&] { ObjectReader(v, UnknownKeys::Ignore, {}); }, c.message);
  }
}

// A small record as the record modules write them.
struct Point {
  // Required field; `from_json` fails when it is missing or out of u32 range.
  std::uint32_t x = 0;
  // Optional field; `to_json` writes it as null when empty, so the key is always present.
  std::optional<std::string> label;

  Value to_json() const {
    Value v = Value::object();
    v["x"] = x;
    // An empty label is written as an explicit null, which `get_optional` reads back as nullopt.
    v["label"] = label ? Value(*label) : Value(nullptr);
    return v;
  }
  static Point from_json(const Value& v) {
    // `Refuse` makes any key other than x and label an error.
    const ObjectReader r(v, UnknownKeys::Refuse, {"x", "label"});
    // `get` and `get_optional` supply the two members by aggregate initialization, in member
    // order.
    return Point{r.get<std::uint32_t>("x"), r.get_optional<std::string>("label")};
  }
};

TEST(JsonObjectReader, NestedRecordsAndParseRecord) {
  const Value v = parse_strict(R"({"at": {"x": 4, "label": "p"}, "bad": {"x": 1, "y": 2}})");
  const ObjectReader r(v, UnknownKeys::Ignore, {});
  const Point p = r.get<Point>("at");
  EXPECT_EQ(p.x, 4u);
  EXPECT_EQ(p.label, "p");
  // `r.get<Point>` decodes the nested object through `Point::from_json`, as the unknown-field
  // message from its Refuse list shows.
  expect_json_error([&] { r.get<Point>("bad"); }, "unknown field `y`, expected one of `x`, `label`");

  // `parse_record` parses the text strictly and then builds the record, so null reads back as an
  // empty label.
  const Point q = parse_record<Point>(R"({"x": 9, "label": null})");
  EXPECT_EQ(q.label, std::nullopt);
  EXPECT_EQ(write_compact(q.to_json()), R"({"x":9,"label":null})");
  // The duplicate is caught by the strict parse before any field is read.
  expect_json_error([] { parse_record<Point>(R"({"x": 1, "x": 2})"); }, "duplicate field `x`");
  // An absent `x` fails in `get`, since only `label` is optional.
  expect_json_error([] { parse_record<Point>(R"({"label": "a"})"); }, "missing field `x`");
}

}  // namespace
}  // namespace zelk::json
