// Time from starting a process to its window being managed on the X server, for Tarnwhistle's
// direct start (setup done, tools found, no model server listening) and for two baselines built in
// the same run: a bare Qt Widgets window, and one that shows a line of text.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

#include "quiet_spawn.h"

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  auto* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return value;
}

// True once the window manager lists a client window titled `title`.
bool windowManaged(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t clientList,
                   xcb_atom_t wmName, xcb_atom_t utf8, const std::string& title) {
  auto* list = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, root, clientList, XCB_ATOM_WINDOW, 0, 1024),
      nullptr);
  if (list == nullptr) {
    return false;
  }
  const auto* windows = static_cast<xcb_window_t*>(xcb_get_property_value(list));
  const int count = xcb_get_property_value_length(list) / 4;
  bool found = false;
  for (int i = 0; i < count && !found; ++i) {
    auto* name = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, windows[i], wmName, utf8, 0, 256), nullptr);
    if (name != nullptr) {
      const std::string text(static_cast<const char*>(xcb_get_property_value(name)),
                             static_cast<std::size_t>(xcb_get_property_value_length(name)));
      found = text == title;
      std::free(name);
    }
  }
  std::free(list);
  return found;
}

struct Launch {
  std::string program;
  std::string title;
  std::vector<std::string> environment;
};

// Starts launches and watches the window manager's client list for their windows.
class Starter {
public:
  Starter() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) {
      return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    clientList_ = atom(connection_, "_NET_CLIENT_LIST");
    wmName_ = atom(connection_, "_NET_WM_NAME");
    utf8_ = atom(connection_, "UTF8_STRING");
  }
  ~Starter() { xcb_disconnect(connection_); }
  Starter(const Starter&) = delete;
  Starter& operator=(const Starter&) = delete;

  bool connected() const { return xcb_connection_has_error(connection_) == 0; }

  // Starts `launch` and returns once its window is managed; 0 if it could not be started.
  pid_t startAndAwaitWindow(const Launch& launch, const std::vector<std::string>& environment) {
    const pid_t pid = bench_spawn::startQuietly({launch.program}, environment);
    if (pid <= 0) {
      return 0;
    }
    while (!managed(launch.title)) {
      usleep(500);
    }
    return pid;
  }

  // Ends the process and waits until the window manager has dropped its window, so that the next
  // start does not find it.
  void stop(pid_t pid, const Launch& launch) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    while (managed(launch.title)) {
      usleep(1000);
    }
  }

private:
  bool managed(const std::string& title) {
    return windowManaged(connection_, root_, clientList_, wmName_, utf8_, title);
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  xcb_atom_t clientList_ = 0;
  xcb_atom_t wmName_ = 0;
  xcb_atom_t utf8_ = 0;
};

void measureStartUp(benchmark::State& state, const Launch& launch) {
  Starter starter;
  if (!starter.connected()) {
    state.SkipWithError("no X server");
    return;
  }
  const std::vector<std::string> environment = bench_spawn::environmentWith(launch.environment);
  for (auto _ : state) {
    const pid_t pid = starter.startAndAwaitWindow(launch, environment);
    if (pid == 0) {
      state.SkipWithError("cannot start the program");
      break;
    }
    state.PauseTiming();
    starter.stop(pid, launch);
    state.ResumeTiming();
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The two kinds start by turns, each pair's ratio (`measured` over `baseline`) taken from two
// starts a fraction of a second apart: a shared machine whose speed drifts within seconds weighs
// on both starts of a pair alike, where rounds of ten starts of one kind can each meet a different
// machine.
void measurePairs(benchmark::State& state, const Launch& baseline, const Launch& measured) {
  Starter starter;
  if (!starter.connected()) {
    state.SkipWithError("no X server");
    return;
  }
  const Launch* launches[2] = {&baseline, &measured};
  const std::vector<std::string> environments[2] = {
      bench_spawn::environmentWith(baseline.environment),
      bench_spawn::environmentWith(measured.environment)};
  std::vector<double> ratios;
  std::vector<double> milliseconds[2];
  bool measuredFirst = false;
  for (auto _ : state) {
    double seconds[2] = {0, 0};
    for (int turn = 0; turn < 2; ++turn) {
      const int kind = (turn == 0) == measuredFirst ? 1 : 0;
      const auto begin = std::chrono::steady_clock::now();
      const pid_t pid = starter.startAndAwaitWindow(*launches[kind], environments[kind]);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
      if (pid == 0) {
        state.SkipWithError("cannot start the program");
        return;
      }
      starter.stop(pid, *launches[kind]);
      seconds[kind] = took.count();
    }
    measuredFirst = !measuredFirst;
    state.SetIterationTime(seconds[0] + seconds[1]);
    milliseconds[0].push_back(seconds[0] * 1000);
    milliseconds[1].push_back(seconds[1] * 1000);
    ratios.push_back(seconds[1] / seconds[0]);
  }
  if (!ratios.empty()) {
    state.counters["baseline_ms"] = median(milliseconds[0]);
    state.counters["measured_ms"] = median(milliseconds[1]);
    state.counters["ratio"] = median(ratios);
  }
}

} // namespace

int main(int argc, char** argv) {
  // A returning user's home and a PATH on which both required tools are found.
  QTemporaryDir home;
  QDir(home.path()).mkpath(QStringLiteral(".tarnwhistle"));
  QFile settings(home.path() + QStringLiteral("/.tarnwhistle/config.json"));
  settings.open(QIODevice::WriteOnly);
  settings.write(R"({"setup_completed": true})");
  settings.close();
  QTemporaryDir tools;
  QFile ollama(tools.path() + QStringLiteral("/ollama"));
  ollama.open(QIODevice::WriteOnly);
  ollama.write("#!/bin/sh\necho 'ollama version is 0.0.0'\n");
  ollama.close();
  ollama.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

  const Launch baseline{MINIMAL_WINDOW_PATH, "Minimal Qt Window", {}};
  const Launch textBaseline{MINIMAL_TEXT_WINDOW_PATH, "Minimal Qt Text Window", {}};
  const Launch tarnwhistle{TARNWHISTLE_PATH,
                           "Tarnwhistle",
                           {"HOME=" + home.path().toStdString(),
                            "PATH=" + tools.path().toStdString() + ":" + std::getenv("PATH")}};
  // Five rounds of ten starts each, the two kinds' rounds in random order: a machine that
  // slows down or speeds up during the run then weighs on both alike.
  for (const auto& [name, launch] : {std::pair{"StartUp/MinimalQtWindow", &baseline},
                                     std::pair{"StartUp/Tarnwhistle", &tarnwhistle}}) {
    benchmark::RegisterBenchmark(name, measureStartUp, *launch)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  // What any text costs a start, and what Tarnwhistle costs above that.
  for (const auto& [name, first, second] :
       {std::tuple{"StartUp/TarnwhistleAgainstBareByTurns", &baseline, &tarnwhistle},
        std::tuple{"StartUp/TextWindowAgainstBareByTurns", &baseline, &textBaseline},
        std::tuple{"StartUp/TarnwhistleAgainstTextWindowByTurns", &textBaseline, &tarnwhistle}}) {
    benchmark::RegisterBenchmark(name, measurePairs, *first, *second)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(40);
  }
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave); // a later argument may turn it off
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
