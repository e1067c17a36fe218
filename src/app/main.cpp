/*
 * Runs in three stages: parse the command line, check for a running instance, then start the
 * application. Either of the first two can end the process with its own exit status.
 */
#include "app/shell/remote_actions.h"
#include "app/shell/startup.h"
#include "cli/command_line.h"
#include "instance/single_instance.h"

#include <utility>
#include <variant>

int main(int argc, char** argv) {
  // Before QApplication: --help and --version must work where no display is reachable.
  const auto parsed = cli::ParseCommandLine(argc, argv);
  if (const auto* exit = std::get_if<cli::ImmediateExit>(&parsed)) {
    return cli::Finish(*exit);
  }
  const auto& request = std::get<cli::Request>(parsed);
  auto startup = instance::StartOrHandOff(request);
  if (startup.exitStatus) {
    return *startup.exitStatus;
  }
  // Must come before runApplication, which is given only argc and argv.
  app::holdStartRequest(request, std::move(startup.lock), std::move(startup.note));
  return app::runApplication(argc, argv);
}
