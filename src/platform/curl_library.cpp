#include "platform/curl_library.h"

#include "platform/shared_library.h"

namespace platform {
namespace {

std::expected<CurlLibrary, std::string> load() {
  auto curl = LoadFunctions<CurlLibrary>("libcurl.so.4", "curl_");
  if (!curl) {
    // A missing function means a libcurl older than the newest one used (curl_multi_wakeup).
    return std::unexpected(curl.error().starts_with("cannot load")
                               ? curl.error()
                               : curl.error() + " (libcurl 7.68 or later is needed)");
  }
  if (curl->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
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
