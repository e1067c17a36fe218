// How a remembered conversation is fitted into the model's context, and how large a context it
// asks for.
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

TEST(RememberedConversation, EachTurnGoesAsItWasSentAndTheOldestButTheFirstCaptureGoFirst) {
  const Exchange picture{
      .sent = {"user", "Describe", {"BM-image"}}, .answer = "C code", .capture = true};
  const Exchange text{.sent = {"user", "Describe\n\nText to analyze:\nint main()"},
                      .answer = "C code",
                      .capture = true};
  const Exchange early{.sent = {"user", std::string(400, 'a')}, .answer = "first"};
  const Exchange late{.sent = {"user", "late"}, .answer = "second"};
  struct Case {
    const char* name;
    Exchange capture;
    int context;
    std::vector<std::string> sent;
    bool cut;
  };
  const std::vector<Case> cases{
      {"a capture sent as a picture goes with its picture",
       picture,
       4096,
       {"user:Describe+1", "assistant:C code", "user:" + std::string(400, 'a'), "assistant:first",
        "user:late", "assistant:second", "user:next"},
       false},
      {"a capture sent as text goes as text",
       text,
       4096,
       {"user:Describe\n\nText to analyze:\nint main()", "assistant:C code",
        "user:" + std::string(400, 'a'), "assistant:first", "user:late", "assistant:second",
        "user:next"},
       false},
      // 800 tokens are kept for the answer: the 100-token question goes, the capture stays.
      {"too long: the oldest turn after the capture goes",
       text,
       900,
       {"user:Describe\n\nText to analyze:\nint main()", "assistant:C code", "user:late",
        "assistant:second", "user:next"},
       true},
      {"far too long: the capture and the latest exchange stay all the same",
       picture,
       100,
       {"user:Describe+1", "assistant:C code", "user:late", "assistant:second", "user:next"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fitted = FitConversation({c.capture, early, late}, "next", c.context, 800);
    EXPECT_EQ(contents(fitted), c.sent);
    EXPECT_EQ(fitted.cut, c.cut);
  }
}

TEST(RememberedConversation, TheContextGrowsAsNeededAsFarAsTheModelAllows) {
  struct Case {
    int needed;
    int modelContext;
    int asked;
  };
  for (const Case& c : {
           Case{3000, 32768, 4096},    // fits the usual context: the request stays as it was
           Case{6200, 32768, 8192},    // the next power of two
           Case{20000, 32768, 32768},  //
           Case{20000, 12000, 12000},  // no more than the model holds
           Case{6200, 4096, 4096},     //
           Case{6200, 2048, 4096},     // the usual request; the server holds it to the model's
           Case{100000, 131072, 32768} // no more than a desktop's server can be asked for
       }) {
    SCOPED_TRACE(std::to_string(c.needed) + " of " + std::to_string(c.modelContext));
    EXPECT_EQ(app::ChatContextFor(c.needed, c.modelContext), c.asked);
  }
}

} // namespace
