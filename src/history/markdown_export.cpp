#include "history/markdown_export.h"

#include <ctime>

#include "formatting/closed_fences.h"
#include "formatting/markdown_escape.h"

namespace history {
namespace {

std::string localTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::string_view endNote(TurnEnd end) {
  switch (end) {
  case TurnEnd::Done:
    return {};
  case TurnEnd::Length:
    return "*The answer stopped at the length limit.*\n\n";
  case TurnEnd::Stopped:
    return "*The answer was stopped.*\n\n";
  case TurnEnd::Error:
    return "*The answer ended with an error.*\n\n";
  }
  return {};
}

} // namespace

std::string ExportMarkdown(const Conversation& conversation) {
  std::string out = "# " + formatting::escapeMarkdown(conversation.summary.firstLine) + "\n\n";
  int number = 0;
  for (const Turn& turn : conversation.turns) {
    // A small heading: readers show the smallest one as small print, so the time and model
    // stay below the answers' own headings. Headings hold one line; the question goes below.
    out += "###### " + std::to_string(++number) + ". " + localTime(turn.timeMs) + " · " +
           formatting::escapeMarkdown(turn.model) + "\n\n";
    out += "**" + std::string(turn.kind == "question" ? "Question" : "Analysed") + ":** " +
           formatting::escapeMarkdown(turn.question) + "\n\n";
    // The next turn's lines must not land inside a code block the answer left open.
    const std::string answer = formatting::ClosedFences(turn.answer);
    out += answer;
    if (!answer.ends_with('\n')) {
      out += '\n';
    }
    out += '\n';
    out += endNote(turn.end);
  }
  return out;
}

} // namespace history
