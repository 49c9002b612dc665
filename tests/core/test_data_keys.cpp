#include "core/convergence/data_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::convergence::data_keys {
namespace {

TEST(DataKeys, FormatOfThePath) {
  EXPECT_EQ(format_of("a/b.json"), Format::Json);
  EXPECT_EQ(format_of("ci.yml"), Format::Yaml);
  EXPECT_EQ(format_of("deploy/x.yaml"), Format::Yaml);
  EXPECT_EQ(format_of("Cargo.toml"), Format::Toml);
  EXPECT_EQ(format_of("m.py"), Format::None);
  EXPECT_EQ(format_of("x.JSON"), Format::None);
  EXPECT_EQ(format_of("json"), Format::None);
  EXPECT_EQ(format_of("json.d/readme"), Format::None);
}

std::vector<std::string> shown(const Reading& reading) {
  std::vector<std::string> out;
  if (reading.problem) out.push_back("problem");
  for (const Repeat& r : reading.repeats) out.push_back(r.mapping + ": " + r.key + " x" + std::to_string(r.times));
  return out;
}

// Each mapping's keys are counted apart, wherever it stands; a key bound
// again is named with the place of its mapping.
TEST(DataKeys, RepeatedKeysOfEachMapping) {
  struct Case {
    Format format;
    std::string text;
    std::vector<std::string> read;
  };
  const Case cases[] = {
      {Format::Json, "{\"a\": 1, \"b\": {\"a\": 2, \"c\": [{\"d\": 1, \"d\": 2, \"d\": 3}]}, \"a\": 3}",
       {"b.c[]: d x3", ": a x2"}},
      {Format::Json, "[{\"a\": 1}, {\"a\": 2}, {\"a\": {\"a\": 3}}]", {}},
      // Each item of a sequence is its own mapping, at one place.
      {Format::Json, "[{\"a\": 1, \"a\": 2}, {\"b\": 1}, {\"a\": 1, \"a\": 2, \"a\": 3}]", {"[]: a x2", "[]: a x3"}},
      {Format::Yaml, "- k: 1\n  k: 2\n- n:\n    - {m: 1, m: 2}\n    - {m: 1, m: 2}\n", {"[]: k x2", "[].n[]: m x2", "[].n[]: m x2"}},
      {Format::Json, "{\"a\\u0062\": 1, \"ab\": 2}", {": ab x2"}},
      {Format::Json, "{\"a\": 1, // note\n\"b\": 2}", {"problem"}},
      {Format::Json, "{\"a\": 1,}", {"problem"}},
      {Format::Yaml, "a: 1\nb:\n  c: 1\n  c: 2\n'a': 3\n", {"b: c x2", ": a x2"}},
      {Format::Yaml, "a: 1\n---\na: 2\n---\nb: [ {k: 1}, {k: 2, k: 3} ]\n", {"document 3: b[]: k x2"}},
      // Two mappings at one place (their key bound twice) list a key both
      // repeat once.
      {Format::Yaml, "c: {x: 1, x: 2}\nc: {x: 1, x: 2, x: 3}\n", {"c: x x3", ": c x2"}},
      {Format::Yaml, "x: &d\n  k: 1\ny:\n  <<: *d\n  k: 2\n", {}},
      // A key that is a sequence or an alias names nothing here; the
      // mapping goes on past it.
      {Format::Yaml, "? [a, b]\n: 1\n? [a, b]\n: 2\n*x : 3\n*x : 4\nc: {d: 1}\nc: 2\n", {": c x2"}},
      {Format::Yaml, "a: 1\nb: [1, 2\n", {"problem"}},
      {Format::Toml, "[a]\nk = 1\n[b]\nk = 2\n[[x]]\nk = 1\n[[x]]\nk = 2\n", {}},
      {Format::Toml, "[a]\nk = 1\n[a]\nm = 2\n", {"problem"}},
      {Format::Toml, "k = 1\nk = 2\n", {"problem"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(read(c.format, c.text)), c.read) << c.text;
}

// A merge of three texts that read is judged by its own reading: it must
// read, and bind no key twice in a mapping where no side did. Where an
// input does not read, or the path is of no data format, nothing is said.
TEST(DataKeys, MergeFaults) {
  struct Case {
    const char* name;
    const char* path;
    std::string base, left, right, merged;
    std::vector<std::string> faults;
  };
  const std::string base = "{\n  \"a\": 1\n}\n";
  const Case cases[] = {
      {"a key the merge bound twice", "f.json", base, "{\n  \"x\": 1,\n  \"a\": 1\n}\n", "{\n  \"a\": 1,\n  \"x\": 2\n}\n",
       "{\n  \"x\": 1,\n  \"a\": 1,\n  \"x\": 2\n}\n", {"Key 'x' bound 2 times in the top-level mapping"}},
      {"a key a side bound twice already", "f.json", base, "{\n  \"x\": 1,\n  \"x\": 1,\n  \"a\": 1\n}\n", base,
       "{\n  \"x\": 1,\n  \"x\": 1,\n  \"a\": 1\n}\n", {}},
      {"a merged text that does not read", "f.json", base, base, base, "{\n  \"a\": 1\n  \"b\": 2\n}\n",
       {"Merged output does not read as JSON: "}},
      {"a nested mapping", "f.yaml", "a:\n  b: 1\n", "a:\n  b: 1\n  c: 1\n", "a:\n  c: 2\n  b: 1\n", "a:\n  c: 2\n  b: 1\n  c: 1\n",
       {"Key 'c' bound 2 times in mapping 'a'"}},
      {"a table twice", "f.toml", "[a]\n", "[x]\n[a]\n", "[a]\n[x]\n", "[x]\n[a]\n[x]\n",
       {"Merged output does not read as TOML: "}},
      {"a base that does not read", "f.json", "{\n  // c\n  \"a\": 1\n}\n", base, base, "{\n  \"a\": 1,\n  \"a\": 2\n}\n", {}},
      {"a side that does not read", "f.yaml", "a: 1\n", "a: 1\nb: [\n", "a: 1\n", "a: 1\na: 2\n", {}},
      {"no data format", "f.txt", "a\n", "a\n", "a\n", "{\"a\": 1, \"a\": 2}", {}},
      // A side's repeat in one item of an array excuses none in another,
      // wherever a side's insertion moves the items.
      {"a key twice in another item", "f.json", "[{\"p\": 1, \"p\": 2}, {\"n\": 1}]",
       "[{\"p\": 1, \"p\": 2}, {\"p\": 3, \"n\": 1}]", "[{\"p\": 1, \"p\": 2}, {\"n\": 1, \"p\": 4}]",
       "[{\"p\": 1, \"p\": 2}, {\"p\": 3, \"n\": 1, \"p\": 4}]", {"Key 'p' bound 2 times in mapping '[]'"}},
      {"the item a side repeated moved by an insertion", "f.json", "[{\"p\": 1, \"p\": 2}, {\"n\": 1}]",
       "[{\"x\": 0}, {\"p\": 1, \"p\": 2}, {\"n\": 1}]", "[{\"p\": 1, \"p\": 2}, {\"n\": 2}]",
       "[{\"x\": 0}, {\"p\": 1, \"p\": 2}, {\"n\": 2}]", {}},
      // A repeat one side removed is no longer the other's to keep.
      {"a key twice in another item beside an item one side fixed", "f.json", "[{\"p\": 1, \"p\": 2}, {\"n\": 1}]",
       "[{\"p\": 2}, {\"p\": 3, \"n\": 1}]", "[{\"p\": 1, \"p\": 2}, {\"n\": 1, \"p\": 4}]",
       "[{\"p\": 2}, {\"p\": 3, \"n\": 1, \"p\": 4}]", {"Key 'p' bound 2 times in mapping '[]'"}},
      {"a YAML item's key twice beside an item one side deleted", "f.yaml", "- p: 1\n  p: 2\n- n: 1\n",
       "- n: 1\n  p: 3\n", "- p: 1\n  p: 2\n- n: 1\n  p: 4\n", "- n: 1\n  p: 3\n  p: 4\n",
       {"Key 'p' bound 2 times in mapping '[]'"}},
      {"an item one side fixed, the other's repeat kept", "f.json", "[{\"p\": 1, \"p\": 2}, {\"n\": 1, \"n\": 2}]",
       "[{\"p\": 2}, {\"n\": 1, \"n\": 2}]", "[{\"p\": 1, \"p\": 2}, {\"n\": 1, \"n\": 3}]",
       "[{\"p\": 2}, {\"n\": 1, \"n\": 3}]", {}},
      {"a repeat a side added in a new item beside an item the other fixed", "f.json", "[{\"p\": 1, \"p\": 2}]",
       "[{\"p\": 2}]", "[{\"p\": 1, \"p\": 2}, {\"p\": 5, \"p\": 6}]", "[{\"p\": 2}, {\"p\": 5, \"p\": 6}]", {}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> faults = merge_faults(c.path, c.base, c.left, c.right, c.merged);
    ASSERT_EQ(faults.size(), c.faults.size()) << c.name;
    for (std::size_t i = 0; i < faults.size(); ++i) {
      EXPECT_TRUE(faults[i].starts_with(c.faults[i])) << c.name << ": " << faults[i];
    }
  }
}

}  // namespace
}  // namespace zelk::convergence::data_keys
