/*
 * Checks that one directory has one running copy: the first claim gets the lock and listens, later
 * ones hand their request over or learn why they can't. The in-process tests serve from the Qt
 * event loop on the test's own thread, so a start that needs an answer runs on a second thread or
 * in instance_probe while spinUntil pumps events here. Where a copy must be stopped or raced, it
 * is a probe process too, judged by its exit status: 0 handed over, 3 unavailable, 10 was the
 * running copy. Temporary directories keep locks and sockets of one test away from the next.
 */
#include "cli/request_message.h"
#include "instance/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using cli::Request;
using Action = cli::Request::Action;
using namespace std::chrono_literals;

// The probe is looked for beside the test binary. applicationDirPath needs a QCoreApplication
// object to exist already.
QString probePath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/instance_probe");
}

// Runs the event loop (where the running copy's server lives) until `done` or a timeout.
template <typename Done> bool spinUntil(Done done, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so something that came true during the last round
  // still counts as success even when the time is up.
  while (!done()) {
    if (timer.elapsed() > timeoutMs) {
      return false;
    }
    // The 20 ms only caps the work of one round; with nothing pending the call returns at once,
    // and the sleep below keeps the loop from using a whole core.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// A running copy inside the test process. The callbacks given to the server hold `this`, so the
// object must stay where it was built. `server` is declared last and so destroyed first, while the
// vectors its callbacks append to still exist.
struct RunningCopy {
  std::vector<Request> received;
  std::vector<std::string> logged;
  std::unique_ptr<instance::Server> server;

  // A constructor can't use ASSERT macros or report failure, so on a failed claim or listen
  // `server` stays null and the test has to check it before going on.
  explicit RunningCopy(const std::string& directory) {
    auto claim = instance::ClaimOrHandOff(directory, {});
    EXPECT_TRUE(std::holds_alternative<instance::PrimaryLock>(claim));
    if (!std::holds_alternative<instance::PrimaryLock>(claim)) {
      return;
    }
    auto listening = instance::Server::Listen(
        std::move(std::get<instance::PrimaryLock>(claim)),
        [this](const Request& request) { received.push_back(request); },
        [this](const std::string& line) { logged.push_back(line); });
    // The streamed error() is evaluated only when the check fails, so it is never read from a
    // successful result.
    EXPECT_TRUE(listening.has_value()) << listening.error();
    if (listening) {
      server = std::move(*listening);
    }
  }
};

// A claim from another thread while this one serves, as a second start would make.
instance::Claim claimWhileServing(const std::string& directory, const Request& request,
                                  std::chrono::milliseconds patience = 5s) {
  std::atomic<bool> done = false;
  std::optional<instance::Claim> claim;
  std::thread second([&] {
    // Written on the second thread and read only after the join, which makes the finished claim
    // visible to this one.
    claim.emplace(instance::ClaimOrHandOff(directory, request, patience));
    done = true;
  });
  // Pumping events here is what lets the server answer; joining straight away would leave the
  // claim waiting for its whole patience. The 20 s leave room beyond the default patience of 5 s.
  spinUntil([&] { return done.load(); }, 20000);
  second.join();
  return std::move(*claim);
}

// Connects like a foreign peer, sends `bytes`, and returns what came back before the close.
std::string sendRaw(const std::string& socketPath, const std::string& bytes) {
  std::atomic<bool> done = false;
  std::string reply;
  std::thread peer([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct supplies the
    // terminator.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      for (std::size_t sent = 0; sent < bytes.size();) {
        // One call may take only part of a large message, hence the loop. MSG_NOSIGNAL turns a
        // server that closes early into an error return instead of a SIGPIPE that would kill the
        // test; what came back is still read after that.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          break;
        }
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      // Only the sending side has been shut down: the server sees the end of the message, while a
      // reply can still arrive. Reading stops at its close (0) or at an error (-1). A failed
      // connect also gives an empty reply, so callers need a further sign that the bytes arrived.
      char buffer[64];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    done = true;
  });
  spinUntil([&] { return done.load(); }, 20000);
  peer.join();
  return reply;
}

// GoogleTest builds a new fixture for each test, so each gets an empty directory that is removed
// with dir_.
class SingleInstance : public testing::Test {
protected:
  QTemporaryDir dir_;
  std::string directory() const { return dir_.path().toStdString(); }
  std::string socketPath() const { return directory() + "/instance.socket"; }

  // A connection to the running copy's socket that never blocks this thread, which may be the
  // running copy too; -1 when it could not be made (the queue is full).
  int connectWithoutWaiting() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    // On a Unix socket a non-blocking connect succeeds or fails at once, so there is no pending
    // state to wait for as with TCP.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    // The caller owns the descriptor and has to close it.
    return fd;
  }
};

TEST_F(SingleInstance, ASecondProcessHandsItsRequestOverAndExits0) {
  RunningCopy running(directory());
  ASSERT_TRUE(running.server);
  struct stat info {};
  ASSERT_EQ(::lstat(socketPath().c_str(), &info), 0);
  // The mask keeps the bits of group and others: mode 0600 leaves 0 and passes, 0660 leaves 060
  // and fails.
  EXPECT_EQ(info.st_mode & 077, 0u) << "owner only";

  // The last row expects a default Request, so "show" without an argument must decode to exactly
  // that.
  const std::pair<QStringList, Request> starts[] = {
      {{"ask", "hi"}, {Action::Ask, "hi"}},
      {{"select-area"}, {Action::SelectArea, ""}},
      {{"show"}, {}},
  };
  for (const auto& [arguments, expected] : starts) {
    QProcess second;
    second.start(probePath(), QStringList{dir_.path()} + arguments);
    // waitForFinished would block the thread that serves, and the probe could not hand anything
    // over.
    ASSERT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    // The probe may exit before the callback has run here, so the arrival is waited for
    // separately.
    ASSERT_TRUE(spinUntil([&] { return !running.received.empty(); }));
    EXPECT_EQ(running.received.back(), expected);
    running.received.clear();
  }
  EXPECT_TRUE(running.logged.empty());
}

// The longest question a command line can carry, all control characters (six bytes each once
// escaped), still reaches the running copy whole.
TEST_F(SingleInstance, TheLongestQuestionIsHandedOverWhole) {
  RunningCopy running(directory());
  ASSERT_TRUE(running.server);
  const Request longest{Action::Ask, std::string(120'000, '\x01')};
  auto claim = claimWhileServing(directory(), longest);
  EXPECT_TRUE(std::holds_alternative<instance::HandedOff>(claim));
  ASSERT_TRUE(spinUntil([&] { return !running.received.empty(); }));
  EXPECT_EQ(running.received.front(), longest);
  EXPECT_TRUE(running.logged.empty());
}

TEST_F(SingleInstance, AStaleSocketFromACrashedCopyIsReplaced) {
  // What a killed copy leaves: a socket file nobody listens on, and no lock held.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
  // bind creates the file and close does not remove it. A later bind to the same path would fail
  // with "address in use" unless the file is removed first.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  RunningCopy running(directory());
  ASSERT_TRUE(running.server);
  auto claim = claimWhileServing(directory(), {Action::FullScreen, ""});
  EXPECT_TRUE(std::holds_alternative<instance::HandedOff>(claim));
  ASSERT_TRUE(spinUntil([&] { return !running.received.empty(); }));
  EXPECT_EQ(running.received.front(), (Request{Action::FullScreen, ""}));

  // And after a clean end the socket is gone with the lock.
  running.server.reset();
  struct stat info {};
  EXPECT_NE(::lstat(socketPath().c_str(), &info), 0);
}

TEST_F(SingleInstance, GarbageAndOversizedMessagesAreIgnoredWithALogLine) {
  RunningCopy running(directory());
  ASSERT_TRUE(running.server);
  // The second case passes its length because a plain string would end at the leading zero byte
  // and be empty. The two 1 MiB cases differ in whether a newline ever comes; the last one breaks
  // off inside the JSON with no newline at all.
  const std::string cases[] = {
      "garbage\n",
      std::string("\x00\xff\n", 3),
      R"({"action":"format-disk","argument":""})"
      "\n",
      std::string(1 << 20, 'x'),
      std::string(1 << 20, 'x') + "\n",
      R"({"action":"ask","argument":"unfinished)",
  };
  for (const auto& bytes : cases) {
    running.logged.clear();
    // The peer must get no bytes back, so a sender can't take a refused message for an accepted
    // one. The substr keeps a failure message short for the 1 MiB cases.
    EXPECT_EQ(sendRaw(socketPath(), bytes), "") << bytes.substr(0, 40);
    ASSERT_TRUE(spinUntil([&] { return !running.logged.empty(); }, 8000)) << bytes.substr(0, 40);
    // rfind with position 0 can only match at the start, which makes this a "begins with" test.
    EXPECT_EQ(running.logged.front().rfind("Ignored ", 0), 0u) << running.logged.front();
  }
  EXPECT_TRUE(running.received.empty());

  // Still serving after all that.
  auto claim = claimWhileServing(directory(), {Action::Ask, "still there?"});
  EXPECT_TRUE(std::holds_alternative<instance::HandedOff>(claim));
  ASSERT_TRUE(spinUntil([&] { return !running.received.empty(); }));
  EXPECT_EQ(running.received.front(), (Request{Action::Ask, "still there?"}));
}

// A running copy that is stopped (SIGSTOP, or a window frozen in a debugger) neither hangs a
// later start, which gives up after its patience and says so, nor carries out, once it goes on,
// what that start was told had failed.
TEST_F(SingleInstance, AStoppedRunningCopyNeitherHangsALaterStartNorLaterDoesWhatFailed) {
  QProcess running;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The probe's timer goes on counting while it is stopped. With the default 2 s it would be
  // overdue on waking and could quit before it looks at the queue; 15 s outlast the patience of
  // both later starts, which wait side by side.
  environment.insert(QStringLiteral("PROBE_LIFE_MS"), QStringLiteral("15000"));
  running.setProcessEnvironment(environment);
  running.start(probePath(), {dir_.path(), QStringLiteral("show")});
  // The probe prints "primary" after Listen has succeeded, so the stop below can't hit it before
  // its socket exists.
  ASSERT_TRUE(running.waitForReadyRead(10000));
  ASSERT_TRUE(running.readLine().startsWith("primary"));
  ASSERT_EQ(::kill(static_cast<pid_t>(running.processId()), SIGSTOP), 0);

  // One start whose message waits unread, then a full queue of connections, then one more.
  QProcess queued;
  queued.start(probePath(), {dir_.path(), QStringLiteral("ask"), QStringLiteral("queued")});
  // Gives the first start time to connect and write before the loop below uses up the queue.
  QThread::msleep(500);
  std::vector<int> filling;
  for (int i = 0; i < 64; ++i) {
    const int fd = connectWithoutWaiting();
    if (fd < 0) {
      break; // the queue is full
    }
    filling.push_back(fd);
  }
  QProcess blocked;
  blocked.start(probePath(), {dir_.path(), QStringLiteral("ask"), QStringLiteral("blocked")});
  // Patience (5 s) plus a second, with room for a loaded machine.
  for (QProcess* later : {&queued, &blocked}) {
    const bool ended = later->waitForFinished(12000);
    EXPECT_TRUE(ended) << "a later start hangs on the stopped copy";
    if (!ended) {
      later->kill();
      later->waitForFinished();
    }
    EXPECT_EQ(later->exitCode(), 3) << later->readAll().toStdString();
  }
  for (const int fd : filling) {
    ::close(fd);
  }

  ::kill(static_cast<pid_t>(running.processId()), SIGCONT);
  // Only after the probe's own end does missing output prove anything: until then it could still
  // act on what was queued. The "primary" line was read above, so it is not in the rest.
  ASSERT_TRUE(running.waitForFinished(30000));
  EXPECT_FALSE(running.readAll().contains("got ")) << "a request reported failed was carried out";
}

// QDir::System brings in the links that lead to sockets and pipes, which have no ordinary file
// behind them. Callers compare two counts, so descriptors the process holds anyway cancel out.
int openDescriptors() {
  return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size());
}

// Anyone of this user can connect: a hundred silent connections hold a few descriptors of the
// running copy, not a hundred, and once they are gone a later start is served as before.
TEST_F(SingleInstance, ManyConnectionsAtOnceHoldOnlyAFewDescriptors) {
  RunningCopy running(directory());
  ASSERT_TRUE(running.server);
  const int before = openDescriptors();
  std::vector<int> silent;
  for (int i = 0; i < 100; ++i) {
    // Never blocking: this thread is also the running copy that accepts.
    if (const int fd = connectWithoutWaiting(); fd >= 0) {
      silent.push_back(fd);
    }
    // Lets the server accept after each connect, so that later ones don't find the queue full.
    QCoreApplication::processEvents();
  }
  // The condition never holds, so this simply serves for half a second and lets the server settle.
  spinUntil([] { return false; }, 500);
  // Both ends live in this process. Keeping every accepted connection would add about 200
  // descriptors; the bound allows the 100 client ends and 16 more.
  EXPECT_LE(openDescriptors() - before, 100 + 16) << "beyond the test's own hundred";
  for (const int fd : silent) {
    ::close(fd);
  }
  auto claim = claimWhileServing(directory(), {Action::Ask, "after the crowd"});
  EXPECT_TRUE(std::holds_alternative<instance::HandedOff>(claim));
}

TEST_F(SingleInstance, ARunningCopyThatDoesNotAnswerIsReportedNotWaitedOnForever) {
  // Holds the lock without ever listening, like a copy that hangs while starting. Nothing has to
  // be served, so the second claim can block this thread.
  auto held = instance::ClaimOrHandOff(directory(), {});
  ASSERT_TRUE(std::holds_alternative<instance::PrimaryLock>(held));
  const auto started = std::chrono::steady_clock::now();
  // Both claims come from one process, so the lock has to conflict within a process as well as
  // between two.
  auto claim = instance::ClaimOrHandOff(directory(), {Action::Ask, "hi"}, 300ms);
  ASSERT_TRUE(std::holds_alternative<instance::Unavailable>(claim));
  EXPECT_TRUE(std::get<instance::Unavailable>(claim).otherCopyRunning);
  // Well under the default patience of 5 s, which shows that the 300 ms passed in were used.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(SingleInstance, ASocketPathThatIsNotOursIsLeftAlone) {
  for (const bool asDirectory : {false, true}) {
    if (asDirectory) {
      // A directory with something in it, so that its contents are at stake too.
      ASSERT_TRUE(QDir().mkpath(QString::fromStdString(socketPath() + "/inside")));
    } else {
      // The file object ends with this block, which flushes and closes it before the claim looks
      // at the path.
      QFile file(QString::fromStdString(socketPath()));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("someone's data");
    }
    auto claim = instance::ClaimOrHandOff(directory(), {});
    ASSERT_TRUE(std::holds_alternative<instance::Unavailable>(claim));
    // Tells a blocked path apart from a copy that is running but silent.
    EXPECT_FALSE(std::get<instance::Unavailable>(claim).otherCopyRunning);
    struct stat info {};
    ASSERT_EQ(::lstat(socketPath().c_str(), &info), 0);
    EXPECT_EQ(S_ISDIR(info.st_mode), asDirectory);
    if (asDirectory) {
      QDir(QString::fromStdString(socketPath())).removeRecursively();
    } else {
      // "someone's data" is 14 bytes, so neither truncation nor replacement by an empty file would
      // pass.
      EXPECT_EQ(QFile(QString::fromStdString(socketPath())).size(), 14);
      QFile::remove(QString::fromStdString(socketPath()));
    }
  }
}

TEST_F(SingleInstance, TwoStartsAtTheSameInstantMakeOneRunningCopy) {
  QProcess first;
  QProcess second;
  first.start(probePath(), {dir_.path(), "ask", "one"});
  second.start(probePath(), {dir_.path(), "ask", "two"});
  ASSERT_TRUE(spinUntil([&] {
    return first.state() == QProcess::NotRunning && second.state() == QProcess::NotRunning;
  }));
  // Either process may win the race; status 10 shows which one did.
  const bool firstRan = first.exitCode() == 10;
  QProcess& primary = firstRan ? first : second;
  QProcess& handed = firstRan ? second : first;
  EXPECT_EQ(primary.exitCode(), 10);
  EXPECT_EQ(handed.exitCode(), 0);
  const QByteArray output = primary.readAllStandardOutput();
  // The winner prints what it receives, not its own request, so its output must hold the other's
  // word: "two" if the first ran.
  EXPECT_TRUE(output.contains(firstRan ? "\"two\"" : "\"one\"")) << output.toStdString();
}

TEST(PrivateDirectory, IsMadeOwnerOnlyAndRefusedWhenOthersCouldGetIn) {
  QTemporaryDir runtime;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  const std::string expected = runtime.path().toStdString() + "/tarnwhistle";

  auto made = instance::PrivateDirectory();
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, expected);
  struct stat info {};
  ASSERT_EQ(::stat(expected.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A directory that already exists with wider rights is refused, not quietly narrowed.
  ASSERT_EQ(::chmod(expected.c_str(), 0755), 0);
  EXPECT_FALSE(instance::PrivateDirectory().has_value());
  // rmdir works only on an empty directory, so this also shows that nothing was put into it.
  ASSERT_EQ(::rmdir(expected.c_str()), 0);
  // A link in its place is refused too, here one to a directory that every user can write to.
  ASSERT_EQ(::symlink("/tmp", expected.c_str()), 0);
  EXPECT_FALSE(instance::PrivateDirectory().has_value());
  qputenv("XDG_RUNTIME_DIR", saved);
}

} // namespace

namespace {

TEST(StartOrHandOff, FirstStartRunsTheSecondHandsOverOrSaysWhyNot) {
  QTemporaryDir runtime;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());

  // A lock without an exit status means: go on and be the running copy.
  auto first = instance::StartOrHandOff({});
  ASSERT_TRUE(first.lock.has_value()) << first.note;
  EXPECT_FALSE(first.exitStatus.has_value());

  // Running but not yet listening: the second start gives up with status 1, not a second window.
  auto impatient = instance::StartOrHandOff({Action::Ask, "hi"}, 200ms);
  EXPECT_EQ(impatient.exitStatus, 1);
  EXPECT_FALSE(impatient.lock.has_value());

  std::vector<Request> received;
  auto server = instance::Server::Listen(std::move(*first.lock),
                                         [&](const Request& r) { received.push_back(r); });
  ASSERT_TRUE(server.has_value()) << server.error();
  std::atomic<bool> done = false;
  std::optional<instance::Startup> second;
  std::thread other([&] {
    second.emplace(instance::StartOrHandOff({Action::Ask, "hi"}));
    done = true;
  });
  // The thread may finish before the request is delivered here or after it, so both are waited
  // for.
  spinUntil([&] { return done.load() && !received.empty(); });
  other.join();
  // Comparing an optional with a number is false when it is empty, so this also checks that a
  // status was set.
  EXPECT_EQ(second->exitStatus, 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received.front(), (Request{Action::Ask, "hi"}));
  // The arrow reaches the unique_ptr inside the result, so this destroys the server. The next
  // start then can't be turned away because a copy is still running.
  server->reset();

  // A runtime directory others can enter is not used; the program still runs.
  ASSERT_EQ(::chmod((runtime.path() + "/tarnwhistle").toLocal8Bit().constData(), 0777), 0);
  auto alone = instance::StartOrHandOff({});
  // The third outcome: neither status nor lock, so the program runs without being the single copy,
  // and the note says why.
  EXPECT_FALSE(alone.exitStatus.has_value());
  EXPECT_FALSE(alone.lock.has_value());
  EXPECT_NE(alone.note.find("open to other users"), std::string::npos) << alone.note;
  qputenv("XDG_RUNTIME_DIR", saved);
}

} // namespace
