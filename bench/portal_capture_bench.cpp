// Full-screen capture on Wayland, the step a user waits on after pressing "Full Screen": the
// desktop's screenshot portal through to the BMP capture file, measured in the same session and
// run against `grim`, the direct wlroots capture of the same output to a PNG file. Reported as
// medians and their ratio; the goal is at most 1.3 times grim's time.
//
// Runs in tests/support/with-wayland's session (two outputs; the first, HEADLESS-1 at 0,0, is
// the one captured).

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "screenshot/portal/portal_picture.h"
#include "screenshot/portal/screenshot_request.h"

namespace {

constexpr int kRounds = 10;
const QRect kDesktop(0, 0, 3200, 1080);
const QRect kOutput(0, 0, 1920, 1080);

std::string scratchPath(const char* name) {
  return "/tmp/portal_capture_bench_" + std::to_string(::getpid()) + "_" + name;
}

// Where the portal path's time goes, summed over every capture: the desktop's answer, reading and
// decoding its picture, storing the output's part as the BMP.
double answerMs = 0;
double readMs = 0;
double storeMs = 0;
int portalCaptures = 0;

double since(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// One capture the way the program takes one; false when a step failed.
bool portalCapture(const std::string& target) {
  QElapsedTimer step;
  step.start();
  QEventLoop loop;
  std::optional<screenshot::portal::Outcome> outcome;
  screenshot::portal::ScreenshotRequest::start(QDBusConnection::sessionBus(),
                                               [&](screenshot::portal::Outcome answer) {
                                                 outcome = std::move(answer);
                                                 loop.quit();
                                               });
  loop.exec();
  if (!outcome || !outcome->has_value()) {
    return false;
  }
  answerMs += since(step);
  step.restart();
  const auto picture = screenshot::portal::TakePicture(**outcome);
  if (!picture) {
    return false;
  }
  readMs += since(step);
  step.restart();
  const bool stored =
      screenshot::portal::StorePicture(
          *picture, screenshot::portal::OutputInPicture(picture->size(), kDesktop, kOutput), target)
          .has_value();
  storeMs += since(step);
  ++portalCaptures;
  return stored;
}

bool grimCapture(const std::string& target) {
  return QProcess::execute(QStringLiteral("grim"),
                           {QStringLiteral("-o"), QStringLiteral("HEADLESS-1"),
                            QString::fromStdString(target)}) == 0;
}

// Median milliseconds of kRounds runs after one warm-up; nothing when a run failed.
std::optional<double> medianMs(bool (*capture)(const std::string&), const std::string& target) {
  if (!capture(target)) {
    return std::nullopt;
  }
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    QElapsedTimer timer;
    timer.start();
    if (!capture(target)) {
      return std::nullopt;
    }
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const std::string bmp = scratchPath("capture.bmp");
  const std::string png = scratchPath("grim.png");
  // Alternated, so both see the same load on a shared machine.
  std::vector<double> portal;
  std::vector<double> grim;
  for (int pass = 0; pass < 3; ++pass) {
    const auto portalMs = medianMs(portalCapture, bmp);
    const auto grimMs = medianMs(grimCapture, png);
    if (!portalMs || !grimMs) {
      std::fprintf(stderr, "portal_capture_bench: a capture failed (portal %s, grim %s)\n",
                   portalMs ? "ok" : "failed", grimMs ? "ok" : "failed");
      return 1;
    }
    portal.push_back(*portalMs);
    grim.push_back(*grimMs);
  }
  std::remove(bmp.c_str());
  std::remove(png.c_str());
  std::ranges::sort(portal);
  std::ranges::sort(grim);
  const double ratio = portal[1] / grim[1];
  std::printf("portal capture to BMP (1920x1080 output): %.1f ms median\n", portal[1]);
  std::printf("grim -o HEADLESS-1 to PNG:                %.1f ms median\n", grim[1]);
  std::printf("  of which: desktop's answer %.1f ms, reading its PNG %.1f ms, storing the BMP %.1f "
              "ms (means)\n",
              answerMs / portalCaptures, readMs / portalCaptures, storeMs / portalCaptures);
  std::printf("ratio portal/grim: %.2f (goal <= 1.30) %s\n", ratio,
              ratio <= 1.3 ? "met" : "NOT met");
  return 0;
}
