// A stand-in for the program in installation tests, built once as the running version and once
// as the release that replaces it (PROBE_VERSION).
//
//   update_probe                 prints its version; started without arguments it confirms an
//                                update's start (RemoveUpdateBackup) as the program does once its
//                                window is up, unless TW_PROBE_FAIL_START names an exit status to
//                                end with instead. With TW_PROBE_MARKER set it also writes its
//                                version, argument count, standard streams and working directory
//                                to that file, so a test can see how it was started.
//   update_probe update ENDPOINT CA_FILE PUBLIC_KEY
//                                runs the whole product path against a test server: check,
//                                download and install over its own executable, restart.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "update/updater.h"

namespace {

std::string linkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  return length < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(length));
}

int report(int argc) {
  if (argc == 1) {
    if (const char* status = std::getenv("TW_PROBE_FAIL_START")) {
      return std::atoi(status);
    }
    update::RemoveUpdateBackup();
  }
  if (const char* marker = std::getenv("TW_PROBE_MARKER")) {
    char cwd[PATH_MAX];
    const std::string workingDirectory = ::getcwd(cwd, sizeof cwd) ? cwd : "?";
    std::ofstream out(std::string(marker) + ".tmp");
    out << PROBE_VERSION << "\n"
        << argc - 1 << "\n"
        << linkTarget("/proc/self/fd/0") << "\n"
        << linkTarget("/proc/self/fd/1") << "\n"
        << linkTarget("/proc/self/fd/2") << "\n"
        << workingDirectory << "\n";
    out.close();
    std::rename((std::string(marker) + ".tmp").c_str(), marker);
  }
  std::printf("Tarnwhistle %s\n", PROBE_VERSION);
  return 0;
}

int updateAndRestart(const std::string& endpoint, const std::string& caFile,
                     const std::string& publicKey) {
  update::UpdateOptions options;
  options.endpointUrl = endpoint;
  options.caFile = caFile;
  options.publicKeys = {publicKey};
  const update::CheckResult check = update::CheckForUpdates(options);
  if (check.error || !check.info.Available) {
    std::fprintf(stderr, "check: %s\n", check.error.value_or("no update").c_str());
    return 2;
  }
  if (const auto error = update::DownloadAndInstall(check.info, {}, options)) {
    std::fprintf(stderr, "install: %s\n", error->c_str());
    return 2;
  }
  const auto error = update::RestartApplication(options);
  std::fprintf(stderr, "restart returned: %s\n", error.value_or("").c_str());
  return 3;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "update") {
    return updateAndRestart(argv[2], argv[3], argv[4]);
  }
  return report(argc);
}
