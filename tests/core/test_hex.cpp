#include "core/base/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {
namespace {

TEST(Hex, EncodesLowercaseAndDecodesBack) {
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0f, 0xf0, 0xab, 0xcd, 0xef, 0x10, 0x99}, "0ff0abcdef1099"},
      {{0xff, 0xff}, "ffff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex::encode(c.bytes), c.text);
    EXPECT_EQ(hex::decode(c.text), c.bytes) << c.text;
  }
  EXPECT_EQ(hex::encode(std::string_view("\x00\x7f\x80z", 4)), "007f807a");
}

TEST(Hex, DecodesEitherCase) {
  const std::vector<std::uint8_t> expected = {0xab, 0xcd, 0xef};
  for (const char* text : {"ABCDEF", "AbCdEf", "abcdef"}) {
    EXPECT_EQ(hex::decode(text), expected) << text;
  }
}

TEST(Hex, RefusesOddLengthAndNonHexCharacters) {
  for (const char* text : {"0", "abc", "0g", "g0", " 00", "00\n", "0x00", "-1", "+1"}) {
    EXPECT_FALSE(hex::decode(text).has_value()) << text;
  }
}

TEST(Hex, RecognisesLowercaseHexOnly) {
  const struct {
    const char* text;
    bool lower;
  } cases[] = {{"", true}, {"0123456789abcdef", true}, {"abC", false}, {"12g", false}, {"a b", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(hex::is_lower_hex(c.text), c.lower) << c.text;
  }
  // Every byte value at every place of a text longer than the eight bytes
  // checked at once, next to its neighbours in the byte order ('/' and
  // ':', '`' and 'g', 0x7f, 0x80 and 0xff among them).
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool lower = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    for (std::size_t place = 0; place < 17; ++place) {
      std::string text(17, 'f');
      text[place] = c;
      EXPECT_EQ(hex::is_lower_hex(text), lower) << byte << " at " << place;
    }
  }
}

}  // namespace
}  // namespace zelk
