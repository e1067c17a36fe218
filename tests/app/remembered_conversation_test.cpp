// How a remembered conversation is fitted into the model's context.
#include <gtest/gtest.h>

#include "app/history/remembered_conversation.h"

namespace {

using app::Exchange;
using app::FitConversation;

std::vector<std::string> contents(const app::FittedConversation& fitted) {
  std::vector<std::string> result;
  for (const auto& message : fitted.messages) {
    result.push_back(message.role + ":" + message.content +
                     (message.images.empty() ? "" : "+" + std::to_string(message.images.size())));
  }
  return result;
}

TEST(RememberedConversation, ACaptureCarriesItsImageOrItsTextAndTheOldestTurnsGoFirst) {
  const Exchange capture{.question = "Describe",
                         .ocrText = "int main()",
                         .image = "BM-image",
                         .answer = "C code",
                         .capture = true};
  const Exchange early{.question = std::string(400, 'a'), .answer = "first"};
  const Exchange late{.question = "late", .answer = "second"};
  const std::vector<Exchange> conversation{capture, early, late};
  struct Case {
    const char* name;
    bool vision;
    int context;
    std::vector<std::string> sent;
    bool cut;
  };
  const std::vector<Case> cases{
      {"a vision model sees the image again",
       true,
       4096,
       {"user:Describe+1", "assistant:C code", "user:" + std::string(400, 'a'), "assistant:first",
        "user:late", "assistant:second", "user:next"},
       false},
      {"a text model reads the recognised text",
       false,
       4096,
       {"user:Describe\n\nText to analyze:\nint main()", "assistant:C code",
        "user:" + std::string(400, 'a'), "assistant:first", "user:late", "assistant:second",
        "user:next"},
       false},
      // 800 tokens are kept for the answer: the 100-token question goes, the capture stays.
      {"too long: the oldest turn after the capture goes",
       false,
       900,
       {"user:Describe\n\nText to analyze:\nint main()", "assistant:C code", "user:late",
        "assistant:second", "user:next"},
       true},
      {"far too long: only the capture and the question stay",
       true,
       100,
       {"user:Describe+1", "assistant:C code", "user:next"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fitted = FitConversation(conversation, "next", c.vision, c.context, 800);
    EXPECT_EQ(contents(fitted), c.sent);
    EXPECT_EQ(fitted.cut, c.cut);
  }
}

} // namespace
