// instance_probe DIR ACTION [ARGUMENT]: a start of the program as far as the single running copy
// is concerned. Hands its request over and exits 0, or becomes the running copy, prints every
// request it receives for two seconds ("got ACTION ARGUMENT"; PROBE_LIFE_MS sets another time)
// and exits 10; 3 when unavailable.

#include "cli/request_message.h"
#include "instance/single_instance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    return 2;
  }
  // Test arguments are plain words; no escaping needed.
  const auto request = cli::DecodeRequest(QByteArray("{\"action\":\"") + argv[2] +
                                          "\",\"argument\":\"" + (argc > 3 ? argv[3] : "") + "\"}");
  if (!request) {
    std::fprintf(stderr, "bad request: %s\n", request.error().c_str());
    return 2;
  }
  auto claim = instance::ClaimOrHandOff(argv[1], *request);
  if (std::holds_alternative<instance::HandedOff>(claim)) {
    return 0;
  }
  if (auto* unavailable = std::get_if<instance::Unavailable>(&claim)) {
    std::printf("unavailable: %s\n", unavailable->reason.c_str());
    return 3;
  }
  QCoreApplication application(argc, argv);
  auto server = instance::Server::Listen(
      std::move(std::get<instance::PrimaryLock>(claim)), [](const cli::Request& received) {
        std::printf("got %s\n", cli::EncodeRequest(received).constData());
        std::fflush(stdout);
      });
  if (!server) {
    std::printf("listen failed: %s\n", server.error().c_str());
    return 3;
  }
  std::printf("primary\n");
  std::fflush(stdout);
  const int life = qEnvironmentVariableIsSet("PROBE_LIFE_MS")
                       ? qEnvironmentVariableIntValue("PROBE_LIFE_MS")
                       : 2000;
  QTimer::singleShot(life, &application, &QCoreApplication::quit);
  application.exec();
  return 10;
}
