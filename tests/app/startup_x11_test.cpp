#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <sys/stat.h>

#include "support/ui_wait.h"

#include "app_test_helpers.h"
#include "program_helpers.h"

using namespace testing_support;

namespace {

// How much longer than a plain start a start that must not wait for anything may take.
constexpr qint64 kQuickStartMs = 2000;

// A returning user: setup done, both required tools found (tesseract is real, ollama a stand-in).
void prepareReturningUser(RealProgram& program, const std::string& settings) {
  program.writeSettings(settings);
  WriteFakeOllama(program.toolDirectory());
}

// Stands in for the desktop's notification service on the test's private session bus.
class NotificationRecorder : public QDBusVirtualObject {
public:
  QStringList summaries;
  QStringList bodies;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("Notify")) {
      return false;
    }
    const QList<QVariant> arguments = message.arguments();
    summaries << arguments.value(3).toString();
    bodies << arguments.value(4).toString();
    connection.send(message.createReply(QVariant::fromValue(1U)));
    return true;
  }
};

// File names of the shared libraries a running process has mapped.
QStringList mappedLibraries(qint64 processId) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(processId));
  QStringList names;
  if (!maps.open(QIODevice::ReadOnly)) {
    return names;
  }
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
    if (line.contains(".so")) {
      names << path.section(QLatin1Char('/'), -1);
    }
  }
  names.removeDuplicates();
  return names;
}

} // namespace

TEST(RealProgram, SendsTheReadyNotification) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected()) << "with-x11 provides a private session bus";
  NotificationRecorder recorder;
  ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/Notifications", &recorder));
  ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));

  RealProgram program;
  prepareReturningUser(program, R"({"setup_completed": true})");
  program.start();
  EXPECT_TRUE(WaitUntil([&] { return !recorder.summaries.isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(recorder.summaries, QStringList{"Tarnwhistle Ready"});
  EXPECT_EQ(recorder.bodies, QStringList{"Material Design UI loaded successfully!"});
  bus.unregisterService("org.freedesktop.Notifications");
  bus.unregisterObject("/org/freedesktop/Notifications");
}

TEST(RealProgram, DirectStartShowsTheMainWindowAndQuitsFromItsCloseButton) {
  RealProgram program;
  prepareReturningUser(program, R"({"setup_completed": true})");
  program.start();
  const auto window = program.waitForWindow("Tarnwhistle");
  ASSERT_TRUE(window) << program.standardOutput().toStdString();
  EXPECT_EQ(program.windowSize(*window), (std::pair{800, 700}));
  EXPECT_TRUE(program.waitForOutput("🛡️ Stealth features ready (enable via Settings menu)\n"));

  // The window manager's close request (Alt+F4 in openbox) ends the process with status 0.
  RunTool("xdotool", {"windowactivate", "--sync", *window, "key", "--clearmodifiers", "alt+F4"});
  EXPECT_EQ(program.waitForExit(), 0);
  EXPECT_FALSE(QDir(program.home() + "/.tarnwhistle").exists("config.json.tmp"));
}

// Whatever the settings file holds, the program starts with usable values and never crashes.
TEST(RealProgram, SurvivesBadSettingsFiles) {
  // Only the last one still says the setup was completed; the others fall back to the defaults,
  // which start on the setup screen.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"empty", ""},
      {"truncated", R"({"setup_completed": true, "selected_mo)"},
      {"binary", std::string("\x7f"
                             "ELF\x02\x01\x01\0\0\0\xff\xfe",
                             12)},
      {"wrong types", R"({"setup_completed": true, "window_width": "wide", "transparency": "x",
                          "selected_model": 42, "privacy_mode": "yes"})"},
  };
  for (const auto& [name, content] : files) {
    RealProgram program;
    prepareReturningUser(program, content);
    program.start();
    const bool setupDone = std::string(name) == "wrong types";
    EXPECT_TRUE(program.waitForWindow(setupDone ? "Tarnwhistle" : "Tarnwhistle - Setup")) << name;
    EXPECT_TRUE(program.running()) << name;
  }

  RealProgram directory; // the settings path is a directory
  QDir(directory.home()).mkpath(".tarnwhistle/config.json");
  WriteFakeOllama(directory.toolDirectory());
  directory.start();
  EXPECT_TRUE(directory.waitForWindow("Tarnwhistle - Setup"));
  EXPECT_TRUE(directory.running());
}

// A FIFO in place of the settings file would hold a plain open until some writer came: the
// program passes over it at once, says so, and starts on the defaults. Its start is measured
// against the same start over a plain empty file, so a loaded machine does not make it fail.
TEST(RealProgram, StartsAtOncePastAFifoSettingsFile) {
  const auto startOnSetupScreen = [](bool fifo) -> qint64 {
    RealProgram program;
    WriteFakeOllama(program.toolDirectory());
    const QString path = program.home() + "/.tarnwhistle/config.json";
    if (fifo) {
      EXPECT_TRUE(QDir(program.home()).mkpath(".tarnwhistle"));
      EXPECT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else {
      program.writeSettings("");
    }
    QElapsedTimer sinceStart;
    sinceStart.start();
    program.start();
    const auto window = program.waitForWindow("Tarnwhistle - Setup");
    const qint64 elapsed = sinceStart.elapsed();
    EXPECT_TRUE(window) << program.standardOutput().toStdString();
    if (fifo) {
      EXPECT_TRUE(program.waitForOutput("settings not used, defaults apply: read " + path +
                                        ": not a regular file\n"));
    }
    return elapsed;
  };
  const qint64 plain = startOnSetupScreen(false);
  const qint64 fifo = startOnSetupScreen(true);
  std::printf("setup window shown %lld ms after the start (%lld ms over a plain file)\n",
              static_cast<long long>(fifo), static_cast<long long>(plain));
  EXPECT_LT(fifo, plain + kQuickStartMs);
}

// Linking them would load two dozen libraries (TLS, Kerberos, LDAP, ...) into every start.
TEST(RealProgram, LoadsTheNetworkLibrariesOnlyWhenARequestNeedsThem) {
  const QStringList networkLibraries = {"libcurl",   "libssl",  "libcrypto",
                                        "libgnutls", "libkrb5", "libQt6Network"};
  {
    // A model of the user's own choosing: nothing is asked of the server at start.
    RealProgram program;
    prepareReturningUser(program, R"({"setup_completed": true, "selected_model": "mistral:7b"})");
    program.start();
    ASSERT_TRUE(program.waitForWindow("Tarnwhistle")) << program.standardOutput().toStdString();
    // What waits for the first frame (tray entry, icon) has had its turn.
    QThread::msleep(500);
    const QStringList mapped = mappedLibraries(program.processId());
    ASSERT_TRUE(mapped.filter("libQt6Widgets").size() == 1) << mapped.join(' ').toStdString();
    for (const QString& library : networkLibraries) {
      EXPECT_TRUE(mapped.filter(library).isEmpty()) << library.toStdString();
    }
  }
  // The default model is checked against the server's list once the window is up: that first
  // request loads libcurl (nothing listens here, so it fails, as at any offline start).
  RealProgram program;
  prepareReturningUser(program, R"({"setup_completed": true})");
  program.start();
  ASSERT_TRUE(program.waitForWindow("Tarnwhistle")) << program.standardOutput().toStdString();
  EXPECT_TRUE(
      WaitUntil([&] { return !mappedLibraries(program.processId()).filter("libcurl").isEmpty(); },
                std::chrono::seconds(10)));
}
