#include "platform/crypto_library.h"

#include "platform/shared_library.h"

namespace platform {
namespace {

std::expected<CryptoLibrary, std::string> load() {
  auto library = SharedLibrary::Open("libcrypto.so.3");
  if (!library) {
    return std::unexpected(library.error());
  }
  CryptoLibrary crypto;
#define TARNWHISTLE_CRYPTO_FIND(name)                                                              \
  if (auto found = library->Find<decltype(crypto.name)>(#name)) {                                  \
    crypto.name = *found;                                                                          \
  } else {                                                                                         \
    return std::unexpected(found.error());                                                         \
  }
  TARNWHISTLE_CRYPTO_FUNCTIONS(TARNWHISTLE_CRYPTO_FIND)
#undef TARNWHISTLE_CRYPTO_FIND
  return crypto;
}

} // namespace

const std::expected<CryptoLibrary, std::string>& Crypto() {
  static const std::expected<CryptoLibrary, std::string> library = load();
  return library;
}

} // namespace platform
