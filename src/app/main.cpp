#include "app/shell/startup.h"
#include "cli/command_line.h"

#include <variant>

int main(int argc, char** argv) {
  // Before QApplication: --help and --version must work where no display is reachable.
  const auto parsed = cli::ParseCommandLine(argc, argv);
  if (const auto* exit = std::get_if<cli::ImmediateExit>(&parsed)) {
    return cli::Finish(*exit);
  }
  return app::runApplication(argc, argv);
}
