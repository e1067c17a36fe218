#pragma once

// The few OpenSSL functions that check and verify updates, loaded from libcrypto.so.3 when an
// update is first looked at (see shared_library.h).

#include <openssl/evp.h>

#include <expected>
#include <string>

namespace platform {

#define TARNWHISTLE_CRYPTO_FUNCTIONS(X)                                                            \
  X(EVP_sha256)                                                                                    \
  X(EVP_MD_CTX_new)                                                                                \
  X(EVP_MD_CTX_free)                                                                               \
  X(EVP_DigestInit_ex)                                                                             \
  X(EVP_DigestUpdate)                                                                              \
  X(EVP_DigestFinal_ex)                                                                            \
  X(EVP_PKEY_new_raw_public_key)                                                                   \
  X(EVP_PKEY_free)                                                                                 \
  X(EVP_DigestVerifyInit)                                                                          \
  X(EVP_DigestVerify)                                                                              \
  X(EVP_DecodeBlock)

// Each member is the OpenSSL function of the same name.
struct CryptoLibrary {
#define TARNWHISTLE_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  TARNWHISTLE_CRYPTO_FUNCTIONS(TARNWHISTLE_CRYPTO_MEMBER)
#undef TARNWHISTLE_CRYPTO_MEMBER

  template <typename Visit> void visit(Visit&& visit) {
#define TARNWHISTLE_CRYPTO_VISIT(name) visit(#name, name);
    TARNWHISTLE_CRYPTO_FUNCTIONS(TARNWHISTLE_CRYPTO_VISIT)
#undef TARNWHISTLE_CRYPTO_VISIT
  }
};

// The library, loaded once per process; thread-safe. The error says why it could not be loaded.
const std::expected<CryptoLibrary, std::string>& Crypto();

} // namespace platform
