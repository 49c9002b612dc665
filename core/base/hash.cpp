/*
 * Computes SHA-256 digests through OpenSSL and returns them as hex. hash_bytes does it in one
 * EVP_Digest call; Sha256 takes repeated update calls and finishes with hex_digest. Both share one
 * fetched algorithm object kept for the life of the process.
 */
#include "core/base/hash.hpp"

#include <new>
#include <stdexcept>

#include "core/base/hex.hpp"
#include "core/base/libcrypto.hpp"

namespace zelk::hash {
namespace {

// Fetched once: OpenSSL 3 resolves openssl::lib().EVP_sha256() through a provider lookup on
// every use, which doubles the cost of hashing a small file. The fetched
// algorithm is immutable and safe to share between threads.
const EVP_MD* sha256_md() {
  // C++ runs this initializer once even when first calls come at the same time; if it throws, the
  // next call tries again.
  static const EVP_MD* const md = [] {
    EVP_MD* fetched = openssl::lib().EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) throw std::runtime_error("SHA-256 is not available from OpenSSL");
    return fetched;
  }();
  return md;
}

std::string digest_hex(const unsigned char* digest, unsigned int size) {
  return hex::encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace

std::string hash_bytes(std::string_view bytes) {
  // EVP_MAX_MD_SIZE fits any digest; SHA-256 fills 32 bytes, which become 64 hex characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (openssl::lib().EVP_Digest(bytes.data(), bytes.size(), digest, &size, sha256_md(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return digest_hex(digest, size);
}

struct Sha256::State {
  openssl::MdCtx ctx = openssl::checked<openssl::MdCtx>(openssl::lib().EVP_MD_CTX_new());
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (openssl::lib().EVP_DigestInit_ex(state_->ctx.get(), sha256_md(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 init failed");
  }
}

Sha256::~Sha256() = default;
// A moved-from hasher holds no state, so only assignment to it or its destruction is valid.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (openssl::lib().EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 update failed");
  }
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (openssl::lib().EVP_DigestFinal_ex(state_->ctx.get(), digest, &size) != 1) {
    throw std::runtime_error("SHA-256 final failed");
  }
  return digest_hex(digest, size);
}

}  // namespace zelk::hash
