// The real program as a desktop uses it: a second start hands its action to the running copy,
// a crashed copy's socket is taken over, the tray item under a tray host, the private capture
// file and the command line's Open.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRect>
#include <QRegularExpression>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "support/fake_ollama.h"
#include "support/ui_wait.h"

#include "app_test_helpers.h"
#include "program_helpers.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// A returning user of `model`; the model server is the test's double on the default port.
void prepare(RealProgram& program, const std::string& model = "llama3.2:3b") {
  // The name is put into the JSON as it stands, so it must contain no quote or backslash. The
  // default gives {"setup_completed": true, "selected_model": "llama3.2:3b"}. The completed set-up
  // and the fake command let the start go to the main window, so this must run before start().
  program.writeSettings(R"({"setup_completed": true, "selected_model": ")" + model + "\"}");
  WriteFakeOllama(program.toolDirectory());
}

// Visible top-level windows titled exactly `title`, across every program on the display.
int visibleWindowsTitled(const QString& title) {
  // xdotool takes the name as a regular expression that matches anywhere in a title. Escaping and
  // the two anchors make it exact: "Tarnwhistle" does not count "Tarnwhistle - Setup".
  const auto ids = RunTool("xdotool", {"search", "--onlyvisible", "--name",
                                       "^" + QRegularExpression::escape(title) + "$"});
  // A failed search and an empty output both count as 0. Splitting an empty string would give one
  // empty piece and so report a window that is not there.
  return ids && !ids->isEmpty() ? static_cast<int>(ids->split('\n').size()) : 0;
}

// Waited for, not counted once: a copy killed or quit a moment ago may still have its window on
// the display until a busy X server has dealt with its going.
bool oneWindowTitled(const QString& title) {
  return WaitUntil([&] { return visibleWindowsTitled(title) == 1; }, 20s);
}

// The average brightness of `area`, which evens out the root window's stipple.
int meanGrey(const QImage& image, const QRect& area) {
  // Both loops include the last index because QRect's bottom() and right() lie inside the
  // rectangle: 24 by 24 gives 576 pixels. The area must not be empty, as its size is the divisor,
  // and must lie within the image.
  long long sum = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      sum += qGray(image.pixel(x, y));
    }
  }
  return static_cast<int>(sum / (static_cast<long long>(area.width()) * area.height()));
}

// Looks for the question as a plain substring of the raw request body, so it must be text that
// JSON leaves unescaped. Requests to other paths, such as listing the models, do not count.
bool askedAbout(const FakeOllama& fake, const std::string& question) {
  for (const RecordedRequest& request : fake.requests()) {
    if (request.path == "/api/generate" && request.body.find(question) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Each test gets a fresh server, so request counts start at zero. The port is fixed, so two of
// these tests cannot run at the same time on one machine.
class SingleCopy : public ::testing::Test {
protected:
  void SetUp() override {
    fake_.setModelNames({"llama3.2:3b", "llava:7b"});
    // A fatal failure in SetUp keeps the test body from running, so no program is started against
    // some other server.
    ASSERT_TRUE(fake_.listening()) << "port 11434 is taken";
  }
  FakeOllama fake_{11434};
};

TEST_F(SingleCopy, ASecondStartHandsItsQuestionToTheRunningCopy) {
  RealProgram first;
  prepare(first);
  first.start();
  ASSERT_TRUE(first.waitForWindow("Tarnwhistle")) << first.standardOutput().toStdString();

  // A program of its own with its own settings; only the runtime directory is shared, and that is
  // where a start finds the running copy. Sharing has to be set before start().
  RealProgram second;
  prepare(second);
  second.shareRuntimeDirectoryWith(first);
  second.start({"--ask", "hi there"});
  // Exit code 0 within 15 seconds means the second copy handed over and left without opening a
  // window of its own. The question must then reach the server through the first copy.
  EXPECT_EQ(second.waitForExit(15000), 0) << second.standardError().toStdString();

  EXPECT_TRUE(WaitUntil([&] { return askedAbout(fake_, "hi there"); }, 20s));
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(oneWindowTitled("Tarnwhistle"));

  // An empty question is a plain start: it raises the window and sends nothing. Hand-overs are
  // served in order, so once a later question has been asked the empty one has had its turn.
  const std::size_t generated = fake_.requestCount("/api/generate");
  RealProgram third;
  prepare(third);
  third.shareRuntimeDirectoryWith(first);
  third.start({"--ask", ""});
  EXPECT_EQ(third.waitForExit(15000), 0);
  RealProgram fourth;
  prepare(fourth);
  fourth.shareRuntimeDirectoryWith(first);
  fourth.start({"--ask", "after the empty one"});
  EXPECT_EQ(fourth.waitForExit(15000), 0);
  EXPECT_TRUE(WaitUntil([&] { return askedAbout(fake_, "after the empty one"); }, 20s));
  // Exactly one more than before both starts, which is the fourth copy's question. A request
  // caused by the empty one would make it two.
  EXPECT_EQ(fake_.requestCount("/api/generate"), generated + 1);
  EXPECT_TRUE(oneWindowTitled("Tarnwhistle"));
}

TEST_F(SingleCopy, TheFirstStartsOwnActionRunsOnceTheWindowIsUp) {
  RealProgram program;
  prepare(program);
  program.start({"--ask", "first words"});
  ASSERT_TRUE(program.waitForWindow("Tarnwhistle"));
  // The window may be up before the question is sent, so the request is waited for and not
  // expected at once.
  EXPECT_TRUE(WaitUntil([&] { return askedAbout(fake_, "first words"); }, 20s));
}

TEST_F(SingleCopy, AStaleSocketFromAKilledCopyIsTakenOver) {
  RealProgram crashed;
  prepare(crashed);
  crashed.start();
  ASSERT_TRUE(crashed.waitForWindow("Tarnwhistle"));
  const QDir channel(crashed.runtimeDirectory() + "/tarnwhistle");
  // A socket is listed only with QDir::System; QDir::Files alone would leave it out.
  const QStringList leftBehind = channel.entryList(QDir::System | QDir::Files);
  ASSERT_FALSE(leftBehind.isEmpty()) << "the running copy listens in its runtime directory";
  // SIGKILL cannot be caught, so the program has no chance to remove its socket as it would on a
  // normal exit.
  ASSERT_EQ(::kill(static_cast<pid_t>(crashed.processId()), SIGKILL), 0);
  crashed.waitForExit();
  // Confirms the precondition of the test: with the socket gone the next start would have nothing
  // to take over.
  ASSERT_EQ(channel.entryList(QDir::System | QDir::Files), leftBehind) << "the socket stays";

  RealProgram next;
  prepare(next);
  // Puts the next copy in front of the dead one's socket. It must notice that nobody answers there
  // and open a window, instead of handing over and exiting.
  next.shareRuntimeDirectoryWith(crashed);
  next.start();
  ASSERT_TRUE(next.waitForWindow("Tarnwhistle")) << next.standardError().toStdString();

  // It listens in the crashed copy's place: a later start hands over instead of opening a window.
  RealProgram later;
  prepare(later);
  later.shareRuntimeDirectoryWith(crashed);
  later.start({"--ask", "still there?"});
  EXPECT_EQ(later.waitForExit(15000), 0) << later.standardError().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return askedAbout(fake_, "still there?"); }, 20s));
  EXPECT_TRUE(next.running());
  EXPECT_TRUE(oneWindowTitled("Tarnwhistle"));
}

TEST_F(SingleCopy, FullScreenWritesAPrivateCaptureAndBringsTheWindowBack) {
  // Under this mask an ordinary new file gets 0644 (0666 without 022). The program inherits it at
  // start, so the 0600 checked below must be its own doing. The old mask is put back straight
  // after the start.
  const mode_t previous = ::umask(022);
  RealProgram program;
  prepare(program, "llava:7b");
  program.start({"--full-screen"});
  ::umask(previous);
  ASSERT_TRUE(program.waitForWindow("Tarnwhistle"));

  const QString capture = program.workingDirectory() + "/latest_screenshot.bmp";
  // The file is written some time after the window is up, so stat has to wait until it exists.
  ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(capture); }, 20s));
  struct stat info {};
  ASSERT_EQ(::stat(capture.toLocal8Bit().constData(), &info), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so these must be clear as
  // well.
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  // Hidden for the capture, back afterwards.
  const auto window = program.waitForWindow("Tarnwhistle");
  ASSERT_TRUE(window);
  // One request shows that the capture went on to the model, and that it was sent just once.
  EXPECT_TRUE(WaitUntil([&] { return fake_.requestCount("/api/generate") == 1; }, 30s));

  // So the picture shows the desktop where the window stands, not the window.
  const auto geometry = RunTool("xdotool", {"getwindowgeometry", "--shell", *window});
  ASSERT_TRUE(geometry);
  // Reads one number from the NAME=value lines that --shell prints. A missing name or a negative
  // number does not match and comes out as 0.
  const auto value = [&](const QString& name) {
    return QRegularExpression(name + "=(\\d+)").match(*geometry).captured(1).toInt();
  };
  const QRect area(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
  const QImage picture(capture);
  ASSERT_FALSE(picture.isNull());
  const QRect screen = picture.rect();
  // A 24-pixel square on bare desktop at the window's middle height. It starts 30 pixels to the
  // right if the screen has more than 60 left there, otherwise it covers left - 54 to left - 31.
  const QRect outside = area.right() + 60 < screen.right()
                            ? QRect(area.right() + 30, area.center().y(), 24, 24)
                            : QRect(area.left() - 54, area.center().y(), 24, 24);
  ASSERT_TRUE(screen.contains(outside));
  // Both squares have the same size, so the stipple averages to the same value in each. A window
  // left in the picture would change the one at its centre.
  EXPECT_EQ(meanGrey(picture, QRect(area.center(), QSize(24, 24))), meanGrey(picture, outside));
}

TEST_F(SingleCopy, OpeningAMissingFileShowsTheErrorDialog) {
  RealProgram program;
  prepare(program);
  program.start({"--open", "no-such-file.txt"});
  ASSERT_TRUE(program.waitForWindow("Tarnwhistle"));
  // The dialog is a top-level window of its own, found by its title while the main window stays
  // open.
  EXPECT_TRUE(program.waitForWindow("Error"));
  EXPECT_TRUE(program.running());
}

// Stands in for a desktop's tray host on the test's private session bus: the watcher every
// StatusNotifierItem registers with.
class TrayWatcher : public QDBusVirtualObject {
public:
  // What programs registered, in the order of arrival; the test takes the first entry as the tray
  // item's bus name.
  QStringList items;

  // A virtual object has no methods or properties that Qt could describe by itself, so the
  // interface is written out by hand.
  QString introspect(const QString&) const override {
    return QStringLiteral(R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface>
)");
  }

  // Also answers the property calls, which Qt does not do for a virtual object. True means the
  // reply has been sent; false leaves the message to Qt as unhandled.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> arguments = message.arguments();
    if (message.member() == QLatin1String("RegisterStatusNotifierItem")) {
      items << arguments.value(0).toString();
      connection.send(message.createReply());
      return true;
    }
    if (message.member() == QLatin1String("Get")) {
      // Get carries the interface name first and the property name second. Its reply must be a
      // D-Bus variant, hence the QDBusVariant around the value.
      connection.send(message.createReply(
          QVariant::fromValue(QDBusVariant(property(arguments.value(1).toString())))));
      return true;
    }
    // A client may fetch the properties all at once instead of one by one; both ways take their
    // values from property(), so they agree.
    if (message.member() == QLatin1String("GetAll")) {
      QVariantMap all;
      for (const QString& name :
           {QStringLiteral("RegisteredStatusNotifierItems"),
            QStringLiteral("IsStatusNotifierHostRegistered"), QStringLiteral("ProtocolVersion")}) {
        all[name] = property(name);
      }
      connection.send(message.createReply(QVariant::fromValue(all)));
      return true;
    }
    return false;
  }

private:
  // Any name other than the first two yields the list of registered items.
  QVariant property(const QString& name) const {
    if (name == QLatin1String("IsStatusNotifierHostRegistered")) {
      return true;
    }
    if (name == QLatin1String("ProtocolVersion")) {
      return 0;
    }
    return items;
  }
};

// The "--" ends gdbus's own options, so that an argument such as "-1" is passed to the method and
// not read as an option.
std::optional<QString> callItem(const QString& service, const QString& path, const QString& method,
                                const QStringList& arguments = {}) {
  return RunTool("gdbus", QStringList{"call", "--session", "--dest", service, "--object-path", path,
                                      "--method", method, "--"} +
                              arguments);
}

TEST_F(SingleCopy, TheTrayItemOffersItsActionsAndAClickTogglesTheWindow) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected()) << "with-x11 provides a private session bus";
  // Declared before the program and so destroyed after it: the watcher outlives the process that
  // talks to it.
  TrayWatcher watcher;
  // The object goes in before the name is claimed, since a client may call as soon as the name
  // appears on the bus.
  ASSERT_TRUE(bus.registerVirtualObject("/StatusNotifierWatcher", &watcher));
  ASSERT_TRUE(bus.registerService("org.kde.StatusNotifierWatcher"));

  RealProgram program;
  prepare(program);
  program.start();
  // The registration is a call into this very process, so it is handled only while the wait lets
  // events run.
  ASSERT_TRUE(WaitUntil([&] { return !watcher.items.isEmpty(); }, 20s))
      << program.standardOutput().toStdString();
  const QString item = watcher.items.first();
  const auto window = program.waitForWindow("Tarnwhistle");
  ASSERT_TRUE(window);
  // The window carries the program's icon and the class its desktop entry names.
  const auto icon = RunTool("xprop", {"-id", *window, "_NET_WM_ICON"});
  ASSERT_TRUE(icon);
  EXPECT_TRUE(icon->startsWith("_NET_WM_ICON(CARDINAL) = ")) << icon->left(200).toStdString();
  EXPECT_EQ(RunTool("xprop", {"-id", *window, "WM_CLASS"}),
            R"(WM_CLASS(STRING) = "tarnwhistle", "tarnwhistle")");

  const auto menuPath = callItem(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                 {"org.kde.StatusNotifierItem", "Menu"});
  ASSERT_TRUE(menuPath);
  // gdbus prints the property as text with the path in quotes after "objectpath"; the group picks
  // out just the path. No match gives an empty string, which the next line catches.
  const QString path = QRegularExpression("objectpath '([^']+)'").match(*menuPath).captured(1);
  ASSERT_FALSE(path.isEmpty()) << menuPath->toStdString();
  // Item 0 is the menu's root, -1 asks for all levels below it and the empty list for all
  // properties.
  const auto layout = callItem(item, path, "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
  ASSERT_TRUE(layout);
  QStringList labels;
  // Matches come in the order of the printed layout, so the comparison below checks the order of
  // the items too.
  for (const auto& match : QRegularExpression("'label': <'([^']*)'>").globalMatch(*layout)) {
    labels << match.captured(1);
  }
  EXPECT_EQ(labels, (QStringList{"Full Screen", "Select Area", "Show/Hide", "Quit"}))
      << layout->toStdString();

  // The window is visible at this point, so the first activation must hide it and the second, the
  // same call again, must show it. Waiting for 0 in between keeps the two from being confused.
  ASSERT_TRUE(
      callItem(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"}));
  EXPECT_TRUE(WaitUntil([] { return visibleWindowsTitled("Tarnwhistle") == 0; }));
  ASSERT_TRUE(
      callItem(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"}));
  EXPECT_TRUE(WaitUntil([] { return visibleWindowsTitled("Tarnwhistle") == 1; }));

  // The bus connection is shared by the whole process, so the name and the object are given back
  // before the watcher goes out of scope.
  bus.unregisterService("org.kde.StatusNotifierWatcher");
  bus.unregisterObject("/StatusNotifierWatcher");
}

} // namespace
