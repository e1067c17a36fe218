#pragma once

// The headless sway session that tests/support/with-wayland starts: its commands, and another
// program's window of a known colour and text on one of its outputs.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <memory>

#include "support/ui_wait.h"

namespace wayland_test {

// with-wayland's outputs.
inline const QRect kFirstOutput(0, 0, 1920, 1080);
inline const QRect kSecondOutput(1920, 0, 1280, 720);

// Runs one sway command over its IPC socket; its reply.
inline QString Sway(const QStringList& arguments) {
  QProcess sway;
  sway.start(QStringLiteral("swaymsg"), arguments);
  sway.waitForFinished(10000);
  return QString::fromUtf8(sway.readAllStandardOutput());
}

// New windows open on `output` ("HEADLESS-2").
inline void FocusOutput(const QString& output) {
  Sway({QStringLiteral("focus output ") + output});
}

// colour_card (its path in TARNWHISTLE_COLOUR_CARD) running, mapped on the focused output.
class ColourCard {
public:
  ColourCard(const QString& colour, const QString& text) {
    process_.start(QStringLiteral(TARNWHISTLE_COLOUR_CARD), {colour, text});
    ready_ = process_.waitForStarted() && testing_support::WaitUntil([] {
               return Sway({QStringLiteral("-t"), QStringLiteral("get_tree")})
                   .contains(QStringLiteral("\"colour card\""));
             });
    QTest::qWait(300); // its first frame
  }
  ~ColourCard() {
    process_.kill();
    process_.waitForFinished();
  }
  ColourCard(const ColourCard&) = delete;
  ColourCard& operator=(const ColourCard&) = delete;
  bool ready() const { return ready_; }

private:
  QProcess process_;
  bool ready_ = false;
};

} // namespace wayland_test
