#include "platform/curl_library.h"

#include "platform/shared_library.h"

namespace platform {
namespace {

std::expected<CurlLibrary, std::string> load() {
  auto library = SharedLibrary::Open("libcurl.so.4");
  if (!library) {
    return std::unexpected(library.error());
  }
  CurlLibrary curl;
#define TARNWHISTLE_CURL_FIND(name)                                                                \
  if (auto found = library->Find<decltype(curl.name)>("curl_" #name)) {                            \
    curl.name = *found;                                                                            \
  } else {                                                                                         \
    return std::unexpected(found.error());                                                         \
  }
  TARNWHISTLE_CURL_FUNCTIONS(TARNWHISTLE_CURL_FIND)
#undef TARNWHISTLE_CURL_FIND
  if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return std::unexpected("libcurl could not be initialised");
  }
  return curl;
}

} // namespace

const std::expected<CurlLibrary, std::string>& Curl() {
  static const std::expected<CurlLibrary, std::string> library = load();
  return library;
}

} // namespace platform
