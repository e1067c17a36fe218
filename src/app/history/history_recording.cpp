#include "app/history/history_recording.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "app/common/dialogs.h"
#include "app/common/log.h"
#include "app/models/server_choice.h"
#include "history/history_thread.h"
#include "history/store.h"
#include "llm/model_server.h"

namespace app {
namespace {

// A capture is a few megabytes; a file far beyond any screen is not kept.
constexpr std::int64_t kLargestCapture = std::int64_t{256} << 20;
// Qt's PNG "quality" 80 is zlib level 2.
constexpr int kPngQuality = 80;

std::mutex historyMutex;
std::unique_ptr<history::HistoryThread> historyThread;
std::optional<std::string> openProblem;
std::shared_ptr<ConversationHandle> conversation;

// Read by request threads when they record; written on the UI thread.
std::atomic<std::uint64_t> clearCount{0};

// The capture as PNG: a twentieth of the BMP's size for a screen of text.
std::string pngOf(const std::string& bmp) {
  const QImage image =
      QImage::fromData(QByteArrayView(bmp.data(), static_cast<qsizetype>(bmp.size())));
  if (image.isNull()) {
    return {};
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // A light compression: a screen of text still shrinks twentyfold, for a fraction of the CPU
  // time the default level takes from the rest of the machine.
  image.save(&buffer, "PNG", kPngQuality);
  return png.toStdString();
}

} // namespace

std::string answerOf(const llm::AnswerResult& answer) {
  return answer ? answer->text : answer.error().partialAnswer;
}

history::TurnEnd endOf(const llm::AnswerResult& answer) {
  if (answer) {
    return answer->reachedLengthLimit ? history::TurnEnd::Length : history::TurnEnd::Done;
  }
  return answer.error().stopped ? history::TurnEnd::Stopped : history::TurnEnd::Error;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void startHistory(const history::StorePaths& paths) {
  keepHistoryInForce(currentPreferences().KeepHistory);
  // Closed while the application object still exists: Qt SQL's own registry goes with it.
  static const bool closedAtExit = [] {
    qAddPostRoutine([] { stopHistory(); });
    return true;
  }();
  (void)closedAtExit;
  auto thread =
      std::make_unique<history::HistoryThread>(paths, [](std::optional<std::string> problem) {
        if (problem) {
          logLine(*problem);
        }
        std::lock_guard lock(historyMutex);
        openProblem = std::move(problem);
      });
  std::unique_ptr<history::HistoryThread> previous;
  {
    std::lock_guard lock(historyMutex);
    previous = std::exchange(historyThread, std::move(thread));
    conversation.reset();
  }
  // Joined outside the lock, which its start may still be waiting for.
  previous.reset();
}

void stopHistory() {
  std::unique_ptr<history::HistoryThread> stopping;
  {
    std::lock_guard lock(historyMutex);
    stopping = std::move(historyThread);
    openProblem.reset();
    conversation.reset();
  }
  // Joined outside the lock: a job still running may ask for it.
  stopping.reset();
}

std::optional<std::string> historyProblem() {
  std::lock_guard lock(historyMutex);
  return openProblem;
}

void runOnHistory(std::function<void(history::Store*)> job) {
  std::lock_guard lock(historyMutex);
  if (historyThread) {
    historyThread->post(std::move(job));
  }
}

void setKeepHistory(QWidget* window, bool on) {
  keepHistoryInForce(on);
  storePreferences(
      window, [on](config::Preferences& changed) { changed.KeepHistory = on; },
      [] { keepHistoryInForce(currentPreferences().KeepHistory); });
}

std::uint64_t historyClears() {
  return clearCount;
}

void noteHistoryCleared() {
  ++clearCount;
}

bool beganAfterLastClear(const RequestRecord& request) {
  return request.clears == clearCount;
}

std::shared_ptr<ConversationHandle> startConversation() {
  auto started = std::make_shared<ConversationHandle>();
  std::lock_guard lock(historyMutex);
  conversation = started;
  return started;
}

std::shared_ptr<ConversationHandle> currentConversation() {
  std::lock_guard lock(historyMutex);
  if (!conversation) {
    conversation = std::make_shared<ConversationHandle>();
  }
  return conversation;
}

void continueConversation(std::int64_t id) {
  auto opened = std::make_shared<ConversationHandle>();
  // Set on the history thread, like every other write of the id, after the jobs before it.
  runOnHistory([opened, id](history::Store*) { opened->id = id; });
  std::lock_guard lock(historyMutex);
  conversation = opened;
}

void recordTurn(const RequestRecord& request, const std::shared_ptr<ConversationHandle>& into,
                history::Turn turn) {
  if (!request.mayKeep || !beganAfterLastClear(request) || !into) {
    return;
  }
  std::string capture = static_cast<std::int64_t>(request.image.size()) <= kLargestCapture
                            ? request.image
                            : std::string();
  runOnHistory([into, turn = std::move(turn), capture = std::move(capture)](history::Store* store) {
    if (store == nullptr) {
      return;
    }
    auto recorded =
        store->AddTurn(into->id, turn, capture.empty() ? std::string() : pngOf(capture));
    if (!recorded) {
      logLine("history: turn not kept: " + recorded.error());
      return;
    }
    into->id = recorded->conversationId;
  });
}

} // namespace app
