/*
 * Checks that hash::parse_digest accepts only text of 64 lowercase hex digits, and that such a
 * digest round-trips through hex::encode to the same text. It also checks that hash::DigestSet
 * agrees with a std::set model on insert, contains and size over 2,500 ids. insert returns true
 * only when it adds a new id. Uppercase or short text is neither added nor found.
 */
#include "core/base/digest_set.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/base/hash.hpp"
#include "core/base/hex.hpp"

namespace zelk {
namespace {

// Each rejected text differs from a valid id in one way: it is empty, 63 or 65 characters long,
// has an uppercase letter at index 10, or has a 64th character of 'g', space, NUL or '/'.
TEST(DigestSet, ParsesOnlySixtyFourLowercaseHexDigits) {
  const std::string id = hash::hash_bytes("contents");
  const std::optional<hash::Digest> digest = hash::parse_digest(id);
  ASSERT_TRUE(digest);
  EXPECT_EQ(hex::encode(*digest), id);

  std::string upper = id;
  upper[10] = 'A';
  for (const std::string& text : {std::string(), id.substr(1), id + "0", upper, std::string(63, '0') + "g",
                                  std::string(63, '0') + " ", std::string(63, '0') + '\0', "0" + id.substr(1, 62) + "/"}) {
    EXPECT_FALSE(hash::parse_digest(text)) << text;
  }
}

// Only even i are inserted, so 2,500 ids go in and the ids of odd i serve as probes that must stay
// absent.
TEST(DigestSet, HoldsWhatWasInsertedThroughEveryGrowth) {
  hash::DigestSet set;
  std::set<std::string> expected;
  for (int i = 0; i < 5'000; ++i) {
    const std::string id = hash::hash_bytes(std::to_string(i));
    if (i % 2 == 0) {
      EXPECT_TRUE(set.insert(std::string_view(id)));
      expected.insert(id);
    }
  }
  EXPECT_EQ(set.size(), expected.size());
  for (int i = 0; i < 5'000; ++i) {
    const std::string id = hash::hash_bytes(std::to_string(i));
    // contains must match the model both for held ids (even i) and for ids never inserted (odd i).
    EXPECT_EQ(set.contains(std::string_view(id)), expected.contains(id)) << i;
  }
  // A second insert of a held digest adds nothing.
  EXPECT_FALSE(set.insert(std::string_view(*expected.begin())));
  EXPECT_EQ(set.size(), expected.size());
}

// The all-zero text is treated as an ordinary id here: absent at first, added once, then refused
// as a duplicate.
TEST(DigestSet, HoldsTheZeroDigestApartAndNoTextThatIsNoId) {
  hash::DigestSet set;
  const std::string zero(64, '0');
  EXPECT_FALSE(set.contains(std::string_view(zero)));
  EXPECT_TRUE(set.insert(std::string_view(zero)));
  EXPECT_FALSE(set.insert(std::string_view(zero)));
  EXPECT_TRUE(set.contains(std::string_view(zero)));
  EXPECT_EQ(set.size(), 1u);

  const std::string id = hash::hash_bytes("x");
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // insert also returns false for text that is not an id (uppercase, or a 12-character prefix),
  // and size stays 1, so false alone does not tell a duplicate from a refusal.
  EXPECT_FALSE(set.insert(std::string_view(upper)));
  EXPECT_FALSE(set.insert(std::string_view(id.substr(0, 12))));
  EXPECT_EQ(set.size(), 1u);
  EXPECT_TRUE(set.insert(std::string_view(id)));
  // Once the lowercase id is held, its uppercase form is still not found, so lookup does not fold
  // case.
  EXPECT_FALSE(set.contains(std::string_view(upper)));
}

}  // namespace
}  // namespace zelk
