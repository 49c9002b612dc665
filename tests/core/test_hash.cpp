/*
 * Checks that hash::hash_bytes and the incremental hash::Sha256 both give the expected
 * 64-character hex SHA-256 digests, including for input fed in uneven pieces or through a moved
 * hasher.
 */
#include "core/base/hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zelk {
namespace {

struct DigestCase {
  std::string input;
  std::string digest;
};

// Published SHA-256 test vectors.
const DigestCase kSha256Vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(HashBytes, MatchesPublishedVectors) {
  for (const auto& c : kSha256Vectors) EXPECT_EQ(hash::hash_bytes(c.input), c.digest) << c.input;
}

TEST(HashBytes, HashesEmbeddedNulBytes) {
  // The length argument keeps the NUL byte, which a C-string constructor would stop at.
  const std::string with_nul("a\0b", 3);
  EXPECT_NE(hash::hash_bytes(with_nul), hash::hash_bytes("ab"));
  EXPECT_EQ(hash::hash_bytes(with_nul).size(), 64u);
}

TEST(Sha256, PiecewiseEqualsWhole) {
  std::string big;
  // Just over a million bytes, so the pieces below cross many block boundaries.
  for (int i = 0; big.size() < 1'000'003; ++i) big += std::to_string(i) + ",";
  const std::string whole = hash::hash_bytes(big);

  hash::Sha256 hasher;
  // Steps run 1, 4, 13, 40, 121 and so on; substr shortens the last piece to what remains.
  for (std::size_t at = 0, step = 1; at < big.size(); at += step, step = step * 3 + 1) {
    hasher.update(std::string_view(big).substr(at, step));
  }
  EXPECT_EQ(hasher.hex_digest(), whole);
}

TEST(Sha256, VectorsThroughTheIncrementalHasher) {
  for (const auto& c : kSha256Vectors) {
    hash::Sha256 hasher;
    hasher.update(c.input);
    EXPECT_EQ(hasher.hex_digest(), c.digest) << c.input;
  }
}

TEST(Sha256, MovedHasherKeepsItsState) {
  hash::Sha256 first;
  first.update("ab");
  // The move must carry the buffered "ab", so that adding "c" yields the "abc" digest.
  hash::Sha256 second = std::move(first);
  second.update("c");
  EXPECT_EQ(second.hex_digest(), kSha256Vectors[1].digest);
}

}  // namespace
}  // namespace zelk
