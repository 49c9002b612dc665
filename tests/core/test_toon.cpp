#include "core/base/toon.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/base/json.hpp"

// Every expected text below is what the format's reference encoder writes for
// the same value with two-space indent, comma delimiter and no key folding
// (the corpus comparison under tests/toon checks that agreement end to end).
namespace zelk {
namespace {

using namespace std::string_literals;

TEST(Toon, QuotesStringsOnlyWhereABareFormWouldReadBackDifferently) {
  const struct {
    std::string value;
    std::string text;
  } cases[] = {
      {"hello world", "hello world"},
      {"", R"("")"},
      {"  ", R"("  ")"},
      {"x ", R"("x ")"},
      {" x", R"(" x")"},
      // Keywords and numbers, but not near misses.
      {"true", R"("true")"},
      {"false", R"("false")"},
      {"null", R"("null")"},
      {"True", "True"},
      {"42", R"("42")"},
      {"+1", R"("+1")"},
      {"3.14", R"("3.14")"},
      {"1e5", R"("1e5")"},
      {"2E-3", R"("2E-3")"},
      {"1e+5", R"("1e+5")"},
      {"007", R"("007")"},
      {"000000123e45", R"("000000123e45")"},
      {".5", ".5"},
      {"5.", "5."},
      {"1.e5", "1.e5"},
      {"0x1F", "0x1F"},
      {"1_000", "1_000"},
      {"1e", "1e"},
      // Delimiter and structure characters anywhere; "#" and "-" only first.
      {"a,b", R"("a,b")"},
      {"a:b", R"("a:b")"},
      {"http://h/p", R"("http://h/p")"},
      {"[x]", R"("[x]")"},
      {"a]", R"("a]")"},
      {"{x}", R"("{x}")"},
      {"a}", R"("a}")"},
      {"#tag", R"("#tag")"},
      {"a#b", "a#b"},
      {"-", R"("-")"},
      {"-0", R"("-0")"},
      {"- item", R"("- item")"},
      {"-flag", R"("-flag")"},
      {"a-b", "a-b"},
      {"a|b", "a|b"},
      {"it's", "it's"},
      {"@user", "@user"},
      // Escapes: quote, backslash, the short control escapes, \u00xx for the rest.
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"a\tb", R"("a\tb")"},
      {"a\nb", R"("a\nb")"},
      {"a\rb", R"("a\rb")"},
      {"\0\x01\b\v\f\x1b\x1f"s, R"("\u0000\u0001\u0008\u000b\u000c\u001b\u001f")"},
      {"a\x7f" "b", "a\x7f" "b"},
      // Non-ASCII text, non-ASCII spaces included, stays bare.
      {"é", "é"},
      {"🚀 go", "🚀 go"},
      {"\u00a0x\u00a0", "\u00a0x\u00a0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toon::encode(json::Value(c.value)), c.text) << json::write_compact(json::Value(c.value));
    // The same rules hold for values under a key and in inline arrays.
    EXPECT_EQ(toon::encode(json::Value{{"k", c.value}}), "k: " + c.text);
    EXPECT_EQ(toon::encode(json::Value::array({c.value, "z"})), "[2]: " + c.text + ",z");
  }
}

TEST(Toon, QuotesKeysThatAreNotIdentifiers) {
  const struct {
    std::string key;
    std::string text;
  } cases[] = {
      {"a", "a"},
      {"_x", "_x"},
      {"A.b.c", "A.b.c"},
      {"k_2", "k_2"},
      {"true", "true"},
      {"null", "null"},
      {"", R"("")"},
      {"9lives", R"("9lives")"},
      {"42", R"("42")"},
      {"has space", R"("has space")"},
      {"dash-key", R"("dash-key")"},
      {"é", R"("é")"},
      {"$d", R"("$d")"},
      {".a", R"(".a")"},
      {"a:b", R"("a:b")"},
      {R"(quote"k)", R"("quote\"k")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toon::encode(json::Value{{c.key, 1}}), c.text + ": 1") << c.key;
    // Keys in table headers and keyed rows follow the same rule.
    const json::Value rows = json::Value::array({json::Value{{c.key, 1}}});
    EXPECT_EQ(toon::encode(rows), "[1]{" + c.text + "}:\n  1") << c.key;
  }
}

TEST(Toon, WritesNumbersAsJavaScriptDoes) {
  const struct {
    json::Value value;
    std::string text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {-7, "-7"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      // Exact, where a reader limited to doubles would round.
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {1.0, "1"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {3.141592653589793, "3.141592653589793"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e-6, "0.000001"},
      {0.000123, "0.000123"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toon::encode(c.value), c.text) << c.text;
  }
}

TEST(Toon, ChoosesTheLayoutFromTheShape) {
  const struct {
    const char* json;
    const char* toon;
  } cases[] = {
      // Primitives and empty containers.
      {R"(null)", "null"},
      {R"(true)", "true"},
      {R"({})", ""},
      {R"([])", "[]"},
      {R"({"a":{}})", "a:"},
      {R"({"a":[]})", "a: []"},
      // Objects.
      {R"({"a":1,"b":"x"})", "a: 1\nb: x"},
      {R"({"a":{"b":{"c":1}},"d":2})", "a:\n  b:\n    c: 1\nd: 2"},
      // Inline arrays of primitives.
      {R"({"tags":["x","y z",""]})", "tags[3]: x,y z,\"\""},
      {R"([1,"a",null])", "[3]: 1,a,null"},
      // Tables: one key set (in the first row's order), primitive cells,
      // object fields folded into groups.
      {R"({"users":[{"id":1,"name":"Ada"},{"name":"Bob","id":2}]})", "users[2]{id,name}:\n  1,Ada\n  2,Bob"},
      {R"({"t":[{"a":1,"b":{"x":1,"y":{"z":2}}},{"a":2,"b":{"y":{"z":3},"x":4}}]})",
       "t[2]{a,b{x,y{z}}}:\n  1,1,2\n  2,4,3"},
      {R"([{"a":1},{"a":2}])", "[2]{a}:\n  1\n  2"},
      // Not tables: differing keys, primitives mixed with objects, arrays or
      // empty objects in a field, empty rows.
      {R"({"t":[{"a":1},{"b":2}]})", "t[2]:\n  - a: 1\n  - b: 2"},
      {R"({"t":[{"a":1,"b":2},{"a":3}]})", "t[2]:\n  - a: 1\n    b: 2\n  - a: 3"},
      {R"({"t":[{"a":1,"b":null},{"a":2,"b":{"x":1}}]})", "t[2]:\n  - a: 1\n    b: null\n  - a: 2\n    b:\n      x: 1"},
      {R"({"t":[{"a":[1]},{"a":[2]}]})", "t[2]:\n  - a[1]: 1\n  - a[1]: 2"},
      {R"({"t":[{"a":{}},{"a":{}}]})", "t[2]:\n  - a:\n  - a:"},
      {R"({"t":[{},{}]})", "t[2]:\n  -\n  -"},
      // Keyed tables: two or more members that share columns.
      {R"({"m":{"p":{"r":"eu","n":6},"s":{"n":2,"r":"us"}}})", "m[2:]{r,n}:\n  p: eu,6\n  s: us,2"},
      {R"({"m":{"p":{"r":1,"g":{"q":1}},"s":{"r":2,"g":{"q":2}}}})", "m[2:]{r,g{q}}:\n  p: 1,1\n  s: 2,2"},
      {R"({"p":{"r":1},"s":{"r":2}})", "[2:]{r}:\n  p: 1\n  s: 2"},
      {R"({"m":{"a b":{"r":1},"":{"r":2}}})", "m[2:]{r}:\n  \"a b\": 1\n  \"\": 2"},
      {R"({"m":{"only":{"r":1}}})", "m:\n  only:\n    r: 1"},
      {R"({"m":{"p":{"r":1},"s":{"w":1}}})", "m:\n  p:\n    r: 1\n  s:\n    w: 1"},
      // Lists: the first member of an object shares the hyphen's line, the
      // rest sit one level deeper; arrays in arrays are listed, never tables.
      {R"({"x":[1,[2,3],{"a":1,"b":2},[],{},"s"]})",
       "x[6]:\n  - 1\n  - [2]: 2,3\n  - a: 1\n    b: 2\n  - [0]:\n  -\n  - s"},
      {R"([[1,2],[[3]],[{"a":1},{"a":2}]])", "[3]:\n  - [2]: 1,2\n  - [1]:\n    - [1]: 3\n  - [2]:\n    - a: 1\n    - a: 2"},
      {R"([{"a":[1,2],"b":1},{"a":[{"x":1},{"x":2}]},{"a":{"y":1},"b":2},{"a":{"p":{"r":1},"q":{"r":2}}},{"a":[],"b":{}}])",
       "[5]:\n  - a[2]: 1,2\n    b: 1\n  - a[2]{x}:\n      1\n      2\n  - a:\n      y: 1\n    b: 2\n"
       "  - a[2:]{r}:\n      p: 1\n      q: 2\n  - a: []\n    b:"},
      {R"([{"p":{"r":1},"q":{"r":2}},5])", "[2]:\n  - p:\n      r: 1\n    q:\n      r: 2\n  - 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toon::encode(json::parse_strict(c.json)), c.toon) << c.json;
  }
}

TEST(Toon, RefusesBinaryValuesAsAProgrammingError) {
  const json::Value binary = json::Value::binary({1, 2});
  EXPECT_THROW(toon::encode(binary), std::logic_error);
  EXPECT_THROW(toon::encode(json::Value{{"k", binary}}), std::logic_error);
}

}  // namespace
}  // namespace zelk
