// Time from starting a process to its window being managed on the X server, for Tarnwhistle's
// direct start (setup done, tools found, no model server listening) and for a bare Qt Widgets
// window built in the same run.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  auto* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return value;
}

// True once the window manager lists a client window titled `title`.
bool windowManaged(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t clientList,
                   xcb_atom_t wmName, xcb_atom_t utf8, const std::string& title) {
  auto* list = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, root, clientList, XCB_ATOM_WINDOW, 0, 1024),
      nullptr);
  if (list == nullptr) {
    return false;
  }
  const auto* windows = static_cast<xcb_window_t*>(xcb_get_property_value(list));
  const int count = xcb_get_property_value_length(list) / 4;
  bool found = false;
  for (int i = 0; i < count && !found; ++i) {
    auto* name = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, windows[i], wmName, utf8, 0, 256), nullptr);
    if (name != nullptr) {
      const std::string text(static_cast<const char*>(xcb_get_property_value(name)),
                             static_cast<std::size_t>(xcb_get_property_value_length(name)));
      found = text == title;
      std::free(name);
    }
  }
  std::free(list);
  return found;
}

struct Launch {
  std::string program;
  std::string title;
  std::vector<std::string> environment;
};

void measureStartUp(benchmark::State& state, const Launch& launch) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    state.SkipWithError("no X server");
    return;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const xcb_atom_t clientList = atom(connection, "_NET_CLIENT_LIST");
  const xcb_atom_t wmName = atom(connection, "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");

  // The launch's own variables replace inherited ones of the same name (the first one wins).
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    bool overridden = false;
    for (const auto& own : launch.environment) {
      overridden = overridden || inherited.substr(0, inherited.find('=') + 1) ==
                                     std::string_view(own).substr(0, own.find('=') + 1);
    }
    if (!overridden) {
      environment.push_back(*entry);
    }
  }
  for (const auto& entry : launch.environment) {
    environment.push_back(const_cast<char*>(entry.c_str()));
  }
  environment.push_back(nullptr);
  char* arguments[] = {const_cast<char*>(launch.program.c_str()), nullptr};

  for (auto _ : state) {
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, launch.program.c_str(), &actions, nullptr, arguments,
                    environment.data()) != 0) {
      state.SkipWithError("cannot start the program");
      break;
    }
    posix_spawn_file_actions_destroy(&actions);
    while (!windowManaged(connection, root, clientList, wmName, utf8, launch.title)) {
      usleep(500);
    }
    state.PauseTiming();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Let the window manager drop the window before the next round looks for it.
    while (windowManaged(connection, root, clientList, wmName, utf8, launch.title)) {
      usleep(1000);
    }
    state.ResumeTiming();
  }
  xcb_disconnect(connection);
}

} // namespace

int main(int argc, char** argv) {
  // A returning user's home and a PATH on which both required tools are found.
  QTemporaryDir home;
  QDir(home.path()).mkpath(QStringLiteral(".tarnwhistle"));
  QFile settings(home.path() + QStringLiteral("/.tarnwhistle/config.json"));
  settings.open(QIODevice::WriteOnly);
  settings.write(R"({"setup_completed": true})");
  settings.close();
  QTemporaryDir tools;
  QFile ollama(tools.path() + QStringLiteral("/ollama"));
  ollama.open(QIODevice::WriteOnly);
  ollama.write("#!/bin/sh\necho 'ollama version is 0.0.0'\n");
  ollama.close();
  ollama.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

  const Launch baseline{MINIMAL_WINDOW_PATH, "Minimal Qt Window", {}};
  const Launch tarnwhistle{TARNWHISTLE_PATH,
                           "Tarnwhistle",
                           {"HOME=" + home.path().toStdString(),
                            "PATH=" + tools.path().toStdString() + ":" + std::getenv("PATH")}};
  // Five rounds of ten starts each, the two kinds' rounds in random order: a machine that
  // slows down or speeds up during the run then weighs on both alike.
  for (const auto& [name, launch] : {std::pair{"StartUp/MinimalQtWindow", &baseline},
                                     std::pair{"StartUp/Tarnwhistle", &tarnwhistle}}) {
    benchmark::RegisterBenchmark(name, measureStartUp, *launch)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave); // a later argument may turn it off
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
