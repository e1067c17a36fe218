/*
 * Wraps the crypto library's digest calls as Start, then any number of Add calls, then one Finish,
 * all working on a single context that the stream owns.
 */
#include "update/sha256_stream.h"

namespace update::detail {

std::expected<Sha256Stream, std::string> Sha256Stream::Start() {
  const auto& loaded = platform::Crypto();
  if (!loaded) {
    return std::unexpected("SHA-256 is not available: " + loaded.error());
  }
  const platform::CryptoLibrary& crypto = *loaded;
  // Owned before it is initialised, so a failed init still frees it.
  Context context(crypto.EVP_MD_CTX_new(), crypto.EVP_MD_CTX_free);
  if (!context || crypto.EVP_DigestInit_ex(context.get(), crypto.EVP_sha256(), nullptr) != 1) {
    return std::unexpected("SHA-256 is not available");
  }
  return Sha256Stream(crypto, std::move(context));
}

void Sha256Stream::Add(const void* bytes, std::size_t size) {
  crypto_->EVP_DigestUpdate(context_.get(), bytes, size);
}

// Finalising ends the context's use: no Add may follow.
Sha256 Sha256Stream::Finish() {
  Sha256 digest{};
  unsigned int length = 0;
  crypto_->EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
  return digest;
}

} // namespace update::detail
