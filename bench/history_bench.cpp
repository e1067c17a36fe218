// What keeping every answer costs the user.
//
// "Record": the UI thread's longest pause (a 1 ms timer's largest gap) while a request thread
// records 20 capture turns, each with a full-screen capture turned into PNG and written, against
// the same loop recording nothing, in the same run (medians of five rounds).
// "Search": the median of 50 searches for a word of one answer among 10,000 turns, against the
// median of listing the newest conversations (no search) in the same database.
// "Delete": the median of deleting 20 conversations with Store::Delete, which leaves none of
// their text in the file, against the median of deleting 20 others of the same database the way
// Delete did before (the rows alone, on a connection without secure_delete), interleaved.
// "OpenView": from File ▸ "History" until its list holds the newest conversations of that
// database, against opening an empty dialog of the same size.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QMainWindow>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <thread>
#include <vector>

#include "app/common/app_state.h"
#include "app/history/history_recording.h"
#include "app/history/history_view.h"
#include "history/store.h"
#include "llm/ollama_client.h"

namespace {

// The longest gap between ticks of a 1 ms timer while `work` runs on another thread.
double longestPauseMs(const std::function<void()>& work) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  qint64 longest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start();
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    work();
    finished = true;
  });
  while (!finished) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  worker.join();
  return static_cast<double>(longest) / 1e6;
}

// A 1920x1080 screen of text, as the capture flows leave it.
void writeCapture() {
  QImage screen(1920, 1080, QImage::Format_RGB888);
  screen.fill(Qt::white);
  QPainter painter(&screen);
  for (int line = 0; line < 60; ++line) {
    painter.drawText(10, 16 * (line + 1),
                     QStringLiteral("def solve_%1(values): return sum(values)"
                                    " # a line of code on the screen")
                         .arg(line));
  }
  painter.end();
  screen.save(QString::fromLatin1(llm::kCaptureFileName), "BMP");
}

history::Turn turn(int i) {
  return {.kind = i % 5 == 0 ? "capture" : "question",
          .model = "llava:7b",
          .mode = "text",
          .timeMs = 1'700'000'000'000 + i * 1000,
          .question = "question number " + std::to_string(i) + " about the code",
          .prompt = "prompt",
          .answer = "## Answer " + std::to_string(i) +
                    "\n\nThe function sums the values and returns the total; word" +
                    std::to_string(i) + " appears once. " + std::string(600, 'x')};
}

// 10,000 turns in 2,000 conversations of five.
history::StorePaths filledHistory(const QTemporaryDir& dir) {
  const history::StorePaths paths{dir.filePath("history.sqlite3").toStdString(),
                                  dir.filePath("captures").toStdString()};
  auto store = history::Store::Open(paths).value();
  std::int64_t conversation = 0;
  for (int i = 0; i < 10'000; ++i) {
    conversation = store->AddTurn(i % 5 == 0 ? 0 : conversation, turn(i))->conversationId;
  }
  return paths;
}

double medianMs(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_Record(benchmark::State& state) {
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());
  writeCapture();
  app::startHistory(
      {dir.filePath("history.sqlite3").toStdString(), dir.filePath("captures").toStdString()});
  // Five rounds of each, their medians: on a shared machine one round can meet another program's
  // burst.
  std::vector<double> recordings, idles;
  // A capture's request keeps the bytes it sent.
  const app::RequestRecord request{
      .model = "llava:7b", .mayKeep = true, .image = llm::ReadCaptureFile().value()};
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      idles.push_back(longestPauseMs([] { std::this_thread::sleep_for(std::chrono::seconds(1)); }));
      recordings.push_back(longestPauseMs([&] {
        for (int i = 0; i < 20; ++i) {
          app::recordTurn(request, app::startConversation(), turn(i * 5));
        }
        // Until the history thread has written them all.
        std::atomic<bool> written{false};
        app::runOnHistory([&](history::Store*) { written = true; });
        while (!written) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }));
    }
  }
  app::stopHistory();
  const double recording = medianMs(recordings);
  const double idle = medianMs(idles);
  state.counters["pause_ms"] = recording;
  state.counters["idle_pause_ms"] = idle;
  state.counters["added_ms"] = recording - idle;
  state.counters["ratio"] = recording / std::max(idle, 0.001);
}

void BM_Search(benchmark::State& state) {
  QTemporaryDir dir;
  const auto paths = filledHistory(dir);
  auto store = history::Store::Open(paths).value();
  std::vector<double> searches, listings;
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      QElapsedTimer clock;
      clock.start();
      const auto found = store->Find("word" + std::to_string(i * 97 + 3), 500).value();
      searches.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
      benchmark::DoNotOptimize(found);
      clock.restart();
      const auto listed = store->Find("", 500).value();
      listings.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
      benchmark::DoNotOptimize(listed);
    }
  }
  state.counters["search_median_ms"] = medianMs(searches);
  state.counters["list_median_ms"] = medianMs(listings);
  state.counters["ratio"] = medianMs(searches) / std::max(medianMs(listings), 0.001);
}

void BM_Delete(benchmark::State& state) {
  QTemporaryDir dir;
  const auto paths = filledHistory(dir);
  auto store = history::Store::Open(paths).value();
  std::vector<double> deletes, rowsOnly;
  {
    QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "rows-only");
    plain.setDatabaseName(QString::fromStdString(paths.database));
    plain.open();
    QSqlQuery(plain).exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    QSqlQuery(plain).exec(QStringLiteral("PRAGMA synchronous = FULL"));
    const auto newest = store->Find("", 40).value();
    for (auto _ : state) {
      for (std::size_t i = 0; i + 1 < newest.size(); i += 2) {
        QElapsedTimer clock;
        clock.start();
        QSqlQuery rows(plain);
        rows.prepare(QStringLiteral("DELETE FROM conversations WHERE id = ?"));
        rows.addBindValue(QVariant::fromValue<qlonglong>(newest[i].id));
        rows.exec();
        rowsOnly.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        rows.finish();
        clock.restart();
        const auto failed = store->Delete(newest[i + 1].id);
        deletes.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (failed) {
          state.SkipWithError(failed->c_str());
        }
      }
    }
    plain.close();
  }
  QSqlDatabase::removeDatabase("rows-only");
  state.counters["delete_median_ms"] = medianMs(deletes);
  state.counters["rows_only_median_ms"] = medianMs(rowsOnly);
  state.counters["ratio"] = medianMs(deletes) / std::max(medianMs(rowsOnly), 0.001);
}

void BM_OpenView(benchmark::State& state) {
  QTemporaryDir dir;
  const auto paths = filledHistory(dir);
  app::startHistory(paths);
  QMainWindow window;
  window.resize(900, 700);
  window.show();
  double open = 0;
  double empty = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    {
      QDialog plain(&window);
      plain.resize(720, 480);
      plain.open();
      QApplication::processEvents();
      empty = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }
    clock.restart();
    QDialog* view = app::showHistoryView(&window);
    auto* list = view->findChild<QListWidget*>();
    while (list->count() == 0 && clock.elapsed() < 10'000) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    open = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    view->close();
  }
  app::stopHistory();
  state.counters["open_ms"] = open;
  state.counters["empty_dialog_ms"] = empty;
  state.counters["ratio"] = open / std::max(empty, 0.001);
}

} // namespace

BENCHMARK(BM_Record)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenView)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
