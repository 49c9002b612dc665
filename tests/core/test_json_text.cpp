/*
 * Checks two sinks that take a value as a stream of calls against the tree-based writers. replay
 * walks a Value and makes the calls a record would make: null, boolean, number, string, key, and
 * the begin and end of arrays and objects. The same calls go to a compact TextWriter, a pretty
 * TextWriter and a ValueBuilder. The two texts must equal write_compact and write_pretty byte for
 * byte, and the builder must give back an equal Value. A separate test sweeps plain_prefix over
 * every byte value at every position.
 */
#include "core/base/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "core/base/json.hpp"

namespace zelk::json {
namespace {

// Makes the calls a record would make to write `value` (floats aside,
// which no record writes this way).
template <class Out>
void replay(const Value& value, Out& out) {
  // Any type not listed below, such as a float, lands in default and fails the current test.
  switch (value.type()) {
    case Value::value_t::null: out.null(); return;
    case Value::value_t::boolean: out.boolean(value.get<bool>()); return;
    case Value::value_t::number_unsigned: out.number(value.get<std::uint64_t>()); return;
    case Value::value_t::number_integer: out.number(value.get<std::int64_t>()); return;
    case Value::value_t::string: out.string(value.get_ref<const std::string&>()); return;
    case Value::value_t::array:
      out.begin_array();
      for (const Value& item : value) replay(item, out);
      out.end_array();
      return;
    case Value::value_t::object:
      out.begin_object();
      for (const auto& [key, item] : value.items()) {
        out.key(key);
        replay(item, out);
      }
      out.end_object();
      return;
    default: FAIL() << "no call writes " << value.type_name();
  }
}

// Bytes 0 through 0x1F, the 32 values a JSON string may not hold unescaped.
std::string control_characters() {
  std::string text;
  for (char c = 0; c < 0x20; ++c) text.push_back(c);
  return text;
}

// Members are set through operator[] in the order given.
Value object_of(std::initializer_list<std::pair<std::string, Value>> members) {
  Value v = Value::object();
  for (const auto& [key, item] : members) v[key] = item;
  return v;
}

// Every byte value at every place of a text longer than the pieces the
// scan takes at once: the plain start ends at the first quote, backslash
// or byte below 0x20, and bytes from 0x80 up are plain.
TEST(JsonText, PlainPrefixEndsAtTheFirstByteToEscape) {
  constexpr std::size_t kLength = 40;
  for (int byte = 0; byte < 256; ++byte) {
    // From 0x80 up, the cast below gives a negative char where char is signed, so those rows check
    // that plain_prefix does not count them as below 0x20. For example, '"' at place 17 gives 17,
    // while 0xE9 at place 17 gives 40.
    const bool escaped = byte < 0x20 || byte == '"' || byte == '\\';
    for (std::size_t place = 0; place < kLength; ++place) {
      std::string text(kLength, 'a');
      text[place] = static_cast<char>(byte);
      EXPECT_EQ(plain_prefix(text), escaped ? place : kLength) << byte << " at " << place;
    }
  }
}

TEST(JsonTextWriter, WritesTheBytesOfTheValueWriterInBothLayoutsAndBuildsTheSameValue) {
  const struct {
    const char* name;
    Value value;
  } cases[] = {
      {"plain string", "plain"},
      {"every control character", control_characters()},
      {"quotes and backslashes", R"(a "quoted" \path\ \"x\")"},
      {"slash, space and DEL stay", "a/b c\x7f"},
      {"UTF-8 stays", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 \u2028"},
      {"invalid UTF-8 passes through", "\xff\xfe x\xc3 \xed\xa0\x80"},
      {"empty string", ""},
      {"zero", std::uint64_t{0}},
      {"largest unsigned", std::numeric_limits<std::uint64_t>::max()},
      {"negative", std::int64_t{-1}},
      {"smallest signed", std::numeric_limits<std::int64_t>::min()},
      {"true", true},
      {"false", false},
      {"null", nullptr},
      {"empty object", Value::object()},
      {"empty array", Value::array()},
      {"array of scalars", Value::array({1, -2, "3", true, nullptr, Value::array(), Value::object()})},
      {"keys escaped like values", object_of({{"a\"\n\x01\\", 1}, {"", 2}, {"\xff", 3}})},
      {"nesting",
       object_of({{"a", Value::array({Value::object(), Value::array(), object_of({{"b", nullptr}})})},
                  {"c", object_of({{"d", Value::array({Value::array({Value::array()})})}, {"e", false}})},
                  {"f", "g"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from "prefix " checks that TextWriter appends to the string it is given and keeps
    // what was already there.
    std::string text = "prefix ";
    TextWriter writer(text);
    replay(c.value, writer);
    EXPECT_EQ(text, "prefix " + write_compact(c.value));

    std::string pretty = "prefix ";
    TextWriter pretty_writer(pretty, TextWriter::Layout::Pretty);
    replay(c.value, pretty_writer);
    EXPECT_EQ(pretty, "prefix " + write_pretty(c.value));

    // The builder must turn the same calls back into a Value equal to the one replayed.
    ValueBuilder builder;
    replay(c.value, builder);
    EXPECT_EQ(builder.take(), c.value);
  }
}

}  // namespace
}  // namespace zelk::json
