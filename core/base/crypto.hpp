// Digests, Ed25519 keys and signatures, AES-256-GCM and secure random bytes:
// the primitives the integrity of the store rests on. OpenSSL stays inside
// crypto.cpp; keys are held here as plain bytes.
//
// None of the digest or signature operations fails: bad signature or key
// texts answer false or nullopt. Only the cipher and the random source can
// fail, and they throw ZelkError (there is no safe way to continue without
// randomness or with a cipher that cannot be set up).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::crypto {

// BLAKE3 (default hash mode, 32-byte output) as 64 lowercase hex characters.
std::string blake3_hex(std::string_view bytes);

// blake3_hex of bytes given in pieces, for texts that are never held whole.
class Blake3 {
 public:
  Blake3();
  ~Blake3();
  Blake3(const Blake3&) = delete;
  Blake3& operator=(const Blake3&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far.
  std::string hex_digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// BLAKE3 hex of the parent seal hash text (empty when none) immediately
// followed by the content hash text.
std::string compute_chain_hash(const std::optional<std::string>& parent_seal_hash,
                               std::string_view content_hash);

// Fills `out` from the operating system's secure random source; throws
// ZelkError::Other when the source cannot be read.
void fill_random(std::span<std::uint8_t> out);

// An Ed25519 public key: the 32-byte compressed point. Only keys that decode
// to a point on the curve are ever constructed.
class VerifyingKey {
 public:
  static constexpr std::size_t kSize = 32;

  const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }
  // 64 lowercase hex characters: the text the key store writes.
  std::string to_hex() const;

  bool operator==(const VerifyingKey&) const = default;

 private:
  friend class SigningKey;
  friend std::optional<VerifyingKey> verifying_key_from_hex(std::string_view text);
  explicit VerifyingKey(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}

  std::array<std::uint8_t, kSize> bytes_;
};

// An Ed25519 secret key held as its 32-byte seed, with the verifying key
// derived from it. The seed is wiped when the key is destroyed.
class SigningKey {
 public:
  static constexpr std::size_t kSeedSize = 32;

  explicit SigningKey(std::span<const std::uint8_t, kSeedSize> seed);
  SigningKey(const SigningKey&) = default;
  SigningKey& operator=(const SigningKey&) = default;
  ~SigningKey();

  const std::array<std::uint8_t, kSeedSize>& seed() const { return seed_; }
  const VerifyingKey& verifying_key() const { return verifying_key_; }

 private:
  std::array<std::uint8_t, kSeedSize> seed_;
  VerifyingKey verifying_key_;
};

// A fresh key pair: 32 seed bytes from the secure random source.
SigningKey generate_keypair();

// Deterministic Ed25519 signature of `message`, as 128 lowercase hex characters.
std::string sign(std::string_view message, const SigningKey& key);

// True when `signature_hex` (128 hex characters, either case) is a valid
// Ed25519 signature of `message` under `key`. A signature whose scalar half
// is not below the group order is refused.
bool verify_signature(std::string_view message, std::string_view signature_hex,
                      const VerifyingKey& key);

// The verifying key of 64 hex characters (either case); nullopt when the
// text is not hex of 32 bytes or the bytes do not encode a usable curve
// point (off the curve, or of small order).
std::optional<VerifyingKey> verifying_key_from_hex(std::string_view text);

// AES-256-GCM with a 12-byte nonce and no associated data. Inputs above
// INT_MAX bytes (the cipher's length type) throw ZelkError::Other.
inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// Returns the ciphertext followed by the 16-byte tag. Throws ZelkError::Other
// "AES init: {}" when the cipher cannot be set up (a key that is not 32 bytes,
// a nonce that is not 12) and "AES encrypt: {}" when encryption fails.
std::vector<std::uint8_t> aes256gcm_encrypt(std::span<const std::uint8_t> key,
                                            std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> plaintext);

// Decrypts `sealed` (the ciphertext followed by its tag) into `out`, which
// must hold exactly the ciphertext's size. True when authentic; otherwise
// false, with every byte of `out` wiped to zero: GCM decrypts before it
// checks the tag, and an unauthenticated plaintext (of a key file, say) must
// not linger in memory. Throws like aes256gcm_decrypt.
bool aes256gcm_decrypt_into(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                            std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out);

// Takes the ciphertext followed by its tag; returns the plaintext, or nullopt
// when authentication fails (wrong key, changed data, input shorter than the
// tag). Throws ZelkError::Other "AES init: {}" like encryption.
std::optional<std::vector<std::uint8_t>> aes256gcm_decrypt(std::span<const std::uint8_t> key,
                                                           std::span<const std::uint8_t> nonce,
                                                           std::span<const std::uint8_t> sealed);

}  // namespace zelk::crypto
