/*
 * Opens real Qt windows, turns stealth on and off for one of them through a StealthManager, and
 * reads the outcome back from the X server with xprop. Each test gets its window from showWindow,
 * which waits until xdotool can find it by title, and gives the manager a callback that returns
 * the window's id. The tools are looked up through PATH, so RestrictedPath can make one of them
 * disappear for part of a test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "stealth/protection.h"
#include "support/ui_wait.h"

// The window-hiding scripts with the real xdotool and xprop against real windows under openbox.

namespace {

QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(10000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

QString windowProperties(WId id) {
  return run(QStringLiteral("xprop"),
             {QStringLiteral("-id"), QString::number(id), QStringLiteral("_NET_WM_WINDOW_TYPE"),
              QStringLiteral("_NET_WM_STATE")});
}

// Needs both marks, so a window that was only half marked does not count as hidden.
bool hidden(WId id) {
  const QString properties = windowProperties(id);
  return properties.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY")) &&
         properties.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"));
}

// Either mark is enough here, which makes a false result the strict one: neither the type nor the
// state was left on the window.
bool touchedByHiding(WId id) {
  const QString properties = windowProperties(id);
  return properties.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY")) ||
         properties.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"));
}

// A mapped top-level window with this title, once xdotool can find it.
std::unique_ptr<QWidget> showWindow(const QString& title) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(title);
  window->resize(300, 200);
  window->show();
  const QString id = QString::number(window->winId());
  // The title is anchored, so "Tarnwhistle" does not find "Tarnwhistle notes". Splitting the
  // output compares whole ids, so one id cannot match as part of a longer one.
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                           QStringLiteral("^") + title + QStringLiteral("$")})
        .split('\n')
        .contains(id);
  }));
  return window;
}

// The lambda keeps a raw pointer, so the window must outlive the manager's use of it. The tests
// declare the window first, which destroys it last.
stealth::StealthManager managerFor(QWidget* window) {
  return stealth::NewStealthManager(
      [window] { return static_cast<std::uint64_t>(window->winId()); });
}

// PATH holding only the named tools, for the lifetime of the object.
class RestrictedPath {
public:
  explicit RestrictedPath(const QStringList& tools) : previous_(std::getenv("PATH")) {
    for (const QString& tool : tools) {
      QFile::link(QStringLiteral("/usr/bin/") + tool, dir_.filePath(tool));
    }
    setenv("PATH", dir_.path().toLocal8Bit().constData(), 1);
  }
  // PATH is restored before dir_ is destroyed and its links are removed, because members go after
  // the destructor body.
  ~RestrictedPath() { setenv("PATH", previous_.c_str(), 1); }

private:
  QTemporaryDir dir_;
  std::string previous_;
};

TEST(WindowHiding, MarksOnlyOurOwnWindowAndUnmarksIt) {
  // Another window whose title also matches the search, mapped first so xdotool lists it first.
  auto other = showWindow(QStringLiteral("Tarnwhistle notes"));
  auto window = showWindow(QStringLiteral("Tarnwhistle"));
  auto manager = managerFor(window.get());

  ASSERT_TRUE(manager.EnableStealth());
  EXPECT_TRUE(manager.IsActive());
  EXPECT_TRUE(hidden(window->winId())) << windowProperties(window->winId()).toStdString();
  EXPECT_FALSE(touchedByHiding(other->winId()));

  ASSERT_TRUE(manager.DisableStealth());
  EXPECT_FALSE(manager.IsActive());
  EXPECT_FALSE(touchedByHiding(window->winId())) << windowProperties(window->winId()).toStdString();
}

// Privacy mode titles the window "Terminal": it is still our window, marked by its id.
TEST(WindowHiding, ADisguisedWindowIsMarkedAllTheSame) {
  auto window = showWindow(QStringLiteral("Terminal"));
  auto manager = managerFor(window.get());
  ASSERT_TRUE(manager.EnableStealth());
  EXPECT_TRUE(hidden(window->winId())) << windowProperties(window->winId()).toStdString();
  ASSERT_TRUE(manager.DisableStealth());
  EXPECT_FALSE(touchedByHiding(window->winId()));
}

TEST(WindowHiding, MissingXpropIsReportedNotPassedOver) {
  auto window = showWindow(QStringLiteral("Tarnwhistle"));
  auto manager = managerFor(window.get());
  {
    // xprop is the tool left out; xdotool and bash stay reachable, so the error can only be about
    // xprop.
    RestrictedPath path({"xdotool", "bash"});
    const auto enabled = manager.EnableStealth();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error(),
              "xprop is not installed (package x11-utils), so the window cannot be marked");
    // A failed marking still leaves the manager active.
    EXPECT_TRUE(manager.IsActive());
    EXPECT_FALSE(touchedByHiding(window->winId()));
  }
  // The block has ended and PATH is whole again, so enabling a second time, while already active,
  // must now mark the window.
  EXPECT_TRUE(manager.EnableStealth());
  EXPECT_TRUE(hidden(window->winId()));
}

} // namespace
