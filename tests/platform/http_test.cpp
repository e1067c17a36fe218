// The rules a request sets for itself hold on every libcurl, or the request is not sent.

// The test names the options older libcurl versions know.
#define CURL_DISABLE_DEPRECATION

#include "platform/curl_library.h"
#include "platform/http.h"
#include "support/fake_ollama.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <set>
#include <string>

namespace {

// The options the stand-in libcurl below refuses, as a libcurl that does not know them would.
std::set<CURLoption> refusedOptions;

// curl_easy_setopt of the real library, except for refusedOptions. The value's type follows
// from the option's number, as in curl.h.
CURLcode refusingSetopt(CURL* curl, CURLoption option, ...) {
  if (refusedOptions.contains(option)) {
    return CURLE_UNKNOWN_OPTION;
  }
  const auto& real = *platform::Curl();
  va_list arguments;
  va_start(arguments, option);
  CURLcode code = CURLE_OK;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real.easy_setopt(curl, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = real.easy_setopt(curl, option, va_arg(arguments, void*));
  } else {
    code = real.easy_setopt(curl, option, va_arg(arguments, curl_off_t));
  }
  va_end(arguments);
  return code;
}

struct LibraryCase {
  const char* name;
  std::set<CURLoption> refused;
  bool plainHttpWorks;
};

class HttpOnEveryLibcurl : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(HttpOnEveryLibcurl, HttpsOnlyNeverReachesAPlainServerAndRefusalsFailClosed) {
  ASSERT_TRUE(platform::Curl()) << platform::Curl().error();
  platform::CurlLibrary library = *platform::Curl();
  library.easy_setopt = refusingSetopt;
  refusedOptions = GetParam().refused;
  testing_support::FakeOllama server;

  platform::HttpRequest request;
  request.url = server.baseUrl() + "/api/tags";
  request.timeoutMs = 5000;
  request.httpsOnly = true;
  request.followRedirects = true;
  request.bypassProxy = true;
  const auto httpsOnly = platform::PerformHttpExchange(request, library);
  EXPECT_FALSE(httpsOnly) << "status " << httpsOnly->status;

  request.httpsOnly = false;
  const auto plain = platform::PerformHttpExchange(request, library);
  EXPECT_EQ(plain.has_value(), GetParam().plainHttpWorks)
      << (plain ? "sent" : plain.error().message);
  EXPECT_EQ(server.requestCount("/api/tags"), GetParam().plainHttpWorks ? 1U : 0U);
  refusedOptions.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, HttpOnEveryLibcurl,
    ::testing::Values(
        LibraryCase{"Current", {}, true},
        LibraryCase{"Before7_85", {CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR}, true},
        LibraryCase{"WithoutAnyProtocolRule",
                    {CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR, CURLOPT_PROTOCOLS},
                    false},
        LibraryCase{"WithoutTheProxyRule", {CURLOPT_NOPROXY}, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
