#pragma once

// The real program's controls as a screen reader sees them, read over AT-SPI. For tests whose
// target defines TARNWHISTLE_ATSPI_DRIVER.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "support/atspi_driver.h"
#include "support/ui_wait.h"

namespace testing_support {

struct Control {
  QString role;
  QString name;
  QString text;
  bool enabled = false;
  bool focused = false;
  bool focusable = false;
  bool showing = false;
};

inline std::vector<Control> controlsOf(qint64 pid) {
  std::vector<Control> controls;
  for (const QString& line : RunAtspiDriver({"dump", QString::number(pid)}).split(u'\n')) {
    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
    if (!object.isEmpty()) {
      controls.push_back({object["role"].toString(), object["name"].toString(),
                          object["text"].toString(), object["enabled"].toBool(),
                          object["focused"].toBool(), object["focusable"].toBool(),
                          object["showing"].toBool()});
    }
  }
  return controls;
}

// The first control with this role and name (and, when given, what `ready` asks), once there is
// one within `timeout`.
inline std::optional<Control>
control(qint64 pid, const QString& role, const QString& name,
        const std::function<bool(const Control&)>& ready = {},
        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  std::optional<Control> found;
  WaitUntil(
      [&] {
        for (const Control& each : controlsOf(pid)) {
          if (each.role == role && each.name == name && (!ready || ready(each))) {
            found = each;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

} // namespace testing_support
