// The program of DaemonProcess: a stand-in daemon serving the LE attribute service with the
// simulated LE world in $LUXWIRE_IPC_DIR. Writes "ready" to stdout once it listens, then runs
// until it is killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"

int main() {
  std::string error;
  lxdaemon::LEWorld::Options options;
  options.advertisingInterval = std::chrono::milliseconds(10);
  // The world is in place before clients waiting for a daemon can connect.
  auto daemon = lxdaemon::StandInDaemon::start({lxdaemon::kLEAttributeService}, &error,
                                               lxdaemon::LEWorld::make(lxdaemon::LEWorld::defaultPeripherals(), options));
  if (!daemon) {
    std::fprintf(stderr, "the stand-in daemon did not start: %s\n", error.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
