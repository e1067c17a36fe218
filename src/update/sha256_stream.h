#pragma once

// SHA-256 over bytes that arrive piece by piece (a download, a copy), so nothing is read twice.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "platform/crypto_library.h"
#include "update/internal.h"

namespace update::detail {

class Sha256Stream {
public:
  // Fails when the crypto library cannot be loaded or has no SHA-256.
  static std::expected<Sha256Stream, std::string> Start();

  void Add(const void* bytes, std::size_t size);
  Sha256 Finish();

private:
  using Context = std::unique_ptr<EVP_MD_CTX, decltype(platform::CryptoLibrary::EVP_MD_CTX_free)>;
  Sha256Stream(const platform::CryptoLibrary& crypto, Context context)
      : crypto_(&crypto), context_(std::move(context)) {}

  const platform::CryptoLibrary* crypto_;
  Context context_;
};

} // namespace update::detail
