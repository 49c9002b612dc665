/*
 * Pins down the id helpers with table cases: which strings pass as one path component, which are
 * refused with a PathTraversal error carrying the refused text, which count as a full seal id or
 * only as a seal query, and how ids shorten for display.
 */
#include "core/base/ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace zelk {
namespace {

// Dots that are not the whole name, spaces, a lone dash and non-ASCII bytes all pass, so the check
// refuses particular forms rather than allowing a fixed character set.
TEST(IdsTest, PlainComponentsPass) {
  const std::vector<std::string> accepted = {
      "abc", "a1b2c3d4e5f6", "my-id", "a.b", "...", ".hidden", "x..y", "a b", "-", "\xc3\xbc" /* ü */,
      "\xff" /* not UTF-8, still one harmless component */};
  for (const std::string& id : accepted) {
    EXPECT_NO_THROW(ids::check_path_component(id)) << id;
  }
}

TEST(IdsTest, ComponentsThatEscapeOrHideAreRefusedWithTheId) {
  // The NUL case passes an explicit length of 3 because a plain literal would end at the NUL byte.
  const std::vector<std::string> refused = {
      "",       ".",         "..",        "a/b",       "/",          "../x",        "x/..",
      "a\\b",   "..\\x",     std::string("a\0b", 3), "a\tb",       "line\n",      "\x7f",
      "a\x1b[", "a\xc2\x85" /* NEL, a C1 control */};
  for (const std::string& id : refused) {
    try {
      ids::check_path_component(id);
      ADD_FAILURE() << "accepted " << id;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::PathTraversal) << id;
      // The error's text must be the refused id itself, the empty one included.
      EXPECT_EQ(e.text(), id);
    }
  }
}

TEST(IdsTest, SealIdsAndQueries) {
  struct Case {
    std::string text;
    bool full;
    bool query;
  };
  const std::string hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // A full id needs exactly 64 lowercase hex characters, while a query takes lowercase hex of any
  // length, even empty or 65, so one uppercase letter, non-hex letter, slash or space fails both.
  const std::vector<Case> cases = {
      {hex64, true, true},
      {hex64.substr(0, 63), false, true},
      {hex64 + "0", false, true},
      {"", false, true},
      {"a1b2", false, true},
      {"A1B2", false, false},
      {std::string(63, 'a') + "A", false, false},
      {std::string(63, 'a') + "g", false, false},
      {"../" + hex64.substr(0, 61), false, false},
      {"ab cd", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids::is_full_seal_id(c.text), c.full) << c.text;
    EXPECT_EQ(ids::is_seal_query(c.text), c.query) << c.text;
  }
}

// Only the first twelve characters are kept, as the 64-character case ending in other digits
// shows, and shorter ids, even the empty one, come back unchanged.
TEST(IdsTest, ShortFormIsTheFirstTwelveCharacters) {
  const struct {
    std::string id;
    std::string shown;
  } cases[] = {
      {std::string(52, 'f') + "0123456789ab", std::string(12, 'f')},
      {"0123456789abc", "0123456789ab"},
      {"0123456789ab", "0123456789ab"},
      {"abc", "abc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ids::short_id(c.id), c.shown) << c.id;
}

}  // namespace
}  // namespace zelk
