// Full-screen capture to a BMP file, the step a user waits on after pressing "Full Screen",
// measured in one run against `maim` and ImageMagick's `import` capturing the same X display to
// a file, and against the floor: a MIT-SHM GetImage into memory and nothing else.
//
// Whole-process figures (a process started, captured and exited) compare with the two tools;
// in-process figures are what a press costs inside the running program, which keeps its capture
// connection and shared-memory segment between presses (the floor's warm form does the same).
// With our window hidden for the capture, the press also waits for the window manager to take it
// off the screen and put it back: that part is measured on its own beside the whole press.
#include <benchmark/benchmark.h>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "llm/request_body.h"
#include "managed_window.h"
#include "platform/files.h"
#include "quiet_spawn.h"
#include "screenshot/capture.h"

namespace {

std::string scratchPath(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/capture_bench_" +
         std::to_string(::getpid()) + "_" + name;
}

std::string selfPath() {
  char buffer[4096];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The floor: the root window's pixels copied by the server into shared memory, nothing more.
class ShmFloor {
public:
  ShmFloor() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
      return;
    }
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const std::size_t size = std::size_t{4} * screen_->width_in_pixels * screen_->height_in_pixels;
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    address_ = shmat(id_, nullptr, 0);
    segment_ = xcb_generate_id(connection_);
    auto* error =
        xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, id_, 0));
    shmctl(id_, IPC_RMID, nullptr);
    ok_ = error == nullptr;
    std::free(error);
  }
  ~ShmFloor() {
    if (address_ != nullptr) {
      shmdt(address_);
    }
    xcb_disconnect(connection_);
  }
  bool grab() {
    auto* reply = xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, screen_->root, 0, 0, screen_->width_in_pixels,
                          screen_->height_in_pixels, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
        nullptr);
    const bool grabbed = reply != nullptr;
    std::free(reply);
    return grabbed;
  }
  bool ok() const { return ok_; }

private:
  xcb_connection_t* connection_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  int id_ = -1;
  void* address_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  bool ok_ = false;
};

// What one press does before the analysis starts.
bool captureToBmp(const std::string& path) {
  return screenshot::CaptureDisplayToBmpFile(0, path).has_value();
}

void processBenchmark(benchmark::State& state, const std::vector<std::string>& command) {
  for (auto _ : state) {
    if (bench_spawn::runQuietly(command) != 0) {
      state.SkipWithError("the command failed");
      return;
    }
  }
}

void BM_Process_Floor_ShmGetImage(benchmark::State& state) {
  processBenchmark(state, {selfPath(), "--shm-floor"});
}
void BM_Process_Tarnwhistle_CaptureToBmp(benchmark::State& state) {
  processBenchmark(state, {selfPath(), "--capture-once", scratchPath("self.bmp")});
}
void BM_Process_Maim_Bmp(benchmark::State& state) {
  processBenchmark(state, {"maim", "-u", "-f", "bmp", scratchPath("maim.bmp")});
}
void BM_Process_Maim_DefaultPng(benchmark::State& state) {
  processBenchmark(state, {"maim", "-u", scratchPath("maim.png")});
}
void BM_Process_ImportWindowRoot_Bmp(benchmark::State& state) {
  processBenchmark(state, {"import", "-window", "root", scratchPath("import.bmp")});
}

void BM_InProcess_Floor_ShmGetImageNewConnection(benchmark::State& state) {
  for (auto _ : state) {
    ShmFloor floor;
    if (!floor.ok() || !floor.grab()) {
      state.SkipWithError("MIT-SHM is not available");
      return;
    }
  }
}
void BM_InProcess_Floor_ShmGetImageWarm(benchmark::State& state) {
  ShmFloor floor;
  for (auto _ : state) {
    if (!floor.ok() || !floor.grab()) {
      state.SkipWithError("MIT-SHM is not available");
      return;
    }
  }
}
void BM_InProcess_Tarnwhistle_CaptureToBmp(benchmark::State& state) {
  const std::string path = scratchPath("inprocess.bmp");
  for (auto _ : state) {
    if (!captureToBmp(path)) {
      state.SkipWithError("capture failed");
      return;
    }
  }
}
// The window system's own part of hiding a window for a capture: off the screen and back.
void BM_InProcess_WindowSystem_UnmapThenMap(benchmark::State& state) {
  bench_window::ManagedWindow window;
  for (auto _ : state) {
    if (!window.ok() || !window.hide() || !window.show()) {
      state.SkipWithError("the window manager did not hide and show the window");
      return;
    }
  }
}
// A press with "Hide Window While Capturing" on: our window off the screen, what was under it
// given its time to repaint, the capture file written, the window back.
void BM_InProcess_Tarnwhistle_HiddenCaptureToBmp(benchmark::State& state) {
  bench_window::ManagedWindow window;
  const std::string path = scratchPath("hidden.bmp");
  for (auto _ : state) {
    if (!window.ok() || !window.hide()) {
      state.SkipWithError("the window manager did not hide the window");
      return;
    }
    std::this_thread::sleep_for(screenshot::kRepaintAfterHiding);
    if (!captureToBmp(path) || !window.show()) {
      state.SkipWithError("capture failed");
      return;
    }
  }
}

// The general path the area-capture command takes: an RGBA image, then the file.
void BM_InProcess_Tarnwhistle_CaptureRgbaThenBmp(benchmark::State& state) {
  const std::string path = scratchPath("rgba.bmp");
  for (auto _ : state) {
    auto image = screenshot::CaptureDisplay(0);
    if (!image || !screenshot::WriteBmpFileAtomically(path, *image)) {
      state.SkipWithError("capture failed");
      return;
    }
  }
}
// Everything up to the bytes that go to the model server: capture, BMP file, read back, Base64
// and the JSON body of the vision request.
void BM_InProcess_Tarnwhistle_CaptureToRequestBody(benchmark::State& state) {
  const std::string path = scratchPath("body.bmp");
  for (auto _ : state) {
    if (!captureToBmp(path)) {
      state.SkipWithError("capture failed");
      return;
    }
    auto bytes = platform::ReadWholeFile(path);
    std::string body = llm::BuildVisionRequestBody("llava:latest", "Analyze this.", *bytes);
    benchmark::DoNotOptimize(body.data());
  }
}

// What a press sends now: the capture's BMP bytes kept in memory, then the request body.
void BM_InProcess_Tarnwhistle_CaptureInMemoryToRequestBody(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = screenshot::CaptureDisplayToBmp(0);
    if (!bytes) {
      state.SkipWithError("capture failed");
      return;
    }
    std::string body = llm::BuildVisionRequestBody("llava:latest", "Analyze this.", *bytes);
    benchmark::DoNotOptimize(body.data());
  }
}
void BM_InProcess_Tarnwhistle_CaptureInMemory(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = screenshot::CaptureDisplayToBmp(0);
    benchmark::DoNotOptimize(bytes->data());
  }
}

constexpr int kRepetitions = 9;
#define CAPTURE_BENCHMARK(name, iterations)                                                        \
  BENCHMARK(name)                                                                                  \
      ->Unit(benchmark::kMillisecond)                                                              \
      ->Iterations(iterations)                                                                     \
      ->Repetitions(kRepetitions)                                                                  \
      ->ReportAggregatesOnly(true)                                                                 \
      ->UseRealTime()

CAPTURE_BENCHMARK(BM_Process_Floor_ShmGetImage, 5);
CAPTURE_BENCHMARK(BM_Process_Tarnwhistle_CaptureToBmp, 5);
CAPTURE_BENCHMARK(BM_Process_Maim_Bmp, 5);
CAPTURE_BENCHMARK(BM_Process_Maim_DefaultPng, 3);
CAPTURE_BENCHMARK(BM_Process_ImportWindowRoot_Bmp, 5);
CAPTURE_BENCHMARK(BM_InProcess_Floor_ShmGetImageNewConnection, 20);
CAPTURE_BENCHMARK(BM_InProcess_Floor_ShmGetImageWarm, 20);
CAPTURE_BENCHMARK(BM_InProcess_Tarnwhistle_CaptureToBmp, 20);
CAPTURE_BENCHMARK(BM_InProcess_Tarnwhistle_CaptureRgbaThenBmp, 20);
CAPTURE_BENCHMARK(BM_InProcess_WindowSystem_UnmapThenMap, 20);
CAPTURE_BENCHMARK(BM_InProcess_Tarnwhistle_HiddenCaptureToBmp, 20);
CAPTURE_BENCHMARK(BM_InProcess_Tarnwhistle_CaptureToRequestBody, 20);
CAPTURE_BENCHMARK(BM_InProcess_Tarnwhistle_CaptureInMemory, 20);
CAPTURE_BENCHMARK(BM_InProcess_Tarnwhistle_CaptureInMemoryToRequestBody, 20);

} // namespace

int main(int argc, char** argv) {
  // The child modes of the whole-process figures.
  if (argc == 2 && std::strcmp(argv[1], "--shm-floor") == 0) {
    ShmFloor floor;
    return floor.ok() && floor.grab() ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--capture-once") == 0) {
    return captureToBmp(argv[2]) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* name : {"self.bmp", "maim.bmp", "maim.png", "import.bmp", "inprocess.bmp",
                           "rgba.bmp", "body.bmp", "hidden.bmp"}) {
    ::unlink(scratchPath(name).c_str());
  }
  return 0;
}
