/*
 * Decodes hex ids into 32-byte digests and holds them in one probed table. The hex overloads parse
 * first and pass on to the digest overloads, which find a digest through slot_of: its own slot, or
 * the free slot that ends its probe run. insert grows the table before placing, and grow rehashes
 * each held digest through slot_of into the doubled table.
 */
#include "core/base/digest_set.hpp"

#include <cstring>
#include <utility>

namespace zelk::hash {
namespace {

constexpr std::size_t kHexLength = 64;
constexpr std::size_t kFirstSlots = 64;
constexpr std::uint8_t kNotDigit = 0xff;

// The value of each lowercase hex digit; kNotDigit for every other byte.
constexpr std::array<std::uint8_t, 256> kDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotDigit);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return values;
}();

bool is_zero(const Digest& digest) {
  for (const std::uint8_t byte : digest) {
    if (byte != 0) return false;
  }
  return true;
}

}  // namespace

std::optional<Digest> parse_digest(std::string_view hex) {
  if (hex.size() != kHexLength) return std::nullopt;
  Digest digest;
  std::uint8_t invalid = 0;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const std::uint8_t high = kDigitValues[static_cast<unsigned char>(hex[2 * i])];
    const std::uint8_t low = kDigitValues[static_cast<unsigned char>(hex[2 * i + 1])];
    // kNotDigit has its high bits set, which no digit's value has.
    invalid |= static_cast<std::uint8_t>(high | low);
    // Example: the pair "a7" reads 10 and 7 and becomes the byte 0xa7.
    digest[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0f));
  }
  // Errors are gathered over all 32 pairs and checked once: a 'g' anywhere reads 0xff and sets the
  // high bits.
  if ((invalid & 0xf0) != 0) return std::nullopt;
  return digest;
}

std::size_t DigestSet::slot_of(const Digest& digest) const {
  std::uint64_t first = 0;
  std::memcpy(&first, digest.data(), sizeof first);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(first) & mask;
  while (!is_zero(slots_[slot]) && slots_[slot] != digest) slot = (slot + 1) & mask;
  return slot;
}

bool DigestSet::insert(const Digest& digest) {
  if (is_zero(digest)) {
    if (holds_zero_) return false;
    holds_zero_ = true;
    ++size_;
    return true;
  }
  // The first insert grows an empty table to 64 slots; with 32 held, the next insert doubles it to
  // 128 (2 × 33 > 64), even when that digest turns out to be a duplicate.
  if (2 * (size_ + 1) > slots_.size()) grow();
  Digest& slot = slots_[slot_of(digest)];
  if (!is_zero(slot)) return false;
  slot = digest;
  ++size_;
  return true;
}

bool DigestSet::contains(const Digest& digest) const {
  if (is_zero(digest)) return holds_zero_;
  return !slots_.empty() && !is_zero(slots_[slot_of(digest)]);
}

bool DigestSet::insert(std::string_view hex) {
  const std::optional<Digest> digest = parse_digest(hex);
  return digest && insert(*digest);
}

bool DigestSet::contains(std::string_view hex) const {
  const std::optional<Digest> digest = parse_digest(hex);
  return digest && contains(*digest);
}

void DigestSet::grow() {
  std::vector<Digest> old = std::exchange(slots_, std::vector<Digest>(slots_.empty() ? kFirstSlots : 2 * slots_.size()));
  for (const Digest& digest : old) {
    if (!is_zero(digest)) slots_[slot_of(digest)] = digest;
  }
}

}  // namespace zelk::hash
