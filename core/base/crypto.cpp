/*
 * Wraps the primitives the core uses (BLAKE3 hashing, Ed25519 keys and signatures, random bytes
 * and AES-256-GCM), with every OpenSSL call going through the libcrypto table that ssl() returns.
 * Signatures are Ed25519 over the raw message and are hex-encoded. Before OpenSSL sees a
 * signature, verification rejects one of the wrong length or with a non-canonical scalar. Before a
 * key parsed from hex becomes a VerifyingKey, Curve checks that it decodes to a point whose order
 * is not small. GCM output is ciphertext followed by its tag, and decryption wipes its output
 * whenever authentication fails. OpenSSL's error queue is read and emptied by openssl_error, and
 * emptied after verification and decryption.
 */
#include "core/base/crypto.hpp"

#include <blake3.h>

#include <climits>
#include <new>
#include <stdexcept>

#include "core/base/error.hpp"
#include "core/base/hex.hpp"
#include "core/base/libcrypto.hpp"

namespace zelk::crypto {
namespace {

// An Ed25519 signature is R in bytes 0 to 31 followed by the scalar S in bytes 32 to 63, which is
// the split has_canonical_scalar relies on.
constexpr std::size_t kSignatureSize = 64;

// Every OpenSSL function below is reached through this table rather than called directly.
const openssl::Libcrypto& ssl() { return openssl::lib(); }

// The group order L = 2^252 + 27742317777372353535851937790883648493,
// little-endian, as signatures store their scalar half.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// OpenSSL reports failures through a thread-local queue; take the oldest
// entry as the message and leave the queue empty for the next call.
std::string openssl_error() {
  const unsigned long code = ssl().ERR_get_error();
  ssl().ERR_clear_error();
  if (code == 0) return "unknown error";
  const char* reason = ssl().ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error code " + std::to_string(code);
}

// Field arithmetic modulo p = 2^255 - 19, enough to decode an Edwards point
// and to multiply it by the cofactor. OpenSSL accepts any 32 bytes as a raw
// public key, so this is where a key that is not a usable point is caught.
class Curve {
 public:
  // ctx_ and p_ are declared first, so they exist before the body runs; add, sub, mul, pow and inv
  // all reduce modulo p_, so p_ must be finished before d_ and sqrt_m1_ are computed.
  Curve() : ctx_(openssl::checked<openssl::BnCtx>(ssl().BN_CTX_new())), p_(fresh()) {
    check(ssl().BN_set_bit(p_.get(), 255));
    check(ssl().BN_sub_word(p_.get(), 19));
    // d = -121665 / 121666
    d_ = sub(word(0).get(), mul(word(121665).get(), inv(word(121666).get()).get()).get());
    // sqrt(-1) = 2^((p-1)/4)
    auto exponent = sub(p_.get(), word(1).get());
    check(ssl().BN_rshift(exponent.get(), exponent.get(), 2));
    sqrt_m1_ = pow(word(2).get(), exponent.get());
  }

  // True when `encoded` decodes to a curve point whose order is not small.
  bool is_usable_point(const std::array<std::uint8_t, VerifyingKey::kSize>& encoded) {
    // A failed decoding means the bytes name no curve point at all, which is rejected before the
    // order test.
    auto x = decode_x(encoded);
    if (!x) return false;
    return !has_small_order(std::move(*x), y_of(encoded));
  }

 private:
  static openssl::Bignum fresh() { return openssl::checked<openssl::Bignum>(ssl().BN_new()); }
  // Any result other than 1 from these BIGNUM setters and modular operations is treated as an
  // allocation failure.
  static void check(int ok) {
    if (ok != 1) throw std::bad_alloc();
  }

  openssl::Bignum word(BN_ULONG value) {
    auto r = fresh();
    check(ssl().BN_set_word(r.get(), value));
    return r;
  }
  openssl::Bignum add(const BIGNUM* a, const BIGNUM* b) {
    auto r = fresh();
    check(ssl().BN_mod_add(r.get(), a, b, p_.get(), ctx_.get()));
    return r;
  }
  openssl::Bignum sub(const BIGNUM* a, const BIGNUM* b) {
    auto r = fresh();
    check(ssl().BN_mod_sub(r.get(), a, b, p_.get(), ctx_.get()));
    return r;
  }
  openssl::Bignum mul(const BIGNUM* a, const BIGNUM* b) {
    auto r = fresh();
    check(ssl().BN_mod_mul(r.get(), a, b, p_.get(), ctx_.get()));
    return r;
  }
  openssl::Bignum pow(const BIGNUM* a, const BIGNUM* e) {
    auto r = fresh();
    check(ssl().BN_mod_exp(r.get(), a, e, p_.get(), ctx_.get()));
    return r;
  }
  // Callers never pass zero: the denominators of the Edwards formulas used
  // here are nonzero for every curve point (the curve is complete).
  openssl::Bignum inv(const BIGNUM* a) {
    auto r = fresh();
    if (ssl().BN_mod_inverse(r.get(), a, p_.get(), ctx_.get()) == nullptr) throw std::bad_alloc();
    return r;
  }

  // y: the encoding with its top bit (the sign of x) cleared.
  openssl::Bignum y_of(std::array<std::uint8_t, VerifyingKey::kSize> encoded) {
    // encoded is taken by value, so clearing bit 255 here leaves the caller's copy, and the sign
    // bit that decode_x reads from it, untouched.
    encoded[31] &= 0x7f;
    auto y = fresh();
    if (ssl().BN_lebin2bn(encoded.data(), static_cast<int>(encoded.size()), y.get()) == nullptr) {
      throw std::bad_alloc();
    }
    return y;
  }

  // The standard point decoding: y must be below p and x^2 = (y^2 - 1) /
  // (d y^2 + 1) must have a root whose parity matches the sign bit.
  std::optional<openssl::Bignum> decode_x(const std::array<std::uint8_t, VerifyingKey::kSize>& encoded) {
    const bool sign = (encoded[31] & 0x80) != 0;
    auto y = y_of(encoded);
    // A y of p or more is a non-canonical encoding of a smaller value, so it is refused rather
    // than reduced.
    if (ssl().BN_cmp(y.get(), p_.get()) >= 0) return std::nullopt;
    auto one = word(1);
    auto y2 = mul(y.get(), y.get());
    auto u = sub(y2.get(), one.get());
    auto v = add(mul(d_.get(), y2.get()).get(), one.get());
    // x = u v^3 (u v^7)^((p-5)/8), a square root candidate of u/v.
    auto v3 = mul(mul(v.get(), v.get()).get(), v.get());
    auto v7 = mul(mul(v3.get(), v3.get()).get(), v.get());
    auto exponent = sub(p_.get(), word(5).get());
    check(ssl().BN_rshift(exponent.get(), exponent.get(), 3));
    auto x = mul(mul(u.get(), v3.get()).get(), pow(mul(u.get(), v7.get()).get(), exponent.get()).get());
    auto vx2 = mul(v.get(), mul(x.get(), x.get()).get());
    // If v x^2 equals u, x is already a root. If it equals -u (their sum is zero), then x times
    // sqrt(-1) is the root. Any other value means u/v is not a square, so no point has this y.
    if (ssl().BN_cmp(vx2.get(), u.get()) != 0) {
      if (!ssl().BN_is_zero(add(vx2.get(), u.get()).get())) return std::nullopt;
      x = mul(x.get(), sqrt_m1_.get());
    }
    // When x is zero, p - x is also zero and cannot carry an odd sign, so a set sign bit makes
    // this encoding invalid.
    if (ssl().BN_is_zero(x.get()) && sign) return std::nullopt;
    // Of the two roots x and p - x, exactly one is odd. This line keeps the one whose parity
    // equals the sign bit.
    if ((ssl().BN_is_odd(x.get()) != 0) != sign) x = sub(p_.get(), x.get());
    return x;
  }

  // A point of small order is sent to the neutral element (0, 1) by three
  // doublings (the cofactor is 8).
  bool has_small_order(openssl::Bignum x, openssl::Bignum y) {
    // Each pass is one point doubling on this curve: x' = 2xy / (1 + d x^2 y^2) and y' = (y^2 +
    // x^2) / (1 - d x^2 y^2). Three passes multiply the point by 8.
    auto one = word(1);
    for (int i = 0; i < 3; ++i) {
      auto xx = mul(x.get(), x.get());
      auto yy = mul(y.get(), y.get());
      auto dxxyy = mul(d_.get(), mul(xx.get(), yy.get()).get());
      auto xy = mul(x.get(), y.get());
      // next_x is held apart because the new y is computed from the old x and y, via xx, yy and
      // dxxyy.
      auto next_x = mul(add(xy.get(), xy.get()).get(), inv(add(one.get(), dxxyy.get()).get()).get());
      y = mul(add(yy.get(), xx.get()).get(), inv(sub(one.get(), dxxyy.get()).get()).get());
      x = std::move(next_x);
    }
    return ssl().BN_is_zero(x.get()) && ssl().BN_is_one(y.get());
  }

  openssl::BnCtx ctx_;
  openssl::Bignum p_;
  openssl::Bignum d_;
  openssl::Bignum sqrt_m1_;
};

// The scalar half S of a signature must be below the group order: otherwise
// S and S + L would both verify, and one seal would have two valid signatures.
bool has_canonical_scalar(std::span<const std::uint8_t> signature) {
  // S is little-endian, so the loop starts at byte 31 and the first byte that differs from L
  // decides. For example, if S[31] equals 0x10 and S[30] is 0x01 against L's 0x00, then S exceeds
  // L and is rejected. A signature shorter than 64 bytes never arrives here, because
  // decode_hex_of_size checks its length first.
  const auto s = signature.subspan(32, 32);
  for (std::size_t i = 32; i-- > 0;) {
    if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
  }
  return false;  // S == L
}

std::optional<std::vector<std::uint8_t>> decode_hex_of_size(std::string_view text, std::size_t size) {
  // Returns nullopt both for text that is not hex and for hex of any other byte length.
  auto bytes = hex::decode(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

std::array<std::uint8_t, VerifyingKey::kSize> public_from_seed(
    const std::array<std::uint8_t, SigningKey::kSeedSize>& seed) {
  // OpenSSL derives the Ed25519 public key from the 32-byte seed. A derived key of any size but 32
  // bytes is reported as a failure.
  auto pkey = openssl::checked<openssl::PKey>(
      ssl().EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  std::array<std::uint8_t, VerifyingKey::kSize> out{};
  std::size_t size = out.size();
  if (ssl().EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &size) != 1 || size != out.size()) {
    throw std::runtime_error("Ed25519 public key derivation failed: " + openssl_error());
  }
  return out;
}

std::array<std::uint8_t, SigningKey::kSeedSize> to_array(std::span<const std::uint8_t, 32> bytes) {
  std::array<std::uint8_t, SigningKey::kSeedSize> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// OpenSSL takes lengths as int, so a span longer than INT_MAX is refused here instead of being
// truncated by the cast.
int int_size(std::size_t size, const char* stage) {
  if (size > static_cast<std::size_t>(INT_MAX)) {
    throw ZelkError(ErrorKind::Other, std::string(stage) + ": input too large");
  }
  return static_cast<int>(size);
}

// A GCM context keyed and with its nonce set, for encryption or decryption.
openssl::CipherCtx gcm_context(bool encrypt, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> nonce) {
  if (key.size() != kAesKeySize) throw ZelkError(ErrorKind::Other, "AES init: invalid key length");
  if (nonce.size() != kGcmNonceSize) throw ZelkError(ErrorKind::Other, "AES init: invalid nonce length");
  auto ctx = openssl::checked<openssl::CipherCtx>(ssl().EVP_CIPHER_CTX_new());
  const int enc = encrypt ? 1 : 0;
  const int nonce_size = static_cast<int>(kGcmNonceSize);
  // Initialisation happens in two steps: the first selects AES-256-GCM so that the nonce length
  // can be set, and only then are the key and nonce supplied with that length in force.
  if (ssl().EVP_CipherInit_ex(ctx.get(), ssl().EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      ssl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) != 1 ||
      ssl().EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc) != 1) {
    throw ZelkError(ErrorKind::Other, "AES init: " + openssl_error());
  }
  return ctx;
}

}  // namespace

struct Blake3::State {
  blake3_hasher hasher;
};

// The hasher is held through State, so copies of the hasher state never appear in this class's
// layout.
Blake3::Blake3() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }

Blake3::~Blake3() = default;

void Blake3::update(std::string_view bytes) { blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size()); }

std::string Blake3::hex_digest() const {
  std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
  // Finalizing reads the hasher without resetting it, so hex_digest can be called again, or after
  // further updates, over all bytes given so far.
  blake3_hasher_finalize(&state_->hasher, digest.data(), digest.size());
  return hex::encode(digest);
}

std::string blake3_hex(std::string_view bytes) {
  Blake3 hasher;
  hasher.update(bytes);
  return hasher.hex_digest();
}

std::string compute_chain_hash(const std::optional<std::string>& parent_seal_hash,
                               std::string_view content_hash) {
  // With no parent, the prefix is empty, so a first seal's chain hash is simply the BLAKE3 of its
  // content hash text.
  std::string joined = parent_seal_hash.value_or(std::string());
  joined.append(content_hash);
  return blake3_hex(joined);
}

void fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so a larger buffer is filled in pieces of at most INT_MAX
    // bytes.
    const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (ssl().RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      throw ZelkError(ErrorKind::Other, "secure random source unavailable: " + openssl_error());
    }
    out = out.subspan(chunk);
  }
}

std::string VerifyingKey::to_hex() const { return hex::encode(bytes_); }

SigningKey::SigningKey(std::span<const std::uint8_t, kSeedSize> seed)
    : seed_(to_array(seed)), verifying_key_(public_from_seed(seed_)) {}

// The seed is wiped when the key is destroyed. The derived public key is not secret and is left as
// it is.
SigningKey::~SigningKey() { ssl().OPENSSL_cleanse(seed_.data(), seed_.size()); }

SigningKey generate_keypair() {
  std::array<std::uint8_t, SigningKey::kSeedSize> seed{};
  fill_random(seed);
  SigningKey key(seed);
  // The key now holds its own copy of the seed, so this stack copy is wiped before returning.
  ssl().OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

std::string sign(std::string_view message, const SigningKey& key) {
  const auto& seed = key.seed();
  auto pkey = openssl::checked<openssl::PKey>(
      ssl().EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  auto ctx = openssl::checked<openssl::MdCtx>(ssl().EVP_MD_CTX_new());
  std::array<std::uint8_t, kSignatureSize> signature{};
  std::size_t size = signature.size();
  if (ssl().EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      ssl().EVP_DigestSign(ctx.get(), signature.data(), &size,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed: " + openssl_error());
  }
  return hex::encode(signature);
}

bool verify_signature(std::string_view message, std::string_view signature_hex,
                      const VerifyingKey& key) {
  const auto signature = decode_hex_of_size(signature_hex, kSignatureSize);
  if (!signature || !has_canonical_scalar(*signature)) return false;
  const auto& public_bytes = key.bytes();
  auto pkey = openssl::checked<openssl::PKey>(
      ssl().EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_bytes.data(), public_bytes.size()));
  auto ctx = openssl::checked<openssl::MdCtx>(ssl().EVP_MD_CTX_new());
  const bool valid =
      ssl().EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      ssl().EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // The queue is cleared whether or not the signature verified, so a refusal here cannot become
  // the message of a later openssl_error.
  ssl().ERR_clear_error();  // a refused signature leaves its reason queued
  return valid;
}

std::optional<VerifyingKey> verifying_key_from_hex(std::string_view text) {
  const auto bytes = decode_hex_of_size(text, VerifyingKey::kSize);
  if (!bytes) return std::nullopt;
  std::array<std::uint8_t, VerifyingKey::kSize> encoded{};
  std::copy(bytes->begin(), bytes->end(), encoded.begin());
  // A new Curve is built on each call, which recomputes p, d and sqrt(-1) for every key parsed.
  if (!Curve().is_usable_point(encoded)) return std::nullopt;
  return VerifyingKey(encoded);
}

std::vector<std::uint8_t> aes256gcm_encrypt(std::span<const std::uint8_t> key,
                                            std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> plaintext) {
  auto ctx = gcm_context(true, key, nonce);
  // The output is laid out as ciphertext followed by the tag. For instance, 10 bytes of plaintext
  // give 10 + kGcmTagSize bytes.
  std::vector<std::uint8_t> out(plaintext.size() + kGcmTagSize);
  int written = 0;
  int final_written = 0;
  // EncryptUpdate is skipped for an empty plaintext. The tag is still computed, so an empty
  // message still authenticates.
  if ((!plaintext.empty() &&
       ssl().EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                               int_size(plaintext.size(), "AES encrypt")) != 1) ||
      ssl().EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &final_written) != 1 ||
      ssl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                                out.data() + plaintext.size()) != 1) {
    throw ZelkError(ErrorKind::Other, "AES encrypt: " + openssl_error());
  }
  return out;
}

bool aes256gcm_decrypt_into(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                            std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
  auto ctx = gcm_context(false, key, nonce);
  // out must be exactly the ciphertext length. Input shorter than a tag, or a mismatched buffer,
  // fails before any decryption and leaves out zeroed.
  if (sealed.size() < kGcmTagSize || out.size() != sealed.size() - kGcmTagSize) {
    ssl().OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  const auto ciphertext = sealed.first(sealed.size() - kGcmTagSize);
  std::array<std::uint8_t, kGcmTagSize> tag{};
  std::copy(sealed.end() - kGcmTagSize, sealed.end(), tag.begin());
  int written = 0;
  int final_written = 0;
  const int tag_size = static_cast<int>(kGcmTagSize);
  const bool authentic =
      (ciphertext.empty() ||
       ssl().EVP_DecryptUpdate(ctx.get(), out.data(), &written, ciphertext.data(),
                               int_size(ciphertext.size(), "AES decrypt")) == 1) &&
      ssl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) == 1 &&
      ssl().EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &final_written) == 1;
  ssl().ERR_clear_error();
  // On failure the unauthenticated bytes already written are wiped, so callers never see plaintext
  // from a forged or damaged input.
  if (!authentic) ssl().OPENSSL_cleanse(out.data(), out.size());
  return authentic;
}

std::optional<std::vector<std::uint8_t>> aes256gcm_decrypt(std::span<const std::uint8_t> key,
                                                           std::span<const std::uint8_t> nonce,
                                                           std::span<const std::uint8_t> sealed) {
  // For input shorter than a tag, out is sized 0 and decrypt_into returns false, so the result is
  // nullopt rather than an empty vector.
  std::vector<std::uint8_t> out(sealed.size() < kGcmTagSize ? 0 : sealed.size() - kGcmTagSize);
  if (!aes256gcm_decrypt_into(key, nonce, sealed, out)) return std::nullopt;
  return out;
}

}  // namespace zelk::crypto
