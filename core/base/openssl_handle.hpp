// Owning handles for the OpenSSL objects used by hash.cpp and crypto.cpp.
// Internal: included only by those two sources, so OpenSSL headers never
// reach the rest of the core.
#pragma once

#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace zelk::openssl {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};

using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;

// Throws std::bad_alloc for a null result: OpenSSL constructors fail only
// when memory runs out.
template <class Handle>
Handle checked(typename Handle::pointer raw) {
  if (raw == nullptr) throw std::bad_alloc();
  return Handle(raw);
}

}  // namespace zelk::openssl
