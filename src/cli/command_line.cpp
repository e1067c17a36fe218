/*
 * Turns the arguments into either a Request to carry out or an ImmediateExit to print. The argv
 * overload only converts the strings and passes them to the QStringList one, which registers the
 * options, parses, and then checks the result in a fixed order. One table, kActions, drives both
 * the registration and the reading of the action options. Bad input comes back as an ImmediateExit
 * like help and version do, and Finish is the one place here that writes to a stream.
 */
#include "cli/command_line.h"

#include <QCommandLineParser>
#include <QDir>

#include <array>
#include <cstdio>

namespace cli {
namespace {

// One row for each action option. The pointers refer to string literals, which lets the table be
// constexpr.
struct ActionOption {
  const char* name;
  Request::Action action;
  const char* description;
  const char* valueName; // nullptr for a flag
};

// Rows are matched by index with actionOptions in ParseCommandLine. Action::None has no row,
// because it is what remains when no option is given.
constexpr std::array kActions{
    ActionOption{"full-screen", Request::Action::FullScreen,
                 "Capture the whole screen and analyze it.", nullptr},
    ActionOption{"select-area", Request::Action::SelectArea,
                 "Drag out an area of the screen and analyze it.", nullptr},
    ActionOption{"analyze-last", Request::Action::AnalyzeLast, "Analyze the last capture again.",
                 nullptr},
    ActionOption{"ask", Request::Action::Ask, "Ask the model a question.", "TEXT"},
    ActionOption{"open", Request::Action::Open, "Open an image or text file.", "FILE"},
};

std::string usageText(const QCommandLineParser& parser) {
  // The parser's own first line names the program only once a QCoreApplication exists, and the
  // command line is read before one does.
  const QString help = parser.helpText();
  // Keeps the parser's help from its first line break on and puts a fixed usage line before it.
  // The options have to be registered by then, or the help would not list them.
  return "Usage: tarnwhistle [options]" + help.mid(help.indexOf(QLatin1Char('\n'))).toStdString() +
         "\nWhen Tarnwhistle is already running, the action is handed to the running copy.\n";
}

// Exit code 2 is nonzero, so Finish sends the problem and the usage text to standard error.
ImmediateExit usageError(const QCommandLineParser& parser, const QString& problem) {
  return {2, "tarnwhistle: " + problem.toStdString() + "\n\n" + usageText(parser)};
}

} // namespace

ParsedCommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Capture the screen or ask a question, and get the answer from a local Ollama model."));
  // Reads "-ask" as "--ask"; the default mode would split it into the short options a, s and k.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version(QStringLiteral("version"),
                                   QStringLiteral("Show the version and exit."));
  parser.addOption(help);
  parser.addOption(version);
  std::vector<QCommandLineOption> actionOptions;
  for (const auto& action : kActions) {
    // An empty value name makes the option a flag; any other name makes the parser expect a value.
    actionOptions.emplace_back(
        QString::fromLatin1(action.name), QString::fromLatin1(action.description),
        action.valueName ? QString::fromLatin1(action.valueName) : QString());
    parser.addOption(actionOptions.back());
  }

  // parse() only reports a problem, whereas process() would print it and end the program itself.
  // Errors are checked before help, so "--help stray" is a usage error, while "--help" with two
  // actions still shows the help.
  if (!parser.parse(arguments)) {
    return usageError(parser, parser.errorText());
  }
  if (!parser.positionalArguments().isEmpty()) {
    return usageError(
        parser,
        QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
  }
  if (parser.isSet(help)) {
    return ImmediateExit{0, usageText(parser)};
  }
  if (parser.isSet(version)) {
    return ImmediateExit{0, std::string("Tarnwhistle ") + kVersion + "\n"};
  }

  Request request;
  int given = 0;
  for (std::size_t i = 0; i < kActions.size(); ++i) {
    // A value option yields one entry for each time it was given, a set flag a single empty one.
    // So "--ask a --ask b" counts as two and is refused, but "--full-screen --full-screen" counts
    // as one.
    const auto values =
        kActions[i].valueName
            ? parser.values(actionOptions[i])
            : QStringList(parser.isSet(actionOptions[i]) ? QStringList{QString()} : QStringList{});
    given += static_cast<int>(values.size());
    if (!values.isEmpty()) {
      request.action = kActions[i].action;
      request.argument = values.first().toStdString();
    }
  }
  // Comes before the empty question is handled, so "--ask "" --full-screen" is refused too. Past
  // this point the request holds the only action given.
  if (given > 1) {
    return usageError(parser, QStringLiteral("give at most one action"));
  }
  // A fresh Request puts the action back to None. DecodeRequest refuses Ask without text, so the
  // action must not be passed on in that form.
  if (request.action == Request::Action::Ask && request.argument.empty()) {
    return Request{};
  }
  if (request.action == Request::Action::Open) {
    // Tested before the path is made absolute; otherwise an empty name would turn into the current
    // directory.
    if (request.argument.empty()) {
      return usageError(parser, QStringLiteral("--open needs a file name"));
    }
    // Made absolute but not cleaned: "link/../x" is the x beside the link's target to the
    // system, not the one beside the link, so only the kernel may resolve "..".
    if (!QDir::isAbsolutePath(QString::fromStdString(request.argument))) {
      std::string directory = QDir::currentPath().toStdString();
      // Only the root directory already ends in a slash: "/" and "a.png" give "/a.png", "/home"
      // and "a.png" give "/home/a.png".
      if (!directory.ends_with('/')) {
        directory += '/';
      }
      request.argument = directory + request.argument;
    }
  }
  return request;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.append(QString::fromLocal8Bit(argv[i]));
  }
  // The parser takes the first entry as the program name, and argc may be 0, so a name is supplied
  // to keep the list from being empty.
  if (arguments.isEmpty()) {
    arguments.append(QStringLiteral("tarnwhistle"));
  }
  return ParseCommandLine(arguments);
}

int Finish(const ImmediateExit& exit) {
  std::FILE* stream = exit.exitCode == 0 ? stdout : stderr;
  // Written by length, so a percent sign in the text has no special meaning. The flush pushes the
  // output out before the caller ends the process.
  std::fwrite(exit.output.data(), 1, exit.output.size(), stream);
  std::fflush(stream);
  return exit.exitCode;
}

} // namespace cli
