/*
 * Exercises the two ends of starting the program: turning arguments into a request, and carrying a
 * request as a one-line message. parse() puts a program name in front and hands the list to
 * ParseCommandLine, whose result holds either a Request to act on or an ImmediateExit with a
 * status and the text to print. The tests assert which alternative is held before reading it,
 * since std::get throws on the other one. The message tests send requests through EncodeRequest
 * and DecodeRequest and then feed the decoder input it has to refuse.
 */
#include "cli/command_line.h"
#include "cli/request_message.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using cli::ImmediateExit;
using cli::Request;
using Action = cli::Request::Action;

// The parser expects the program name as first element, as in argv, so the cases list only what a
// user types after it. The list is taken by value, which lets prepend leave the caller's copy
// alone.
cli::ParsedCommandLine parse(QStringList arguments) {
  arguments.prepend(QStringLiteral("tarnwhistle"));
  return cli::ParseCommandLine(arguments);
}

struct RequestCase {
  QStringList arguments;
  Request expected;
};

TEST(CommandLine, ActionsBecomeRequests) {
  // No arguments at all give a default-constructed Request. The word after --ask is its text even
  // when it looks like an option: "--version" there becomes the question and prints no version. An
  // absolute path passes through unchanged, ".." included.
  const RequestCase cases[] = {
      {{}, {}},
      {{"--full-screen"}, {Action::FullScreen, ""}},
      {{"--select-area"}, {Action::SelectArea, ""}},
      {{"--analyze-last"}, {Action::AnalyzeLast, ""}},
      {{"--ask", "why is the sky blue?"}, {Action::Ask, "why is the sky blue?"}},
      {{"--ask=line one\nline two ✨"}, {Action::Ask, "line one\nline two ✨"}},
      {{"--ask", "--version"}, {Action::Ask, "--version"}},
      // Nothing to send: the same as starting without an action.
      {{"--ask", ""}, {}},
      {{"--open", "/tmp/a b.png"}, {Action::Open, "/tmp/a b.png"}},
      {{"--open", "/tmp/x/../shot.png"}, {Action::Open, "/tmp/x/../shot.png"}},
  };
  for (const auto& [arguments, expected] : cases) {
    const auto parsed = parse(arguments);
    ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << arguments.join(' ').toStdString();
    EXPECT_EQ(std::get<Request>(parsed), expected) << arguments.join(' ').toStdString();
  }
}

// The running copy that opens the file may have started in another directory.
TEST(CommandLine, OpenResolvesARelativePathAgainstTheStartingDirectory) {
  const auto parsed = parse({"--open", "shots/latest.png"});
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  // filePath only joins the directory and the name, so the expected text is the plain joined path
  // with nothing resolved.
  EXPECT_EQ(std::get<Request>(parsed).argument,
            QDir::current().filePath("shots/latest.png").toStdString());
}

// "link/../x" names the x beside the link's target, as every other program reads it, not the x
// beside the link.
TEST(CommandLine, OpenLeavesDotDotToTheSystem) {
  QTemporaryDir root;
  const QDir dir(root.path());
  ASSERT_TRUE(dir.mkpath("real/sub"));
  ASSERT_TRUE(QFile::link(dir.filePath("real/sub"), dir.filePath("link")));
  // The system follows link to real/sub, and its parent is real, so link/../x is real/x.
  // Shortening the text first would give x in the root. Both files exist, so the wrong reading
  // also ends at a real file and shows up as a different path.
  for (const char* file : {"real/x", "x"}) {
    QFile made(dir.filePath(file));
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
  }
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(root.path()));
  const auto parsed = parse({"--open", "link/../x"});
  // Put back before the assertions, so that a failing one does not leave later tests running in
  // the temporary directory.
  QDir::setCurrent(previous);
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  const QString opened = QString::fromStdString(std::get<Request>(parsed).argument);
  EXPECT_TRUE(QDir::isAbsolutePath(opened)) << opened.toStdString();
  // Both sides are made canonical because the temporary directory may itself be reached through a
  // link.
  EXPECT_EQ(QFileInfo(opened).canonicalFilePath(),
            QFileInfo(dir.filePath("real/x")).canonicalFilePath());
}

TEST(CommandLine, HelpAndVersionExitAtOnce) {
  for (const auto& option : {"--version", "-version"}) {
    const auto parsed = parse({option});
    ASSERT_TRUE(std::holds_alternative<ImmediateExit>(parsed));
    EXPECT_EQ(std::get<ImmediateExit>(parsed).exitCode, 0);
    EXPECT_EQ(std::get<ImmediateExit>(parsed).output, "Tarnwhistle 1.0.0\n");
  }
  for (const auto& option : {"--help", "-h"}) {
    // Help wins over an action given with it: the result is an exit, not a FullScreen request.
    const auto parsed = parse({option, "--full-screen"});
    ASSERT_TRUE(std::holds_alternative<ImmediateExit>(parsed));
    const auto& [code, output] = std::get<ImmediateExit>(parsed);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output.substr(0, output.find('\n')), "Usage: tarnwhistle [options]");
    for (const char* listed : {"--full-screen", "--select-area", "--analyze-last", "--ask <TEXT>",
                               "--open <FILE>", "--version", "--help"}) {
      EXPECT_NE(output.find(listed), std::string::npos) << listed << " in\n" << output;
    }
  }
}

TEST(CommandLine, WrongUseGivesUsageAndStatus2) {
  // Covers an unknown option, a missing or empty value, a stray word, two actions, one action
  // given twice, and a value for an option that takes none.
  const QStringList cases[] = {
      {"--frobnicate"},
      {"--ask"},
      {"--open"},
      {"--open", ""},
      {"stray"},
      {"--full-screen", "--select-area"},
      {"--ask", "a", "--ask", "b"},
      {"--version=1"},
  };
  for (const auto& arguments : cases) {
    const auto parsed = parse(arguments);
    ASSERT_TRUE(std::holds_alternative<ImmediateExit>(parsed)) << arguments.join(' ').toStdString();
    const auto& [code, output] = std::get<ImmediateExit>(parsed);
    EXPECT_EQ(code, 2) << arguments.join(' ').toStdString();
    // rfind with position 0 can match only at the start, so this tests the prefix. The next check
    // wants a blank line between the error and the usage text.
    EXPECT_EQ(output.rfind("tarnwhistle: ", 0), 0u) << output;
    EXPECT_NE(output.find("\n\nUsage: tarnwhistle [options]\n"), std::string::npos) << output;
    EXPECT_NE(output.find("--select-area"), std::string::npos) << output;
  }
}

TEST(RequestMessage, EveryRequestSurvivesTheTrip) {
  const Request requests[] = {
      {},
      {Action::FullScreen, ""},
      {Action::SelectArea, ""},
      {Action::AnalyzeLast, ""},
      {Action::Ask, "two\nlines \"quoted\" ✨\u200d"},
      {Action::Open, "/home/u/a b/c.png"},
  };
  for (const auto& request : requests) {
    const QByteArray message = cli::EncodeRequest(request);
    EXPECT_FALSE(message.contains('\n')) << "the line ends the message";
    const auto decoded = cli::DecodeRequest(message);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, request);
  }
}

TEST(RequestMessage, RefusesAnythingElse) {
  // A NUL in a path is refused even when escaped, since C file calls would stop there and see only
  // /tmp/shown.png. In the last case the argument alone fills kMaxRequestMessageBytes, so the 30
  // bytes of JSON around it push the message over the limit.
  const QByteArray cases[] = {
      "",
      "garbage",
      "\x00\xff\xfe",
      "[]",
      "{}",
      R"({"action": 3})",
      R"({"action": "format-disk"})",
      R"({"action": "ask"})",
      R"({"action": "ask", "argument": ""})",
      R"({"action": "open", "argument": 7})",
      R"({"action": "open", "argument": "/tmp/shown.png\u0000/etc/shadow"})",
      R"({"action": "full-screen", "argument": "x"})",
      QByteArray(R"({"action":"ask","argument":")") +
          QByteArray(static_cast<qsizetype>(cli::kMaxRequestMessageBytes), 'a') + "\"}",
  };
  for (const auto& message : cases) {
    EXPECT_FALSE(cli::DecodeRequest(message).has_value()) << message.left(60).toStdString();
  }
}

} // namespace
