#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct CurlLibrary;

// Lets any thread stop a running request at once: the transfer is abandoned and its connection
// closed, so the server sees the client go away. One per request; Cancel() before the request
// starts makes it fail without connecting. Thread-safe.
class HttpCancel {
public:
  void Cancel();
  bool Cancelled() const;

private:
  friend class CancelRegistration;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  void* waiting_ = nullptr; // the transfer's multi handle while it runs, to wake its wait
};

struct HttpRequest {
  std::string method = "GET"; // GET or POST
  std::string url;
  std::string body;                 // POST only
  std::vector<std::string> headers; // "Name: value"
  long timeoutMs = 0;               // overall limit: connect, send and the whole answer; 0 = none
  long connectTimeoutMs = 0;        // limit for the connection alone; 0 = curl's default
  bool httpsOnly = false;           // refuse plain http, redirects included
  bool followRedirects = false;
  std::string caFile; // extra trust anchor (tests); empty = the system store
  // When set, the body is streamed here chunk by chunk instead of collected; returning false
  // aborts the transfer.
  std::function<bool(std::string_view chunk)> onBodyChunk;
  // Abandons the transfer once the answer body grows past this many bytes; 0 = no limit.
  std::size_t maxBodyBytes = 0;
  // Called once with the final status (redirects followed) before the first body byte is
  // handed on; not called for an empty body. Returning false ends the transfer there, and the
  // request still succeeds with that status and no body, so an error page is never downloaded.
  std::function<bool(long status)> onResponseStart;
  // curl's receive buffer in bytes; no piece handed to onBodyChunk is larger. 0 = curl's default.
  long chunkBytes = 0;
  // Goes straight to the server even when the environment names a proxy (for loopback servers,
  // which a proxy elsewhere cannot reach).
  bool bypassProxy = false;
  std::shared_ptr<HttpCancel> cancel; // optional
  // Abandons a transfer that receives fewer than lowSpeedBytesPerSecond for lowSpeedSeconds in a
  // row; 0 = no such limit. A slow but moving download is not cut off by this.
  long lowSpeedBytesPerSecond = 0;
  long lowSpeedSeconds = 0;
  // Asked about once a second, also while nothing arrives; returning false aborts the transfer.
  std::function<bool()> keepGoing;
};

struct HttpResponse {
  long status = 0;
  std::string body; // empty when streamed
  std::string contentType;
  std::int64_t contentLength = -1; // from the header, -1 when unknown
};

// Performs one blocking request with its own curl handle, so it is safe on any thread. The
// error text is curl's own description of what failed (the transport error, never an HTTP
// status, which comes back in HttpResponse).
std::expected<HttpResponse, std::string> PerformHttpRequest(const HttpRequest& request);

// A transport failure, and whether it struck after the status line had arrived (the answer was
// being read) rather than while connecting or sending.
struct HttpFailure {
  std::string message;
  bool answerStarted = false;
  bool cancelled = false; // HttpCancel::Cancel() ended it
  // Nothing accepted the connection (refused, unreachable): no server there.
  bool couldNotConnect = false;
  // A time limit ran out: the server was too slow to answer, or went silent while answering.
  bool timedOut = false;
};

// The failure text of a cancelled request.
inline constexpr const char* kHttpCancelledMessage = "request stopped";

// PerformHttpRequest for callers that word the two phases of a failure differently.
std::expected<HttpResponse, HttpFailure> PerformHttpExchange(const HttpRequest& request);

// The same with a given set of libcurl's functions (tests stand in for an older libcurl). A
// setting the library refuses fails the request before anything is sent; the protocol rules
// fall back to the settings older versions know.
std::expected<HttpResponse, HttpFailure> PerformHttpExchange(const HttpRequest& request,
                                                             const CurlLibrary& library);

} // namespace platform
