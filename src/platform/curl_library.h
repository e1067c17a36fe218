#pragma once

// libcurl's functions, loaded from libcurl.so.4 on the first request (see shared_library.h).

#include <curl/curl.h>

#include <expected>
#include <string>
#include <type_traits>

namespace platform {

#define TARNWHISTLE_CURL_FUNCTIONS(X)                                                              \
  X(global_init)                                                                                   \
  X(easy_init)                                                                                     \
  X(easy_cleanup)                                                                                  \
  X(easy_setopt)                                                                                   \
  X(easy_getinfo)                                                                                  \
  X(easy_perform)                                                                                  \
  X(easy_strerror)                                                                                 \
  X(multi_init)                                                                                    \
  X(multi_cleanup)                                                                                 \
  X(multi_add_handle)                                                                              \
  X(multi_remove_handle)                                                                           \
  X(multi_perform)                                                                                 \
  X(multi_poll)                                                                                    \
  X(multi_info_read)                                                                               \
  X(multi_wakeup)                                                                                  \
  X(slist_append)                                                                                  \
  X(slist_free_all)

// Each member is the libcurl function of the same name without its `curl_` prefix.
struct CurlLibrary {
#define TARNWHISTLE_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  TARNWHISTLE_CURL_FUNCTIONS(TARNWHISTLE_CURL_MEMBER)
#undef TARNWHISTLE_CURL_MEMBER

  template <typename Visit> void visit(Visit&& visit) {
#define TARNWHISTLE_CURL_VISIT(name) visit(#name, name);
    TARNWHISTLE_CURL_FUNCTIONS(TARNWHISTLE_CURL_VISIT)
#undef TARNWHISTLE_CURL_VISIT
  }
};

// The library, loaded and globally initialised once per process; thread-safe. The error says
// why it could not be loaded, and stays the same for the process's lifetime.
const std::expected<CurlLibrary, std::string>& Curl();

// curl_easy_setopt is variadic, so nothing checks its value's type; this does. Options take a
// long, a curl_off_t or a pointer; an int would be read as a long and pick up garbage.
template <typename Value>
CURLcode SetCurlOption(const CurlLibrary& curl, CURL* handle, CURLoption option, Value value) {
  static_assert(std::is_same_v<Value, long> || std::is_same_v<Value, curl_off_t> ||
                    std::is_pointer_v<Value>,
                "a curl option takes a long, a curl_off_t or a pointer");
  return curl.easy_setopt(handle, option, value);
}

} // namespace platform
