/*
 * Gives each begun request an increasing id and lets the newest, unless stopped, change the panel.
 * Beginning a request cancels those still open; an OwnedRequestScope then binds it to the working
 * thread, where the helpers find it through a thread-local pointer. Results go to the UI thread as
 * closures that carry the request and check its standing when they run. The open list and the
 * latest id share one mutex, and the scope's destructor takes the request off the list.
 */
#include "app/common/request_owner.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "app/common/answer_endings.h"
#include "app/common/busy_state.h"
#include "app/common/common_texts.h"
#include "app/common/conversation_thread.h"
#include "app/common/history_keeping.h"
#include "app/common/log.h"
#include "app/common/output_panel.h"
#include "app/common/request_tasks.h"
#include "app/common/text_templates.h"
#include "platform/http.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

std::mutex ownerMutex;
std::uint64_t latestId = 0;                      // guarded by ownerMutex
std::vector<std::shared_ptr<OwnedRequest>> open; // begun and not finished; guarded
std::atomic<bool> streamChoice{false};

// Set per thread by OwnedRequestScope. A closure bound for the UI thread must capture it
// beforehand, because there the variable is a different one.
thread_local std::shared_ptr<OwnedRequest> currentOnThread;
thread_local bool lastWasStopped = false;

// Marks every open request stopped and closes its connection. Holds ownerMutex.
void stopOpenLocked() {
  // Stopped requests stay in the list until their scope ends, so a second stop may mark and cancel
  // them again.
  for (const auto& request : open) {
    request->stopped = true;
    request->cancel->Cancel();
  }
}

// Needs ownerMutex held. With latestId 5, request 4 fails on its id, and request 5 fails once it
// is stopped.
bool isCurrentLocked(const OwnedRequest& request) {
  return request.id == latestId && !request.stopped;
}

bool isCurrent(const OwnedRequest& request) {
  std::lock_guard lock(ownerMutex);
  return isCurrentLocked(request);
}

} // namespace

// A request begun here directly also needs an OwnedRequestScope, whose destructor removes it from
// `open`.
std::shared_ptr<OwnedRequest> beginRequest(std::string description, std::string logName) {
  auto request = std::make_shared<OwnedRequest>();
  request->description = std::move(description);
  request->logName = std::move(logName);
  request->cancel = std::make_shared<platform::HttpCancel>();
  request->mayKeep = historyKeepsNow();
  {
    std::lock_guard lock(ownerMutex);
    // Stopping comes before the push, or the new request would be cancelled along with the older
    // ones.
    stopOpenLocked();
    request->id = ++latestId;
    open.push_back(request);
  }
  // Started on the UI thread, the busy state shows before the caller's first progress text.
  // A new request's texts are not a conversation's thread (a question says so again itself).
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
    busy_state::requestStarted(request->id);
    conversation_thread::followNewest(false);
  } else {
    ui::runOnUiThread(QCoreApplication::instance(), [id = request->id] {
      busy_state::requestStarted(id);
      conversation_thread::followNewest(false);
    });
  }
  return request;
}

void startOwnedRequest(std::string description, std::string logName, std::function<void()> work) {
  auto request = beginRequest(std::move(description), std::move(logName));
  startRequestTask([request = std::move(request), work = std::move(work)] {
    OwnedRequestScope scope(request);
    work();
  });
}

std::string captureRequest(std::string_view capture) {
  return fillTemplate(common_texts::kCaptureRequest, {std::string(capture)});
}

std::shared_ptr<OwnedRequest> threadRequest() {
  return currentOnThread;
}

// Remembers the thread's former request, so scopes can nest and the outer one is current again
// afterwards.
OwnedRequestScope::OwnedRequestScope(std::shared_ptr<OwnedRequest> request)
    : previous_(std::exchange(currentOnThread, std::move(request))) {}

OwnedRequestScope::~OwnedRequestScope() {
  std::shared_ptr<OwnedRequest> finished = std::exchange(currentOnThread, std::move(previous_));
  if (!finished) {
    return;
  }
  // Copied to the thread so that threadRequestWasStopped() can still answer after the scope has
  // ended. A scope with a null request leaves the earlier value.
  lastWasStopped = finished->stopped;
  {
    std::lock_guard lock(ownerMutex);
    std::erase(open, finished);
  }
  ui::runOnUiThread(QCoreApplication::instance(),
                    [id = finished->id] { busy_state::requestFinished(id); });
}

bool threadRequestIsCurrent() {
  // Work outside any request has nothing to supersede it and counts as current.
  return !currentOnThread || isCurrent(*currentOnThread);
}

bool ifThreadRequestIsCurrent(const std::function<void()>& change) {
  if (!currentOnThread) {
    change();
    return true;
  }
  // The lock stays held while `change` runs, so no new request or stop can slip in after the
  // check. `change` must not call anything that takes ownerMutex, such as
  // threadRequestIsCurrent(), because std::mutex is not recursive.
  std::lock_guard lock(ownerMutex);
  if (!isCurrentLocked(*currentOnThread)) {
    return false;
  }
  change();
  return true;
}

void showForThreadRequest(std::string markdown, void (*show)(const QString&), bool progress) {
  const QString text = QString::fromStdString(markdown);
  showForThreadRequest([show, text] { show(text); }, text, progress);
}

void showForThreadRequest(std::function<void()> show, QString shownText, bool progress) {
  ui::runOnUiThread(
      QCoreApplication::instance(),
      [request = currentOnThread, show = std::move(show), text = std::move(shownText), progress] {
        // Checked when the closure runs, not when it is handed over, so a text overtaken by a stop
        // or a newer request is dropped.
        if (request && !isCurrent(*request)) {
          return;
        }
        show();
        busy_state::panelShown(text, progress);
      });
}

void runForThreadRequest(std::function<void()> change) {
  ui::runOnUiThread(QCoreApplication::instance(),
                    [request = currentOnThread, change = std::move(change)] {
                      if (request && !isCurrent(*request)) {
                        return;
                      }
                      change();
                    });
}

namespace {

// The streamed answer so far, shared between the request thread and the UI thread's renders.
struct PartialAnswer {
  std::mutex mutex;
  std::string text;
  bool renderPending = false;
};

} // namespace

llm::RequestControl
controlForThreadRequest(std::function<QString(const std::string&)> partialText) {
  llm::RequestControl control = stopControlForThreadRequest();
  const std::shared_ptr<OwnedRequest> request = currentOnThread;
  // Read once per control; switching the choice later affects the next request, not this one.
  control.stream = streamChoice.load();
  if (!control.stream) {
    // Without streaming, onPiece stays unset and `partialText` is never called.
    return control;
  }
  auto partial = std::make_shared<PartialAnswer>();
  auto compose =
      std::make_shared<std::function<QString(const std::string&)>>(std::move(partialText));
  control.onPiece = [partial, compose, request](std::string_view piece) {
    std::lock_guard lock(partial->mutex);
    partial->text.append(piece);
    // If "He", "l" and "lo" arrive before the UI thread gets round to rendering, the first queues
    // a render and the others just append, so one render shows "Hello".
    if (partial->renderPending) {
      return; // the render already queued shows this piece too
    }
    partial->renderPending = true;
    ui::runOnUiThread(QCoreApplication::instance(), [partial, compose, request] {
      std::string snapshot;
      {
        // The text is copied and the flag cleared under one lock, so a later piece queues a new
        // render. Composing happens after the lock is released and does not hold up the request
        // thread.
        std::lock_guard lock(partial->mutex);
        snapshot = partial->text;
        partial->renderPending = false;
      }
      if (request && !isCurrent(*request)) {
        return;
      }
      const QString shown = (*compose)(snapshot);
      if (request) {
        // Kept for stopRunningRequests(), which puts the stopped notice after it.
        request->partialShown = shown;
      }
      // One build at a time for the whole growing answer, the newest text next.
      showGrowingOutput(shown);
      busy_state::panelShown(shown, false);
    });
  };
  return control;
}

llm::RequestControl stopControlForThreadRequest() {
  llm::RequestControl control;
  if (currentOnThread) {
    control.cancel = currentOnThread->cancel;
  }
  return control;
}

bool threadRequestWasStopped() {
  return lastWasStopped;
}

void stopRunningRequests() {
  std::shared_ptr<OwnedRequest> newest;
  {
    std::lock_guard lock(ownerMutex);
    // The newest request must be found before stopOpenLocked() marks it stopped, or this test
    // would never match.
    for (const auto& request : open) {
      if (request->id == latestId && !request->stopped) {
        newest = request;
      }
    }
    stopOpenLocked();
  }
  if (!newest) {
    return; // nothing runs: Stop changes nothing
  }
  // Ends the busy state at once instead of waiting for the request's thread to unwind; the scope's
  // destructor reports the same id again.
  busy_state::requestFinished(newest->id);
  // What a streamed answer had shown stays: the user stopped it to read it, not to lose it.
  const std::string stopped = fillTemplate(common_texts::kStopped, {newest->description});
  updateOutputContent(
      toQString(newest->partialShown.isEmpty()
                    ? stopped
                    : partialAnswerThen(newest->partialShown.toStdString(), stopped)));
  logLine(fillTemplate(common_texts::kStoppedLog, {newest->logName}));
}

bool requestRunning() {
  std::lock_guard lock(ownerMutex);
  // A stopped request may still be in `open` while its thread winds down, so a non-empty list
  // alone does not mean one is running.
  return std::ranges::any_of(open, [](const auto& request) { return isCurrentLocked(*request); });
}

void setStreamAnswers(bool on) {
  streamChoice = on;
}

bool streamAnswers() {
  return streamChoice.load();
}

} // namespace app
