// luxwire-standin: the stand-in daemon as a program. It serves the daemon's services with
// their simulated worlds in a socket directory, so that programs using Luxwire can be tried
// and tested without the system daemon. It drives no radio.
//
//   luxwire-standin [--dir DIR]
//
// The directory is --dir, else $LUXWIRE_IPC_DIR, else the library's default. The program
// prints one "listening on <path>" line per service once every service listens, then a
// "ready" line, and stops on SIGINT or SIGTERM, removing its sockets (and the directory
// when it made it and left it empty).
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>

#include "daemon/StandInDaemon.h"
#include "daemon/world/ClassicWorld.h"
#include "daemon/world/LEWorld.h"
#include "daemon/world/PipeWorld.h"
#include "daemon/world/SessionWorld.h"

namespace {

constexpr const char* kUsage =
    "usage: luxwire-standin [--dir DIR]\n"
    "\n"
    "Serves the Luxwire daemon's services (LE attributes, LE pipes, classic, sessions) with\n"
    "small simulated worlds of devices, for trying programs that use Luxwire and for their\n"
    "tests. It drives no radio and talks to no Bluetooth controller.\n"
    "\n"
    "  --dir DIR   the socket directory (default: $LUXWIRE_IPC_DIR, else /run/luxwire);\n"
    "              point programs at the same directory with LUXWIRE_IPC_DIR\n"
    "  --help      this text\n"
    "\n"
    "Stops on SIGINT or SIGTERM and removes its sockets.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string directory;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--dir" && i + 1 < argc) {
      directory = argv[++i];
    } else {
      std::fprintf(stderr, "luxwire-standin: unknown argument %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (directory.empty()) {
    const char* env = std::getenv(platform::IpcConnection::kSocketDirectoryVariable);
    directory = env && *env ? env : platform::IpcConnection::kDefaultSocketDirectory;
  }
  // The library's connections and listeners read the directory from the environment.
  ::setenv(platform::IpcConnection::kSocketDirectoryVariable, directory.c_str(), 1);
  ::setenv("LUXWIRE_LOG_LEVEL", "error", 0);
  platform::log::reloadEnvironment();

  // The signals are taken by sigwait below; blocked before any library thread starts, so
  // every thread inherits the mask and none of them is interrupted.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::error_code ec;
  const bool madeDirectory = !std::filesystem::exists(directory, ec);

  std::string error;
  auto daemon = lxdaemon::StandInDaemon::start(lxdaemon::allServices(), &error, lxdaemon::LEWorld::make());
  if (!daemon) {
    std::fprintf(stderr, "luxwire-standin: cannot serve in %s: %s\n", directory.c_str(), error.c_str());
    return 1;
  }
  daemon->setWorld(lxdaemon::kLEPipeService, lxdaemon::PipeWorld::make());
  daemon->setWorld(lxdaemon::kClassicService, lxdaemon::ClassicWorld::make());
  daemon->setWorld(lxdaemon::kSessionService, lxdaemon::SessionWorld::make());
  for (const auto& service : daemon->services())
    std::printf("listening on %s\n", platform::IpcConnection::socketPathForService(service).value_or(service).c_str());
  std::printf("ready (a stand-in: no radio)\n");
  std::fflush(stdout);

  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0) {
  }
  daemon->stop();
  daemon.reset();
  if (madeDirectory) std::filesystem::remove(directory, ec);  // only when empty
  std::printf("stopped on %s\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
