// A set of SHA-256 digests (object ids) held as their 32 bytes in one flat
// table: membership tests over millions of tree entries cost a hex decode
// and a probe or two, never an allocation or a string hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelk::hash {

using Digest = std::array<std::uint8_t, 32>;

// The digest 64 lowercase hex digits spell; none for any other text (an
// uppercase digit included: no object is named so).
std::optional<Digest> parse_digest(std::string_view hex);

class DigestSet {
 public:
  // Adds the digest; false when it was there already.
  bool insert(const Digest& digest);
  bool contains(const Digest& digest) const;
  // The same for an id in hex; an id that is not 64 lowercase hex digits
  // is never held (and insert refuses it, returning false).
  bool insert(std::string_view hex);
  bool contains(std::string_view hex) const;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  // Open addressing with linear probing over a power-of-two table, kept at
  // most half full. The digests are uniform, so their first eight bytes
  // place them; the all-zero digest marks a free slot and is held apart.
  std::size_t slot_of(const Digest& digest) const;
  void grow();

  std::vector<Digest> slots_;
  std::size_t size_ = 0;
  bool holds_zero_ = false;
};

}  // namespace zelk::hash
