/*
 * Tests the crypto layer against known vectors and edge cases: BLAKE3 over whole and piecewise
 * input, the parent-then-content chain hash, Ed25519 key derivation, signing, key parsing and
 * verification, random filling, and AES-256-GCM sealing. Helpers turn hex into bytes, upper-case
 * text, and build a signing key from a 32-byte seed. Bad signatures and keys are refused by
 * returning false or nullopt, not by throwing. AES keys and nonces of the wrong size throw
 * Other-kind errors with fixed messages, and a failed decryption leaves the output buffer zeroed.
 */
#include "core/base/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/hex.hpp"

namespace zelk {
namespace {

// value() throws when the decode yields nothing, so a mistyped hex constant fails loudly instead
// of becoming empty bytes.
std::vector<std::uint8_t> bytes_of(std::string_view hex_text) { return hex::decode(hex_text).value(); }

// Each char is passed as unsigned char because toupper on a negative char is undefined. The result
// checks that hex input is accepted in either case.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The fixed-extent span reads 32 bytes from seed.data(), so the seed hex must decode to at least
// 32 bytes.
crypto::SigningKey key_from_hex(std::string_view seed_hex) {
  const auto seed = bytes_of(seed_hex);
  return crypto::SigningKey(std::span<const std::uint8_t, 32>(seed.data(), 32));
}

TEST(Blake3, MatchesPublishedVectors) {
  const struct {
    std::string input;
    std::string digest;
  } cases[] = {
      {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
  };
  // The input is streamed on failure so the failing vector is named.
  for (const auto& c : cases) EXPECT_EQ(crypto::blake3_hex(c.input), c.digest) << c.input;
}

TEST(Blake3, PiecesGiveTheDigestOfTheWhole) {
  std::string text;
  // The text totals 53,890 bytes (35,000 for "piece " and the newline, 18,890 for the digits).
  for (int i = 0; i < 5000; ++i) text += "piece " + std::to_string(i) + "\n";
  // Sizes 1 and 63 cut inside 64-byte blocks, and 1024 matches a BLAKE3 chunk. 65536 exceeds the
  // text, so the whole text arrives in one update.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{1024}, std::size_t{65536}}) {
    crypto::Blake3 hasher;
    // substr clamps at the end of the text, so the last piece may be shorter than the piece size.
    for (std::size_t at = 0; at < text.size(); at += piece) hasher.update(std::string_view(text).substr(at, piece));
    EXPECT_EQ(hasher.hex_digest(), crypto::blake3_hex(text)) << piece;
  }
}

TEST(ChainHash, JoinsParentAndContentWithoutSeparator) {
  const std::string parent(64, 'a');
  const std::string content(64, 'b');
  // With no parent, the chain hash is just the plain digest of the content.
  EXPECT_EQ(crypto::compute_chain_hash(std::nullopt, content), crypto::blake3_hex(content));
  EXPECT_EQ(crypto::compute_chain_hash(parent, content), crypto::blake3_hex(parent + content));
  // Swapping the two arguments changes the hash, so the join keeps the parent-then-content order.
  EXPECT_NE(crypto::compute_chain_hash(parent, content), crypto::compute_chain_hash(content, parent));
}

// Pure Ed25519 test vectors 1 and 2 of the Ed25519 definition (RFC 8032).
struct Ed25519Vector {
  std::string seed;
  std::string public_key;
  // The message is written as hex so that an empty or one-byte message can be stated exactly; it
  // is decoded to bytes before signing.
  std::string message_hex;
  std::string signature;
};

const Ed25519Vector kEd25519Vectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(Ed25519, MatchesPublishedVectors) {
  for (const auto& v : kEd25519Vectors) {
    const auto key = key_from_hex(v.seed);
    const auto message_bytes = bytes_of(v.message_hex);
    const std::string message(message_bytes.begin(), message_bytes.end());
    // The public key is derived from the seed alone, and the signature must come out as lowercase
    // hex equal to the vector.
    EXPECT_EQ(key.verifying_key().to_hex(), v.public_key);
    EXPECT_EQ(crypto::sign(message, key), v.signature);
    const auto parsed = crypto::verifying_key_from_hex(v.public_key);
    ASSERT_TRUE(parsed.has_value()) << v.public_key;
    EXPECT_EQ(*parsed, key.verifying_key());
    EXPECT_TRUE(crypto::verify_signature(message, v.signature, *parsed));
    // Verification also accepts the same signature in upper-case hex.
    EXPECT_TRUE(crypto::verify_signature(message, upper(v.signature), *parsed));
  }
}

TEST(Ed25519, SigningIsDeterministic) {
  const auto key = key_from_hex(kEd25519Vectors[0].seed);
  const std::string content_hash(64, 'c');
  EXPECT_EQ(crypto::sign(content_hash, key), crypto::sign(content_hash, key));
  // 128 hex characters, two for each of the signature's 64 bytes.
  EXPECT_EQ(crypto::sign(content_hash, key).size(), 128u);
}

TEST(Ed25519, RefusesSignaturesThatDoNotVerify) {
  const auto& v = kEd25519Vectors[0];
  const auto key = *crypto::verifying_key_from_hex(v.public_key);
  const auto other_key = *crypto::verifying_key_from_hex(kEd25519Vectors[1].public_key);
  std::string not_hex = v.signature;
  // The length stays right, but one character is no longer hex.
  not_hex[7] = 'g';
  std::string flipped = v.signature;
  // Toggles the first digit between '0' and '1', so the text stays valid hex but holds different
  // bytes.
  flipped[0] = flipped[0] == '0' ? '1' : '0';
  // The vector's S with the group order added: the same point equation
  // holds, so only the canonical-scalar check tells the two apart.
  const std::string s_plus_order =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
      "4c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a101b";
  // Keeps the vector's first 64 characters and replaces the second half (S) with the group order.
  const std::string s_is_order =
      v.signature.substr(0, 64) + "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

  const struct {
    const char* what;
    std::string message;
    std::string signature;
    // Each case holds its key by reference; key and other_key live in the same scope and outlast
    // the array.
    const crypto::VerifyingKey& key;
  } cases[] = {
      {"127 characters", "", v.signature.substr(0, 127), key},
      {"126 characters", "", v.signature.substr(0, 126), key},
      {"130 characters", "", v.signature + "00", key},
      {"empty", "", "", key},
      {"non-hex character", "", not_hex, key},
      {"another message", "x", v.signature, key},
      {"another key", "", v.signature, other_key},
      {"changed signature", "", flipped, key},
      {"S plus the group order", "", s_plus_order, key},
      {"S equal to the group order", "", s_is_order, key},
  };
  for (const auto& c : cases) {
    // Every case must return false; none is expected to throw.
    EXPECT_FALSE(crypto::verify_signature(c.message, c.signature, c.key)) << c.what;
  }
}

TEST(Ed25519, VerifyingKeyFromHexRefusesBadTexts) {
  const std::string good = kEd25519Vectors[0].public_key;
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"62 characters", good.substr(0, 62)},
      {"66 characters", good + "00"},
      {"odd length", good.substr(0, 63)},
      {"empty", ""},
      {"non-hex character", "z" + good.substr(1)},
      {"surrounding whitespace", " " + good.substr(1)},
      {"not on the curve (y = 2)", "02" + std::string(62, '0')},
      {"y not below the field prime", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"x = 0 with the sign bit set", "01" + std::string(60, '0') + "80"},
      {"small order 1 (neutral)", "01" + std::string(62, '0')},
      {"small order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"small order 4", std::string(64, '0')},
      {"small order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
      {"small order 8, other sign", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"},
  };
  // Each text must give nullopt, covering length, hex, encoding and small-order points as the
  // labels name them.
  for (const auto& c : cases) EXPECT_FALSE(crypto::verifying_key_from_hex(c.text).has_value()) << c.what;
}

TEST(Ed25519, VerifyingKeyFromHexAcceptsEitherCase) {
  const std::string good = kEd25519Vectors[1].public_key;
  const auto parsed = crypto::verifying_key_from_hex(upper(good));
  ASSERT_TRUE(parsed.has_value());
  // to_hex writes lowercase, so upper-case input comes back as the original text.
  EXPECT_EQ(parsed->to_hex(), good);
}

TEST(Ed25519, GeneratedKeysSignVerifyAndRoundTripThroughHex) {
  const auto first = crypto::generate_keypair();
  const auto second = crypto::generate_keypair();
  // Two fresh keypairs having different seeds shows that each generation draws new randomness.
  EXPECT_NE(first.seed(), second.seed());

  const auto loaded = crypto::verifying_key_from_hex(first.verifying_key().to_hex());
  ASSERT_TRUE(loaded.has_value());
  const std::string message(64, 'f');
  const std::string signature = crypto::sign(message, first);
  EXPECT_TRUE(crypto::verify_signature(message, signature, *loaded));
  // A signature made by first must not verify under second's key.
  EXPECT_FALSE(crypto::verify_signature(message, signature, second.verifying_key()));

  // Rebuilding from the seed alone gives the same verifying key, so the seed is enough to restore
  // a key.
  const crypto::SigningKey rebuilt(first.seed());
  EXPECT_EQ(rebuilt.verifying_key(), first.verifying_key());
}

TEST(Ed25519, EveryGeneratedVerifyingKeyIsAccepted) {
  // Random keys cover both signs of x, which the point decoding treats apart.
  for (int i = 0; i < 64; ++i) {
    const auto key = crypto::generate_keypair();
    EXPECT_TRUE(crypto::verifying_key_from_hex(key.verifying_key().to_hex()).has_value())
        << key.verifying_key().to_hex();
  }
}

TEST(Random, FillsEveryRequestedByte) {
  std::array<std::uint8_t, 64> a{};
  std::array<std::uint8_t, 64> b{};
  crypto::fill_random(a);
  crypto::fill_random(b);
  // Two independent 64-byte fills being equal is vanishingly unlikely, so inequality shows the
  // bytes were written.
  EXPECT_NE(a, b);
  // The last bytes are written too, not only a prefix.
  EXPECT_FALSE(std::all_of(a.end() - 16, a.end(), [](std::uint8_t x) { return x == 0; }));
  crypto::fill_random(std::span<std::uint8_t>());  // nothing requested, nothing fails
}

// 32 bytes suit AES-256 and 12 bytes suit the GCM nonce; these are the sizes the size test below
// enforces.
const std::vector<std::uint8_t> kZeroKey(32, 0);
const std::vector<std::uint8_t> kZeroNonce(12, 0);

TEST(AesGcm, MatchesPublishedVectors) {
  // GCM test cases 13 and 14: zero key and nonce, empty and one zero block.
  EXPECT_EQ(hex::encode(crypto::aes256gcm_encrypt(kZeroKey, kZeroNonce, {})), "530f8afbc74536b9a963b4f1c4cb738b");
  const std::vector<std::uint8_t> zero_block(16, 0);
  // One zero block gives 32 bytes: 16 of ciphertext followed by the 16-byte tag.
  EXPECT_EQ(hex::encode(crypto::aes256gcm_encrypt(kZeroKey, kZeroNonce, zero_block)),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(AesGcm, RoundTripsAndAppendsTheTag) {
  std::vector<std::uint8_t> key(32);
  std::vector<std::uint8_t> nonce(12);
  crypto::fill_random(key);
  crypto::fill_random(nonce);
  // The sizes cover empty input, a partial block, whole blocks, and many blocks with a partial
  // tail.
  for (std::size_t size : {0u, 1u, 32u, 1000u}) {
    std::vector<std::uint8_t> plaintext(size);
    // The cast wraps i * 7 modulo 256, giving varied content rather than a constant.
    for (std::size_t i = 0; i < size; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 7);
    const auto sealed = crypto::aes256gcm_encrypt(key, nonce, plaintext);
    // The sealed output is the ciphertext, the same length as the plaintext, with kGcmTagSize tag
    // bytes appended.
    EXPECT_EQ(sealed.size(), size + crypto::kGcmTagSize);
    EXPECT_EQ(crypto::aes256gcm_decrypt(key, nonce, sealed), plaintext) << size;
  }
}

TEST(AesGcm, DetectsTampering) {
  std::vector<std::uint8_t> key(32, 7);
  const std::vector<std::uint8_t> nonce(12, 9);
  const std::vector<std::uint8_t> plaintext(32, 0x5a);
  const auto sealed = crypto::aes256gcm_encrypt(key, nonce, plaintext);

  auto flipped_ciphertext = sealed;
  flipped_ciphertext[3] ^= 0x01;
  auto flipped_tag = sealed;
  // The last byte belongs to the tag, so only the tag check can notice this change.
  flipped_tag.back() ^= 0x80;
  auto other_key = key;
  other_key[0] ^= 0x01;
  auto other_nonce = nonce;
  other_nonce[11] ^= 0x01;
  // Dropping one byte cuts into the tag; 15 bytes cannot even hold a 16-byte tag.
  const std::vector<std::uint8_t> truncated(sealed.begin(), sealed.end() - 1);
  const std::vector<std::uint8_t> shorter_than_tag(sealed.begin(), sealed.begin() + 15);

  const struct {
    const char* what;
    const std::vector<std::uint8_t>& key;
    const std::vector<std::uint8_t>& nonce;
    const std::vector<std::uint8_t>& sealed;
  } cases[] = {
      {"changed ciphertext", key, nonce, flipped_ciphertext},
      {"changed tag", key, nonce, flipped_tag},
      {"another key", other_key, nonce, sealed},
      {"another nonce", key, other_nonce, sealed},
      {"one byte cut", key, nonce, truncated},
      {"shorter than a tag", key, nonce, shorter_than_tag},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(crypto::aes256gcm_decrypt(c.key, c.nonce, c.sealed).has_value()) << c.what;
    // What GCM decrypted before the tag failed is wiped, not left behind.
    std::vector<std::uint8_t> out(c.sealed.size() < 16 ? 0 : c.sealed.size() - 16, 0xee);
    EXPECT_FALSE(crypto::aes256gcm_decrypt_into(c.key, c.nonce, c.sealed, out)) << c.what;
    EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0)) << c.what;
  }
}

TEST(AesGcm, RefusesKeysAndNoncesOfTheWrongSize) {
  const std::vector<std::uint8_t> short_key(31, 0);
  const std::vector<std::uint8_t> long_nonce(13, 0);
  const std::vector<std::uint8_t> data(32, 0);
  const struct {
    const std::vector<std::uint8_t>& key;
    const std::vector<std::uint8_t>& nonce;
    std::string message;
  } cases[] = {
      {short_key, kZeroNonce, "AES init: invalid key length"},
      {kZeroKey, long_nonce, "AES init: invalid nonce length"},
  };
  for (const auto& c : cases) {
    for (bool encrypt : {true, false}) {
      try {
        // Both directions must reject the size before doing any work, and both throw the same
        // message.
        if (encrypt) crypto::aes256gcm_encrypt(c.key, c.nonce, data);
        else crypto::aes256gcm_decrypt(c.key, c.nonce, data);
        ADD_FAILURE() << "no error for " << c.message;
      } catch (const ZelkError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Other);
        // display() must equal the message exactly, not just contain it.
        EXPECT_EQ(e.display(), c.message);
      }
    }
  }
}

}  // namespace
}  // namespace zelk
