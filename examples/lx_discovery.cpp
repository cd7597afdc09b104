// lx_discovery: runs a discovery session for a few seconds and prints each device found
// and lost (identifier, name, RSSI), then finishes the session and prints its summary.
//
// It starts the stand-in daemon in this process, with its simulated session world, in a
// private socket directory, so it runs anywhere without a Bluetooth controller.
//
//   lx_discovery [--seconds N]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "daemon/StandInDaemon.h"
#include "daemon/world/SessionWorld.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/sessions/LXDiscovery.h>
#include "tolvane/Printers.h"

using platform::Ref;

namespace {

bool parse(int argc, char** argv, int& seconds) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
      if (seconds <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

void print(const char* what, const Ref<LXDevice>& device) {
  std::printf("  %-5s %s  %-22s RSSI %4d\n", what, device->identifier().value_or("?").c_str(),
              device->name().value_or("(no name)").c_str(), static_cast<int>(device->bleRSSI()));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3;
  if (!parse(argc, argv, seconds)) {
    std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
    return 2;
  }
  // Quiet unless asked otherwise: the library logs to stderr.
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();

  char pattern[] = "/tmp/lx-discovery-XXXXXX";
  const char* directory = ::mkdtemp(pattern);
  if (!directory) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv(platform::IpcConnection::kSocketDirectoryVariable, directory, 1);
  std::string error;
  auto daemon = lxdaemon::StandInDaemon::start({lxdaemon::kSessionService}, &error);
  if (!daemon) {
    std::fprintf(stderr, "the stand-in daemon did not start: %s\n", error.c_str());
    return 1;
  }
  daemon->setWorld(lxdaemon::kSessionService, lxdaemon::SessionWorld::make());
  std::printf("Stand-in daemon serving %s in %s\n", lxdaemon::kSessionService, directory);

  platform::Semaphore activated;
  platform::Semaphore finished;
  auto discovery = LXDiscovery::init();
  discovery->setDispatchQueue(platform::Queue::makeSerial("lx_discovery"));
  discovery->setLabel("example");
  discovery->addDiscoveryType(lxdaemon::SessionWorld::kDeviceDiscoveryType);
  discovery->setDeviceFoundHandler([](const Ref<LXDevice>& device) { print("found", device); });
  discovery->setDeviceLostHandler([](const Ref<LXDevice>& device) { print("lost", device); });
  discovery->setFinishHandler([](const Ref<LXDiscoverySummary>& summary, const Ref<platform::Error>& e) {
    if (e) std::printf("Finish failed: %s\n", tolvane::printError(e).c_str());
    else std::printf("Summary: %s\n", summary ? summary->description().c_str() : "(none)");
  });
  discovery->setInvalidationHandler([&finished] { finished.signal(); });

  int status = 0;
  std::printf("Discovering for %d second%s...\n", seconds, seconds == 1 ? "" : "s");
  discovery->activateWithCompletion([&activated, &status](const Ref<platform::Error>& e) {
    if (e) {
      std::fprintf(stderr, "activation failed: %s\n", tolvane::printError(e).c_str());
      status = 1;
    }
    activated.signal();
  });
  if (!activated.waitFor(std::chrono::seconds(5))) {
    std::fprintf(stderr, "the discovery did not activate\n");
    status = 1;
  } else if (status == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    discovery->finish();
    if (!finished.waitFor(std::chrono::seconds(5))) {
      std::fprintf(stderr, "the discovery did not finish\n");
      status = 1;
    }
  }

  if (status != 0) discovery->invalidate();
  discovery.reset();
  daemon->stop();
  daemon.reset();
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return status;
}
