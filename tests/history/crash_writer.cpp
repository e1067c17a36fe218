// Records turns into the history at argv[1] until it is killed, writing each committed
// conversation's id to stdout as soon as the commit returns.
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "history/store.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    return 2;
  }
  const std::string folder = argv[1];
  auto store = history::Store::Open({folder + "/history.sqlite3", folder + "/captures"});
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  // Answers and images of a realistic size, so a kill often lands inside a write.
  const std::string answer(20000, 'a');
  const std::string png(200000, 'p');
  for (int i = 0;; ++i) {
    const history::Turn turn{.kind = "capture",
                             .model = "llava",
                             .mode = "image",
                             .timeMs = i,
                             .question = "turn " + std::to_string(i),
                             .answer = answer};
    auto recorded = (*store)->AddTurn(0, turn, i % 2 == 0 ? png : std::string());
    if (!recorded) {
      std::fprintf(stderr, "%s\n", recorded.error().c_str());
      return 1;
    }
    const std::string line = std::to_string(recorded->conversationId) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) {
      return 1;
    }
  }
}
