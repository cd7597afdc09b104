// luxwire-standin: the stand-in daemon as a program. It serves the daemon's services with
// their simulated worlds in a socket directory, so that programs using Luxwire can be tried
// and tested without the system daemon. It drives no radio.
//
//   luxwire-standin [--dir DIR] [--far-host ID]
//
// The directory is --dir, else $LUXWIRE_IPC_DIR, else the library's default. The program
// prints one "listening on <path>" line per service once every service listens, then a
// "ready" line, and stops on SIGINT or SIGTERM, removing its sockets (and the directory
// when it made it and left it empty). Beside the daemon's services it serves the packet
// logger, the per-user agent (for the user running it) and the simulated HID devices, whose
// connected devices the session world lists. With --far-host it is a second host: its LE world has
// one peripheral more, and it serves the link a first host's stand-in joins it by
// (daemon/HostLink.h), carrying relayed connections into this process.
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
#include <vector>

#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>

#include "daemon/HostLink.h"
#include "daemon/StandInDaemon.h"
#include "daemon/world/ClassicWorld.h"
#include "daemon/world/HIDWorld.h"
#include "daemon/world/HarkboxWorld.h"
#include "daemon/world/LEWorld.h"
#include "daemon/world/PipeWorld.h"
#include "daemon/world/SessionWorld.h"
#include "daemon/world/UserAgentWorld.h"

namespace {

constexpr const char* kUsage =
    "usage: luxwire-standin [--dir DIR] [--far-host ID]\n"
    "\n"
    "Serves the Luxwire daemon's services (LE attributes, LE pipes, classic, sessions), the\n"
    "packet logger, the per-user agent and simulated HID devices, with small simulated\n"
    "worlds of devices, for trying programs that use Luxwire and for their tests.\n"
    "It drives no radio and talks to no Bluetooth controller.\n"
    "\n"
    "  --dir DIR   the socket directory (default: $LUXWIRE_IPC_DIR, else /run/luxwire);\n"
    "              point programs at the same directory with LUXWIRE_IPC_DIR\n"
    "  --far-host ID\n"
    "              act as the second host ID: one more peripheral, and the link service\n"
    "              over which a first host relays connections to this one\n"
    "  --help      this text\n"
    "\n"
    "Stops on SIGINT or SIGTERM and removes its sockets.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string directory;
  std::string farHost;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--dir" && i + 1 < argc) {
      directory = argv[++i];
    } else if (arg == "--far-host" && i + 1 < argc && *argv[i + 1]) {
      farHost = argv[++i];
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
  auto leWorld =
      farHost.empty() ? lxdaemon::LEWorld::make() : lxdaemon::LEWorld::make(lxdaemon::FarHost::peripherals(), {});
  std::vector<std::string> services = lxdaemon::allServices();
  services.insert(services.end(), {lxdaemon::kHarkboxService, lxdaemon::kUserAgentService, lxdaemon::kHIDService});
  auto daemon = lxdaemon::StandInDaemon::start(services, &error, leWorld);
  if (!daemon) {
    std::fprintf(stderr, "luxwire-standin: cannot serve in %s: %s\n", directory.c_str(), error.c_str());
    return 1;
  }
  daemon->setWorld(lxdaemon::kLEPipeService, lxdaemon::PipeWorld::make());
  daemon->setWorld(lxdaemon::kClassicService, lxdaemon::ClassicWorld::make());
  auto session = lxdaemon::SessionWorld::make();
  daemon->setWorld(lxdaemon::kSessionService, session);
  auto trace = std::make_shared<lxdaemon::HarkboxWorld>();
  daemon->setWorld(lxdaemon::kHarkboxService, trace);
  auto hid = lxdaemon::HIDWorld::make(trace);
  hid->installDevices(*session);
  daemon->setWorld(lxdaemon::kHIDService, hid);
  daemon->setWorld(lxdaemon::kUserAgentService, std::make_shared<lxdaemon::UserAgentWorld>());
  std::shared_ptr<lxdaemon::FarHost> far;
  if (!farHost.empty()) {
    far = lxdaemon::FarHost::start(farHost, &error);
    if (!far) {
      std::fprintf(stderr, "luxwire-standin: cannot serve the host link in %s: %s\n", directory.c_str(), error.c_str());
      return 1;
    }
  }
  for (const auto& service : daemon->services())
    std::printf("listening on %s\n", platform::IpcConnection::socketPathForService(service).value_or(service).c_str());
  if (far) {
    std::printf("listening on %s (host %s)\n",
                platform::IpcConnection::socketPathForService(lxdaemon::kHostLinkService).value_or("").c_str(),
                farHost.c_str());
  }
  std::printf("ready (a stand-in: no radio)\n");
  std::fflush(stdout);

  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0) {
  }
  if (far) far->stop();
  far.reset();
  daemon->stop();
  daemon.reset();
  if (madeDirectory) std::filesystem::remove(directory, ec);  // only when empty
  std::printf("stopped on %s\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
