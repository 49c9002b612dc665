// OpenSSL's libcrypto, opened on its first use instead of being linked:
// loading it was the largest single part of `import _native`, and many
// calls never hash, sign or encrypt. Internal: included only by hash.cpp
// and crypto.cpp, which call OpenSSL through lib(), whose members are its
// functions by their own names and types; OpenSSL headers never reach the
// rest of the core. Also the owning handles for OpenSSL's objects.
#pragma once

#include <memory>
#include <new>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/base/dynlib.hpp"

namespace zelk::openssl {

// Every libcrypto function the core calls, each named once.
#define ZELK_LIBCRYPTO_FUNCTIONS(X)                                                                              \
  X(BN_CTX_free) X(BN_CTX_new) X(BN_cmp) X(BN_free) X(BN_is_odd) X(BN_is_one) X(BN_is_zero) X(BN_lebin2bn)      \
  X(BN_mod_add) X(BN_mod_exp) X(BN_mod_inverse) X(BN_mod_mul) X(BN_mod_sub) X(BN_new) X(BN_rshift)              \
  X(BN_set_bit) X(BN_set_word) X(BN_sub_word) X(ERR_clear_error) X(ERR_get_error) X(ERR_reason_error_string)   \
  X(EVP_CIPHER_CTX_ctrl) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_new) X(EVP_CipherInit_ex)                      \
  X(EVP_DecryptFinal_ex) X(EVP_DecryptUpdate) X(EVP_Digest) X(EVP_DigestFinal_ex) X(EVP_DigestInit_ex)          \
  X(EVP_DigestSign) X(EVP_DigestSignInit) X(EVP_DigestUpdate) X(EVP_DigestVerify) X(EVP_DigestVerifyInit)       \
  X(EVP_EncryptFinal_ex) X(EVP_EncryptUpdate) X(EVP_MD_CTX_free) X(EVP_MD_CTX_new) X(EVP_MD_fetch)              \
  X(EVP_PKEY_free) X(EVP_PKEY_get_raw_public_key) X(EVP_PKEY_new_raw_private_key)                               \
  X(EVP_PKEY_new_raw_public_key) X(EVP_aes_256_gcm) X(OPENSSL_cleanse) X(RAND_bytes)

struct Libcrypto {
  ZELK_LIBCRYPTO_FUNCTIONS(ZELK_DYNLIB_POINTER)
};

// The functions, loaded once per process (core/base/dynlib.hpp):
// ZelkError::Other "cannot load libcrypto: ..." when the library or one of
// its functions is missing; the next call tries again.
const Libcrypto& lib();

template <class T, void (*Libcrypto::*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { (lib().*Free)(p); }
};

using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, &Libcrypto::EVP_MD_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, &Libcrypto::EVP_CIPHER_CTX_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, &Libcrypto::EVP_PKEY_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, &Libcrypto::BN_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, &Libcrypto::BN_CTX_free>>;

// Throws std::bad_alloc for a null result: OpenSSL constructors fail only
// when memory runs out.
template <class Handle>
Handle checked(typename Handle::pointer raw) {
  if (raw == nullptr) throw std::bad_alloc();
  return Handle(raw);
}

}  // namespace zelk::openssl
