/*
 * Fills the table of libcrypto functions on first use and keeps the result, failure included, for
 * later calls.
 */
#include "platform/crypto_library.h"

#include "platform/shared_library.h"

namespace platform {

const std::expected<CryptoLibrary, std::string>& Crypto() {
  static const std::expected<CryptoLibrary, std::string> library =
      LoadFunctions<CryptoLibrary>("libcrypto.so.3");
  return library;
}

} // namespace platform
