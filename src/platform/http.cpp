/*
 * Runs one blocking HTTP request through the loaded libcurl functions and turns the outcome into a
 * response or a failure. PerformHttpExchange sets up a fresh handle, then lets easy_perform run it
 * or, when the request carries a cancel object, drives it on a multi handle. Meanwhile curl calls
 * onWrite and, if asked to, onProgress, which end the transfer through their return values.
 * onWrite notes in TransferState why it stopped, so a wanted stop can be told from an error
 * afterwards. curl holds plain pointers to that state, the request and the error buffer, so they
 * must outlast the transfer.
 */
#include "platform/http.h"

#include "platform/curl_library.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform {
namespace {

// What onWrite keeps between the pieces of one body. The flags are needed because curl reports the
// same write error whichever check ended the transfer.
struct TransferState {
  const CurlLibrary* library;
  const HttpRequest* request;
  HttpResponse* response;
  CURL* curl = nullptr;
  // Counted here because response->body stays empty when the body is streamed.
  std::size_t received = 0;
  bool tooLarge = false;
  bool bodyStarted = false;
  bool stoppedAtStart = false;
};

// Returning fewer bytes than were passed makes curl end the transfer with a write error, so 0
// means stop. The status is asked about first, then the size limit is checked, and only then is
// the piece handed on.
std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t bytes = size * count;
  if (!state->bodyStarted) {
    state->bodyStarted = true;
    if (state->request->onResponseStart) {
      long status = 0;
      state->library->easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
      if (!state->request->onResponseStart(status)) {
        state->stoppedAtStart = true;
        return 0;
      }
    }
  }
  state->received += bytes;
  // The piece that crosses the limit is dropped whole: with a limit of 100 and 90 received, 20
  // more make 110 and none of them is delivered. Exactly 100 passes.
  if (state->request->maxBodyBytes != 0 && state->received > state->request->maxBodyBytes) {
    state->tooLarge = true;
    return 0;
  }
  if (state->request->onBodyChunk) {
    return state->request->onBodyChunk(std::string_view(data, bytes)) ? bytes : 0;
  }
  state->response->body.append(data, bytes);
  return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Stops the transfer when it was cancelled or its owner no longer wants it.
  const auto* request = static_cast<const HttpRequest*>(user);
  const bool cancelled = request->cancel && request->cancel->Cancelled();
  // The conditional covers the whole || expression. A nonzero result makes curl abort with
  // CURLE_ABORTED_BY_CALLBACK.
  return cancelled || (request->keepGoing && !request->keepGoing()) ? 1 : 0;
}

} // namespace

// Publishes the running transfer's multi handle to its HttpCancel so Cancel() can wake the wait
// at once instead of after curl's next poll interval.
class CancelRegistration {
public:
  CancelRegistration(HttpCancel* cancel, CURLM* multi) : cancel_(cancel) {
    if (cancel_) {
      std::lock_guard lock(cancel_->mutex_);
      cancel_->waiting_ = multi;
    }
  }
  // Taking the mutex waits for a Cancel() that is just using the handle. The registration must
  // therefore end before the multi handle is cleaned up.
  ~CancelRegistration() {
    if (cancel_) {
      std::lock_guard lock(cancel_->mutex_);
      cancel_->waiting_ = nullptr;
    }
  }
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;

private:
  HttpCancel* cancel_;
};

void HttpCancel::Cancel() {
  // The lock is held through the wakeup so the registration cannot be withdrawn, and the handle
  // freed, in between. With no transfer waiting, the flag alone is left for performCancellable to
  // find.
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (waiting_ != nullptr) {
    // A transfer is waiting, so the library is loaded.
    Curl()->multi_wakeup(static_cast<CURLM*>(waiting_));
  }
}

bool HttpCancel::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

namespace {

// Runs the transfer on a private multi handle so a cancellation can interrupt the wait for the
// server; curl_easy_perform would only notice it at its next progress call, up to a second later.
CURLcode performCancellable(const CurlLibrary& library, CURL* curl, HttpCancel* cancel,
                            bool& cancelled) {
  std::unique_ptr<CURLM, decltype(library.multi_cleanup)> multi(library.multi_init(),
                                                                library.multi_cleanup);
  if (!multi || library.multi_add_handle(multi.get(), curl) != CURLM_OK) {
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode result = CURLE_OK;
  bool finished = false;
  {
    // The inner block ends the registration before the multi handle is cleaned up. A Cancel()
    // before this line is caught by the check in the loop; one after it also wakes the poll, and
    // curl remembers a wakeup that comes before the poll begins.
    CancelRegistration registration(cancel, multi.get());
    while (!finished) {
      if (cancel->Cancelled()) {
        cancelled = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      if (library.multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      int queued = 0;
      // multi_perform does not wait and its return value says nothing about the transfer's own
      // result, which arrives as a message. Only one handle was added, so one DONE message ends
      // the loop.
      while (CURLMsg* message = library.multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) {
          result = message->data.result;
          finished = true;
        }
      }
      // Sleeps until curl has socket activity or a timer due, a wakeup comes, or 1000 ms pass.
      if (!finished && library.multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
    }
  }
  // Covers a cancellation noticed by onProgress inside multi_perform, which arrives here as an
  // ordinary failed result. A transfer that completed before the cancellation took effect keeps
  // its success.
  if (cancel->Cancelled() && result != CURLE_OK) {
    cancelled = true;
  }
  // Removing an unfinished transfer closes its connection, and the cleanup of the private multi
  // handle closes any other it cached.
  library.multi_remove_handle(multi.get(), curl);
  return result;
}

} // namespace

std::expected<HttpResponse, std::string> PerformHttpRequest(const HttpRequest& request) {
  auto result = PerformHttpExchange(request);
  if (!result) {
    return std::unexpected(std::move(result.error().message));
  }
  return std::move(*result);
}

namespace {

// Records the first option libcurl refuses: every setting here matters to what is sent where
// (address, protocols, proxy, trust anchor, where the answer goes), so a refused one fails the
// request rather than leaving libcurl's default in its place.
class Options {
public:
  Options(const CurlLibrary& library, CURL* curl) : library_(library), curl_(curl) {}

  template <typename Value> void set(CURLoption option, Value value) {
    const CURLcode code = SetCurlOption(library_, curl_, option, value);
    if (code != CURLE_OK && !refused_) {
      refused_ =
          "libcurl refused option " + std::to_string(option) + ": " + library_.easy_strerror(code);
    }
  }

  // The protocols a transfer may use and be redirected to. libcurl before 7.85 knows only the
  // bit masks that CURLOPT_PROTOCOLS_STR replaced; they say the same.
  void restrictProtocols(bool httpsOnly) {
    const char* names = httpsOnly ? "https" : "http,https";
    // These two bypass set() so that an older library's refusal is not recorded as a failure. If
    // either is refused, both masks are set through set(), where a refusal does count.
    if (SetCurlOption(library_, curl_, CURLOPT_PROTOCOLS_STR, names) == CURLE_OK &&
        SetCurlOption(library_, curl_, CURLOPT_REDIR_PROTOCOLS_STR, names) == CURLE_OK) {
      return;
    }
    const long mask = httpsOnly ? CURLPROTO_HTTPS : CURLPROTO_HTTP | CURLPROTO_HTTPS;
    CURL_IGNORE_DEPRECATION(set(CURLOPT_PROTOCOLS, mask); set(CURLOPT_REDIR_PROTOCOLS, mask);)
  }

  const std::optional<std::string>& refused() const { return refused_; }

private:
  const CurlLibrary& library_;
  CURL* curl_;
  std::optional<std::string> refused_;
};

} // namespace

std::expected<HttpResponse, HttpFailure> PerformHttpExchange(const HttpRequest& request) {
  const auto& loaded = Curl();
  if (!loaded) {
    return std::unexpected(HttpFailure{loaded.error(), false});
  }
  return PerformHttpExchange(request, *loaded);
}

std::expected<HttpResponse, HttpFailure> PerformHttpExchange(const HttpRequest& request,
                                                             const CurlLibrary& library) {
  std::unique_ptr<CURL, decltype(library.easy_cleanup)> handle(library.easy_init(),
                                                               library.easy_cleanup);
  if (!handle) {
    return std::unexpected(HttpFailure{"curl_easy_init failed", false});
  }
  CURL* curl = handle.get();
  HttpResponse response;
  TransferState state{&library, &request, &response};
  state.curl = curl;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  Options options(library, curl);
  options.set(CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for its timeouts, which does not go together with transfers on
  // several threads.
  options.set(CURLOPT_NOSIGNAL, 1L);
  options.set(CURLOPT_ERRORBUFFER, errorBuffer);
  options.set(CURLOPT_WRITEFUNCTION, onWrite);
  options.set(CURLOPT_WRITEDATA, &state);
  options.set(CURLOPT_TIMEOUT_MS, request.timeoutMs);
  if (request.connectTimeoutMs > 0) {
    options.set(CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  }
  if (request.chunkBytes > 0) {
    options.set(CURLOPT_BUFFERSIZE, request.chunkBytes);
  }
  if (request.lowSpeedBytesPerSecond > 0 && request.lowSpeedSeconds > 0) {
    options.set(CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytesPerSecond);
    options.set(CURLOPT_LOW_SPEED_TIME, request.lowSpeedSeconds);
  }
  if (request.keepGoing || request.cancel) {
    options.set(CURLOPT_XFERINFOFUNCTION, onProgress);
    options.set(CURLOPT_XFERINFODATA, const_cast<HttpRequest*>(&request));
    // curl does not call the progress function while NOPROGRESS is at its default of 1.
    options.set(CURLOPT_NOPROGRESS, 0L);
  }
  options.set(CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  options.restrictProtocols(request.httpsOnly);
  if (!request.caFile.empty()) {
    options.set(CURLOPT_CAINFO, request.caFile.c_str());
  }
  if (request.bypassProxy) {
    options.set(CURLOPT_NOPROXY, "*");
  }
  if (request.method == "POST") {
    options.set(CURLOPT_POST, 1L);
    // curl does not copy this data, so request.body must stay unchanged until the transfer ends.
    // The size is given separately because curl would otherwise stop at the first zero byte.
    options.set(CURLOPT_POSTFIELDS, request.body.data());
    options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // curl keeps a pointer to this list rather than a copy, so it is owned out here, where it lives
  // past the transfer.
  std::unique_ptr<curl_slist, decltype(library.slist_free_all)> headers(nullptr,
                                                                        library.slist_free_all);
  for (const auto& header : request.headers) {
    // slist_append returns the head of the list, usually the same pointer it was given. Without
    // the release, reset would free the list it is about to keep.
    headers.reset(library.slist_append(headers.release(), header.c_str()));
  }
  if (headers) {
    options.set(CURLOPT_HTTPHEADER, headers.get());
  }
  if (options.refused()) {
    return std::unexpected(HttpFailure{*options.refused(), false});
  }

  bool cancelled = false;
  const CURLcode code = request.cancel
                            ? performCancellable(library, curl, request.cancel.get(), cancelled)
                            : library.easy_perform(curl);
  // Read after a failure too: the status stays 0 if no answer came, and answerStarted below rests
  // on that.
  library.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // A stop asked for by onResponseStart gives a write error in `code` but counts as success,
  // unless the request was cancelled as well.
  if (cancelled || (code != CURLE_OK && !state.stoppedAtStart)) {
    HttpFailure failure;
    failure.answerStarted = response.status != 0;
    failure.cancelled = cancelled;
    failure.couldNotConnect = !cancelled && code == CURLE_COULDNT_CONNECT;
    failure.timedOut = !cancelled && code == CURLE_OPERATION_TIMEDOUT;
    // The order picks the most telling text: for an oversized body curl itself would only speak of
    // a failed write.
    if (cancelled) {
      failure.message = kHttpCancelledMessage;
    } else if (state.tooLarge) {
      failure.message =
          "response body larger than " + std::to_string(request.maxBodyBytes) + " bytes";
    } else {
      // curl leaves the buffer empty when it has nothing more specific to say than the general
      // text for the code.
      failure.message = errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                               : std::string(library.easy_strerror(code));
    }
    return std::unexpected(std::move(failure));
  }
  char* contentType = nullptr;
  // The string belongs to the curl handle and is copied before that is cleaned up. It is null when
  // the answer had no such header.
  if (library.easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType) {
    response.contentType = contentType;
  }
  curl_off_t length = -1;
  if (library.easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
    response.contentLength = length;
  }
  return response;
}

} // namespace platform
