#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testing_support {

// Runs tests/setup/atspi_driver.py (its path comes from the including target's
// TARNWHISTLE_ATSPI_DRIVER definition) and returns what it printed.
inline QString RunAtspiDriver(const QStringList& arguments, int* exitCode = nullptr) {
  QProcess driver;
  driver.start(QStringLiteral("/usr/bin/python3"),
               QStringList{QStringLiteral(TARNWHISTLE_ATSPI_DRIVER)} + arguments);
  driver.waitForFinished(60000);
  if (exitCode != nullptr) {
    *exitCode = driver.exitStatus() == QProcess::NormalExit ? driver.exitCode() : -1;
  }
  return QString::fromUtf8(driver.readAllStandardOutput());
}

} // namespace testing_support
