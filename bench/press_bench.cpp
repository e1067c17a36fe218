// From the user's action to the vision request arriving at the model server, for the real program
// running on this benchmark's X server, beside the floor measured in the same run: what any
// program must do for that press in-process (its window off the screen, the display captured,
// the capture's BMP bytes Base64-encoded into the request body).
//
// The press is `tarnwhistle --full-screen` started while a copy runs, which hands the capture to
// that copy and exits; the time runs from the command's start until the whole request body has
// reached a stand-in Ollama on loopback. The ratio of the two medians is printed at the end.
// PRESS_BENCH_BASELINE=/path/to/an/older/tarnwhistle presses that build in the same rounds.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "llm/request_body.h"
#include "managed_window.h"
#include "paced_stream_server.h"
#include "platform/files.h"
#include "quiet_spawn.h"
#include "screenshot/capture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string jsonAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A loopback Ollama with one vision model that notes when each generation request has arrived
// whole, and answers at once.
class StandInServer {
public:
  StandInServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] { acceptLoop(); });
  }
  ~StandInServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (accepting_.joinable()) {
      accepting_.join();
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_ == 0; });
  }

  int port() const { return port_; }

  std::size_t generations() {
    std::lock_guard lock(mutex_);
    return arrivals_.size();
  }
  // When generation number `index` (from 0) arrived, waiting up to `limit` for it.
  std::optional<Clock::time_point> arrival(std::size_t index, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return arrivals_.size() > index; })) {
      return std::nullopt;
    }
    return arrivals_[index];
  }

private:
  void acceptLoop() {
    while (true) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        return;
      }
      {
        std::lock_guard lock(mutex_);
        ++open_;
      }
      std::thread([this, client] {
        answer(client);
        ::close(client);
        std::lock_guard lock(mutex_);
        --open_;
        changed_.notify_all();
      }).detach();
    }
  }

  void answer(int client) {
    Clock::time_point began;
    const std::string line = streaming_bench::readRequest(client, &began);
    const Clock::time_point arrived = Clock::now();
    if (line.starts_with("POST /api/generate") || line.starts_with("POST /api/chat")) {
      {
        std::lock_guard lock(mutex_);
        arrivals_.push_back(arrived);
        transfers_.push_back(std::chrono::duration<double>(arrived - began).count());
        changed_.notify_all();
      }
      streaming_bench::writeAll(
          client, jsonAnswer(R"({"model":"llava:7b","response":"Nothing to see.","done":true,)"
                             R"("done_reason":"stop"})"
                             "\n"));
    } else if (line.starts_with("POST /api/show")) {
      streaming_bench::writeAll(client,
                                jsonAnswer(R"({"capabilities":["completion","vision"],)"
                                           R"("model_info":{"llama.context_length":4096}})"));
    } else if (line.starts_with("GET /api/tags")) {
      streaming_bench::writeAll(
          client, jsonAnswer(R"({"models":[{"name":"llava:7b","model":"llava:7b"}]})"));
    } else {
      streaming_bench::writeAll(client, jsonAnswer("{}"));
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread accepting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> arrivals_;
  std::vector<double> transfers_;

public:
  // How long each generation request took from its first byte to its last, in seconds.
  std::vector<double> transfers() {
    std::lock_guard lock(mutex_);
    return transfers_;
  }

private:
  int open_ = 0;
};

bool exitedWell(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The real program with its own home, runtime and working directories, talking to `server`.
class RunningProgram {
public:
  // `binary`: another build of the program; empty: this build's.
  explicit RunningProgram(const StandInServer& server, std::string binary = {}) {
    char pattern[] = "/tmp/press_bench_XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(root_ + "/home/.tarnwhistle");
    std::filesystem::create_directories(root_ + "/run");
    std::filesystem::permissions(root_ + "/run", std::filesystem::perms::owner_all);
    std::ofstream(root_ + "/home/.tarnwhistle/config.json")
        << R"({"setup_completed": true, "selected_model": "llava:7b"})";
    env_ = bench_spawn::environmentWith(
        {"HOME=" + root_ + "/home", "XDG_RUNTIME_DIR=" + root_ + "/run",
         "OLLAMA_HOST=127.0.0.1:" + std::to_string(server.port()), "QT_QPA_PLATFORM=xcb"});
    const char* binaryDir = std::getenv("TARNWHISTLE_BINARY_DIR");
    binary_ = !binary.empty()
                  ? std::move(binary)
                  : std::string(binaryDir != nullptr ? binaryDir : ".") + "/src/app/tarnwhistle";
    pid_ = bench_spawn::startQuietly({binary_}, env_, root_);
  }
  ~RunningProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // `tarnwhistle ARGUMENT` in the same session, as a user or a desktop shortcut runs it.
  pid_t command(const std::string& argument) const {
    return bench_spawn::startQuietly({binary_, argument}, env_, root_);
  }

private:
  std::string root_;
  std::string binary_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
};

// Whether a window titled exactly "Tarnwhistle" is mapped, asked of the X server.
bool programWindowShown() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool shown = false;
  if (xcb_connection_has_error(connection) == 0) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    // openbox reparents: the title is on the client window, one level down.
    std::vector<xcb_window_t> windows;
    if (tree != nullptr) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        windows.push_back(children[i]);
        if (auto* inner = xcb_query_tree_reply(connection, xcb_query_tree(connection, children[i]),
                                               nullptr)) {
          const xcb_window_t* grand = xcb_query_tree_children(inner);
          windows.insert(windows.end(), grand, grand + xcb_query_tree_children_length(inner));
          std::free(inner);
        }
      }
      std::free(tree);
    }
    for (const xcb_window_t window : windows) {
      auto* attributes = xcb_get_window_attributes_reply(
          connection, xcb_get_window_attributes(connection, window), nullptr);
      const bool viewable =
          attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      if (!viewable) {
        continue;
      }
      auto* name = xcb_get_property_reply(
          connection,
          xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 64), nullptr);
      if (name != nullptr) {
        const std::string title(static_cast<const char*>(xcb_get_property_value(name)),
                                static_cast<std::size_t>(xcb_get_property_value_length(name)));
        shown = shown || title == "Tarnwhistle";
        std::free(name);
      }
    }
  }
  xcb_disconnect(connection);
  return shown;
}

bool waitFor(const auto& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double secondsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double>(end - start).count();
}

// The in-process floor of a press: a window off the screen and its place given time to repaint,
// the display captured to a BMP file and read back, the vision request body built from it.
std::optional<double> floorOnce(bench_window::ManagedWindow& window, const std::string& path) {
  const auto start = Clock::now();
  if (!window.hide()) {
    return std::nullopt;
  }
  std::this_thread::sleep_for(screenshot::kRepaintAfterHiding);
  if (!screenshot::CaptureDisplayToBmpFile(0, path)) {
    return std::nullopt;
  }
  auto bytes = platform::ReadWholeFile(path);
  std::string body = llm::BuildVisionRequestBody("llava:7b", "Analyze this.", *bytes);
  benchmark::DoNotOptimize(body.data());
  const double elapsed = secondsSince(start);
  window.show();
  return elapsed;
}

// `tarnwhistle --full-screen` handed to the running copy, until its request arrived whole; the
// time the command itself took goes to `commandSeconds`.
std::optional<double> pressOnce(const RunningProgram& program, StandInServer& server,
                                double& commandSeconds) {
  const std::size_t before = server.generations();
  const auto start = Clock::now();
  if (!exitedWell(program.command("--full-screen"))) {
    return std::nullopt;
  }
  commandSeconds = secondsSince(start);
  const auto arrived = server.arrival(before, 20s);
  if (!arrived) {
    return std::nullopt;
  }
  return secondsSince(start, *arrived);
}

struct Samples {
  std::vector<double> floor, press, command, baseline, transfer;
};
Samples samples;

// Floor and presses alternate, so that the load of a shared machine weighs on both alike. With
// PRESS_BENCH_BASELINE naming another build of the program, that build runs beside this one and
// is pressed in turn too.
void BM_PressToRequest(benchmark::State& state) {
  StandInServer server;
  RunningProgram program(server);
  const char* baselinePath = std::getenv("PRESS_BENCH_BASELINE");
  std::optional<RunningProgram> baseline;
  if (baselinePath != nullptr && *baselinePath != '\0') {
    baseline.emplace(server, baselinePath);
  }
  if (server.port() == 0 || !waitFor(programWindowShown, 30s)) {
    state.SkipWithError("the program did not show its window");
    return;
  }
  std::this_thread::sleep_for(3s); // start-up's own requests and painting are over
  bench_window::ManagedWindow window;
  const std::string path = "/tmp/press_bench_floor_" + std::to_string(::getpid()) + ".bmp";
  const auto settle = [] {
    // The answer shown and the windows back before the next capture.
    waitFor(programWindowShown, 10s);
    std::this_thread::sleep_for(600ms);
  };
  for (auto _ : state) {
    state.PauseTiming();
    const auto floor = floorOnce(window, path);
    std::optional<double> before;
    double ignored = 0;
    if (baseline) {
      before = pressOnce(*baseline, server, ignored);
      settle();
    }
    state.ResumeTiming();
    double command = 0;
    const auto press = pressOnce(program, server, command);
    if (!floor || !press || (baseline && !before)) {
      state.SkipWithError("a capture or a press failed");
      break;
    }
    state.SetIterationTime(*press);
    samples.floor.push_back(*floor);
    samples.press.push_back(*press);
    samples.command.push_back(command);
    if (before) {
      samples.baseline.push_back(*before);
    }
    state.PauseTiming();
    settle();
    state.ResumeTiming();
  }
  ::unlink(path.c_str());
  samples.transfer = server.transfers();
}

BENCHMARK(BM_PressToRequest)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

void printSeries(const char* name, const std::vector<double>& values) {
  std::printf("%s (ms):", name);
  for (const double each : values) {
    std::printf(" %.0f", each * 1000);
  }
  std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSeries("floor", samples.floor);
  printSeries("press", samples.press);
  const double floor = median(samples.floor) * 1000;
  const double press = median(samples.press) * 1000;
  std::printf("median floor %.1f ms; press to request %.1f ms (the command exits after %.1f ms): "
              "press / floor = %.2f\n",
              floor, press, median(samples.command) * 1000, floor > 0 ? press / floor : 0.0);
  printSeries("request first byte to last, both builds", samples.transfer);
  if (!samples.baseline.empty()) {
    printSeries("baseline press", samples.baseline);
    const double baseline = median(samples.baseline) * 1000;
    std::printf("baseline press to request %.1f ms: baseline / floor = %.2f\n", baseline,
                floor > 0 ? baseline / floor : 0.0);
  }
  return 0;
}
