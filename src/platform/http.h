#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HttpRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::string body;            // POST only
  std::vector<std::string> headers;  // "Name: value"
  long timeoutMs = 0;          // overall limit: connect, send and the whole answer; 0 = none
  bool httpsOnly = false;      // refuse plain http, redirects included
  bool followRedirects = false;
  std::string caFile;          // extra trust anchor (tests); empty = the system store
  // When set, the body is streamed here chunk by chunk instead of collected; returning false
  // aborts the transfer.
  std::function<bool(std::string_view chunk)> onBodyChunk;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty when streamed
  std::string contentType;
  std::int64_t contentLength = -1;  // from the header, -1 when unknown
};

// Performs one blocking request with its own curl handle, so it is safe on any thread. The
// error text is curl's own description of what failed (the transport error, never an HTTP
// status, which comes back in HttpResponse).
std::expected<HttpResponse, std::string> PerformHttpRequest(const HttpRequest& request);

}  // namespace platform
