#pragma once

// Which of the user's model requests owns the output panel. Starting a request (a capture, a
// re-analysis, an area, an opened image, a question) supersedes every request still running:
// their connections are closed at once, and nothing they produce later reaches the panel or the
// follow-up context. Stop ends the running request the same way.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "llm/model_server.h"

namespace platform {
class HttpCancel;
}

namespace app {

struct OwnedRequest {
  std::uint64_t id = 0;
  std::string description; // Markdown, outside text already escaped: what "Stopped" names
  std::string logName;     // the same for the log, plain
  std::shared_ptr<platform::HttpCancel> cancel;
  std::atomic<bool> stopped{false}; // superseded or stopped; its tesseract child ends too
  // Keep History on and Privacy Mode off when it began: switching either later changes nothing
  // for it.
  bool mayKeep = false;
  QString partialShown; // UI thread only: the streamed answer as last shown, kept by Stop
};

// Any thread: a new request that supersedes the running ones.
std::shared_ptr<OwnedRequest> beginRequest(std::string description, std::string logName);

// The description of a capture request ("**Capture:** Full Screen").
std::string captureRequest(std::string_view capture);

// UI thread: begins a request and runs `work` on the request pool as it.
void startOwnedRequest(std::string description, std::string logName, std::function<void()> work);

// The request the calling thread works for (null outside one).
std::shared_ptr<OwnedRequest> threadRequest();

// Makes `request` the calling thread's request for the scope's life, and marks it finished at
// the end (hiding the busy state when it is still the newest).
class OwnedRequestScope {
public:
  explicit OwnedRequestScope(std::shared_ptr<OwnedRequest> request);
  ~OwnedRequestScope();
  OwnedRequestScope(const OwnedRequestScope&) = delete;
  OwnedRequestScope& operator=(const OwnedRequestScope&) = delete;

private:
  std::shared_ptr<OwnedRequest> previous_;
};

// True while the calling thread's request is the newest one and not stopped (always true
// outside a request).
bool threadRequestIsCurrent();

// Runs `change` (keep it short) only while the calling thread's request is current, atomically
// with respect to a newer request starting. For writes of currentContext and lastAIResponse.
bool ifThreadRequestIsCurrent(const std::function<void()>& change);

// Hands `markdown` to `show` on the UI thread, dropped there unless the calling thread's request
// is still current. `progress`: a step while working, which gets the elapsed seconds appended.
void showForThreadRequest(std::string markdown, void (*show)(const QString&), bool progress);
// The same for a change other than a text: `show` runs on the UI thread only while the request
// is current; `shownText` is what it shows, for the busy state.
void showForThreadRequest(std::function<void()> show, QString shownText, bool progress);

// Hands `change` to the UI thread, run there only while the calling thread's request is still
// current: something beside a text already shown (an offer next to it), not a text itself.
void runForThreadRequest(std::function<void()> change);
// The control for an answer request of the calling thread's request: its cancel, the user's
// streaming choice, and `onPartial` called with each grown partial answer (coalesced, on the UI
// thread, only while current) when streaming.
llm::RequestControl controlForThreadRequest(std::function<QString(const std::string&)> partialText);

// The control for a short request of the calling thread's request (the server check): Stop ends
// it too.
llm::RequestControl stopControlForThreadRequest();

// Whether the last thread request ended because it was stopped or superseded.
bool threadRequestWasStopped();

// UI thread: Stop. Ends every running request, shows "Stopped" with what it was for.
void stopRunningRequests();
// True while the newest request runs (the busy state shows).
bool requestRunning();

// The user's "Stream Answers" choice, for requests that start from now on.
void setStreamAnswers(bool on);
bool streamAnswers();

} // namespace app
