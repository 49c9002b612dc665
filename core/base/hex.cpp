#include "core/base/hex.hpp"

#include <cstring>

namespace zelk::hex {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value of one hex digit in either case, or -1.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = digit_value(text[2 * i]);
    const int low = digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

// Eight characters at a time: ids are checked wherever they are read (every
// record of the stat cache, every entry of a tree in collection). For bytes
// below 0x80, ((b | 0x80) - k) has its high bit set exactly when b >= k,
// and ((k | 0x80) - b) exactly when b <= k, with no borrow between bytes.
bool is_lower_hex(std::string_view text) {
  constexpr std::uint64_t kEach = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const auto at_least = [](std::uint64_t w, std::uint64_t k) { return ((w | kHigh) - k * kEach) & kHigh; };
  const auto at_most = [](std::uint64_t w, std::uint64_t k) { return ((k * kEach | kHigh) - w) & kHigh; };
  std::size_t i = 0;
  for (std::uint64_t w = 0; i + sizeof w <= text.size(); i += sizeof w) {
    std::memcpy(&w, text.data() + i, sizeof w);
    if ((w & kHigh) != 0) return false;
    const std::uint64_t digit = at_least(w, '0') & at_most(w, '9');
    const std::uint64_t letter = at_least(w, 'a') & at_most(w, 'f');
    if ((digit | letter) != kHigh) return false;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace zelk::hex
