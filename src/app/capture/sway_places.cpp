/*
 * Talks to sway by running swaymsg and reading the JSON layout tree it prints. Before a hiding,
 * askFloatingPlaces fetches the tree and collect picks out this process's floating windows;
 * afterwards restoreFloatingPlaces has restoreTry read the tree repeatedly until each title turns
 * up, and sends a command for those found tiled. The process id tells our windows from others, and
 * the title links a saved place to the newly mapped window. All results arrive through Qt signals
 * and timers, so the event loop must be running.
 */
#include "app/capture/sway_places.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <memory>
#include <optional>
#include <utility>

#include "ui/window_system.h"

namespace app::sway {
namespace {

constexpr int kRestoreTries = 50; // a window not mapped again after these is left alone
// Fifty tries have 49 pauses between them, so about 4.9 seconds plus the time of the swaymsg runs:
// a pause starts only once the previous answer is in.
constexpr int kRestoreEveryMs = 100;

// Runs swaymsg with `arguments` in the background; `done` gets its output, or nothing when it
// could not run or failed.
void swaymsg(const QStringList& arguments, std::function<void(std::optional<QByteArray>)> done) {
  // The application as parent cleans up a process still there at exit; otherwise the handlers
  // below free it after its single run.
  auto* process = new QProcess(QCoreApplication::instance());
  // Shared by both handlers. Whichever reports first empties it before calling, so the callback
  // runs at most once.
  auto finish = std::make_shared<std::function<void(std::optional<QByteArray>)>>(std::move(done));
  QObject::connect(process, &QProcess::finished, process,
                   [process, finish](int code, QProcess::ExitStatus status) {
                     const bool ok = status == QProcess::NormalExit && code == 0;
                     if (*finish) {
                       std::exchange(*finish, {})(
                           ok ? std::optional(process->readAllStandardOutput()) : std::nullopt);
                     }
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, finish](QProcess::ProcessError error) {
                     // A program that could not be started emits no finished signal, so this one
                     // error has to be reported, and the process freed, here.
                     if (error != QProcess::FailedToStart) {
                       return; // finished follows
                     }
                     if (*finish) {
                       std::exchange(*finish, {})(std::nullopt);
                     }
                     process->deleteLater();
                   });
  // With the null device as input, swaymsg reads end of file at once instead of waiting on an open
  // pipe.
  process->setStandardInputFile(QProcess::nullDevice());
  process->start(QStringLiteral("swaymsg"), arguments);
}

// Visits the node, then everything beneath it, appending in tree order. Qt's JSON classes give
// empty or zero values for missing keys, so output that is not valid JSON arrives as an empty
// object and adds nothing.
void collect(const QJsonObject& node, qint64 pid, std::vector<FloatingPlace>& places) {
  if (node.value(QStringLiteral("type")).toString() == QStringLiteral("floating_con") &&
      node.value(QStringLiteral("pid")).toInteger() == pid) {
    const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
    places.push_back(
        {node.value(QStringLiteral("name")).toString(),
         QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
               rect.value(QStringLiteral("width")).toInt(),
               rect.value(QStringLiteral("height")).toInt())});
  }
  // sway keeps tiled and floating children in separate arrays; both must be followed to reach
  // every window.
  for (const char* children : {"nodes", "floating_nodes"}) {
    for (const QJsonValue child : node.value(QLatin1String(children)).toArray()) {
      collect(child.toObject(), pid, places);
    }
  }
}

// The id of our window titled `title` in `tree` when sway has tiled it; 0 when it is not there;
// -1 when it floats already (sway floats dialogs of their own accord).
qint64 tiledWindow(const QJsonObject& node, qint64 pid, const QString& title) {
  const QString type = node.value(QStringLiteral("type")).toString();
  if ((type == QStringLiteral("con") || type == QStringLiteral("floating_con")) &&
      node.value(QStringLiteral("pid")).toInteger() == pid &&
      node.value(QStringLiteral("name")).toString() == title) {
    // Floating windows are matched too, so that they end the search with -1. Reported as 0, they
    // would keep restoreTry waiting for a window that is already there.
    return type == QStringLiteral("con") ? node.value(QStringLiteral("id")).toInteger() : -1;
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    for (const QJsonValue child : node.value(QLatin1String(children)).toArray()) {
      // Both an id and -1 stop the search, so if two of our windows share a title, the first in
      // tree order counts.
      if (const qint64 id = tiledWindow(child.toObject(), pid, title); id != 0) {
        return id;
      }
    }
  }
  return 0;
}

// Reads the tree once, settles the places whose windows are in it and leaves the rest to a later
// try. A place is dropped once its window is found floating or its command has been sent.
void restoreTry(std::vector<FloatingPlace> places, int triesLeft) {
  swaymsg({QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")},
          [places = std::move(places), triesLeft](std::optional<QByteArray> tree) mutable {
            if (!tree) {
              return; // sway is gone, or never was
            }
            const QJsonObject root = QJsonDocument::fromJson(*tree).object();
            const qint64 pid = QCoreApplication::applicationPid();
            std::vector<FloatingPlace> waiting;
            for (FloatingPlace& place : places) {
              const qint64 id = tiledWindow(root, pid, place.title);
              if (id == 0) {
                waiting.push_back(std::move(place));
                continue;
              }
              if (id < 0) {
                continue;
              }
              // con_id rather than the title: a title is a pattern to sway, and not ours to
              // escape.
              const QString command =
                  QStringLiteral("[con_id=%1] floating enable, resize set width %2 px height %3 "
                                 "px, move absolute position %4 px %5 px")
                      .arg(id)
                      .arg(place.rect.width())
                      .arg(place.rect.height())
                      .arg(place.rect.x())
                      .arg(place.rect.y());
              // For id 12 and an 800 by 600 window at 100, 50 this sends "[con_id=12] floating
              // enable, resize set width 800 px height 600 px, move absolute position 100 px 50
              // px". It is a single argument and no shell is involved, so it needs no quoting. The
              // outcome is not looked at, so a failed command is not repeated.
              swaymsg({command}, [](std::optional<QByteArray>) {});
            }
            // triesLeft includes the current try, so 1 means this was the last and the windows
            // still missing are given up.
            if (!waiting.empty() && triesLeft > 1) {
              QTimer::singleShot(kRestoreEveryMs, QCoreApplication::instance(),
                                 [waiting = std::move(waiting), triesLeft]() mutable {
                                   restoreTry(std::move(waiting), triesLeft - 1);
                                 });
            }
          });
}

// Our floating windows in sway's layout tree (`tree`, as `swaymsg -t get_tree` prints it).
std::vector<FloatingPlace> floatingPlacesIn(const QByteArray& tree, qint64 pid) {
  std::vector<FloatingPlace> places;
  collect(QJsonDocument::fromJson(tree).object(), pid, places);
  return places;
}

} // namespace

bool running() {
  // An X11 client started from a sway session inherits SWAYSOCK as well, so the variable alone
  // does not show that we run on Wayland.
  return ui::onWayland() && !qEnvironmentVariableIsEmpty("SWAYSOCK");
}

void askFloatingPlaces(int limitMs, std::function<void(std::vector<FloatingPlace>)> done) {
  // The timer and the answer compete for this one callback. The first empties it, and the other
  // then finds nothing to call: an answer after the limit is dropped, and a timer firing after the
  // answer does nothing.
  auto finish = std::make_shared<std::function<void(std::vector<FloatingPlace>)>>(std::move(done));
  QTimer::singleShot(limitMs, QCoreApplication::instance(), [finish] {
    if (*finish) {
      std::exchange(*finish, {})({});
    }
  });
  swaymsg({QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")},
          [finish](std::optional<QByteArray> tree) {
            if (*finish) {
              // A failed swaymsg run reports no places right away rather than leaving the caller
              // to wait for the limit.
              std::exchange(*finish,
                            {})(tree ? floatingPlacesIn(*tree, QCoreApplication::applicationPid())
                                     : std::vector<FloatingPlace>{});
            }
          });
}

void restoreFloatingPlaces(std::vector<FloatingPlace> places) {
  // showAgain calls this on every desktop, but only hideUnderSway fills the list; elsewhere it is
  // empty and no swaymsg is started.
  if (!places.empty()) {
    restoreTry(std::move(places), kRestoreTries);
  }
}

} // namespace app::sway
