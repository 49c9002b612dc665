/*
 * Tests for TomlWriter, a chained builder that turns keys, tables and values into TOML text. The
 * tests check four things: keys and tables come out in the order they were added, strings and
 * non-bare keys are quoted with TOML escapes, floats always read back as floats, and the output
 * parses through toml++ to the same values and types.
 */
#include "core/base/toml_writer.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zelk {
namespace {

// Keys added before the first table() sit at the top level, and every key after a table() call
// belongs to that table until the next one.
TEST(TomlWriter, WritesTablesAndKeysInTheOrderGiven) {
  TomlWriter w;
  w.string("top", "level")
      .table("zeta")
      .integer("count", -42)
      .boolean("enabled", true)
      .table("alpha")
      .string_array("names", {"b", "a"})
      .string_array("empty", {})
      .floating("ratio", 0.5);
  // A blank line separates each table header from what was written before it, and an empty array
  // prints as [].
  EXPECT_EQ(w.str(),
            "top = \"level\"\n"
            "\n"
            "[zeta]\n"
            "count = -42\n"
            "enabled = true\n"
            "\n"
            "[alpha]\n"
            "names = [\"b\", \"a\"]\n"
            "empty = []\n"
            "ratio = 0.5\n");
  // A table written first gets no leading blank line, and a table with no keys still prints its
  // header.
  EXPECT_EQ(TomlWriter().table("only").str(), "[only]\n");
}

TEST(TomlWriter, QuotesStringsWithTomlEscapes) {
  const struct {
    std::string value;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001F\u007F")"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\""},  // UTF-8 kept as is
      {"bad\xFF" "byte", "\"bad\uFFFDbyte\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TomlWriter::quote(c.value), c.quoted) << c.quoted;
  }
}

// Only keys made of ASCII letters, digits, underscore and dash stay bare. Empty, spaced, dotted
// and non-ASCII keys are quoted, so a dot cannot be read as nesting.
TEST(TomlWriter, QuotesKeysThatAreNotBare) {
  const struct {
    std::string key;
    std::string text;
  } cases[] = {
      {"plain_key-1", "plain_key-1"},
      {"", R"("")"},
      {"has space", R"("has space")"},
      {"dotted.key", R"("dotted.key")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"quo\"te", R"("quo\"te")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TomlWriter::key_text(c.key), c.text) << c.key;
  }
  // The same quoting applies to table headers and to key lines.
  EXPECT_EQ(TomlWriter().table("my table").boolean("x.y", false).str(), "[\"my table\"]\n\"x.y\" = false\n");
}

// A value that would print like an integer gets ".0", exponents keep a sign and two digits, and
// infinities and NaN use TOML's inf, -inf and nan.
TEST(TomlWriter, WritesFloatsThatStayFloats) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e20, "1e+20"},
      {1.5e-7, "1.5e-07"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TomlWriter().floating("f", c.value).str(), "f = " + c.text + "\n") << c.text;
  }
}

// What the writer produces must read back through the TOML reader the
// project uses, with the same values and types.
TEST(TomlWriter, OutputParsesBackToTheSameValues) {
  // The string mixes a tab, quotes, a backslash, a newline, a control byte, DEL and UTF-8, so each
  // escape path must read back exactly.
  const std::string awkward = "tab\there \"q\" back\\slash\nnew\x01 \x7f \xC3\xA9";
  TomlWriter w;
  w.string("top", awkward)
      .table("section")
      .integer("min", std::numeric_limits<std::int64_t>::min())
      .integer("max", std::numeric_limits<std::int64_t>::max())
      .boolean("flag", false)
      .floating("whole", 3.0)
      .floating("tiny", 5e-324)
      .floating("inf", std::numeric_limits<double>::infinity())
      .string_array("list", {"a", awkward, ""})
      .table("odd key.with dot")
      .string("", "empty key")
      .string("k\xC3\xA9y", "v");
  const toml::table doc = toml::parse(w.str());

  EXPECT_EQ(doc["top"].value<std::string>(), awkward);
  EXPECT_EQ(doc["section"]["min"].value<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(doc["section"]["max"].value<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(doc["section"]["flag"].value<bool>(), false);
  // 3.0 must come back as a float, not the integer 3, which is why the writer appends ".0".
  ASSERT_TRUE(doc["section"]["whole"].is_floating_point());
  EXPECT_EQ(doc["section"]["whole"].value<double>(), 3.0);
  // 5e-324 is the smallest subnormal double, so it reads back equal only if enough digits were
  // written.
  EXPECT_EQ(doc["section"]["tiny"].value<double>(), 5e-324);
  EXPECT_EQ(doc["section"]["inf"].value<double>(), std::numeric_limits<double>::infinity());
  const toml::array* list = doc["section"]["list"].as_array();
  ASSERT_NE(list, nullptr);
  std::vector<std::string> items;
  // A non-string item becomes a marker text, so the failure shows which item had the wrong type.
  for (const auto& item : *list) items.push_back(item.value<std::string>().value_or("<not a string>"));
  EXPECT_EQ(items, (std::vector<std::string>{"a", awkward, ""}));
  // The dotted, spaced table name and the empty key read back as single keys.
  EXPECT_EQ(doc["odd key.with dot"][""].value<std::string>(), "empty key");
  EXPECT_EQ(doc["odd key.with dot"]["k\xC3\xA9y"].value<std::string>(), "v");
}

}  // namespace
}  // namespace zelk
