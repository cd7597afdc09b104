// lx_scanner: scans for LE peripherals and prints each one once, with its name, RSSI and
// advertised services.
//
// It starts the stand-in daemon in this process, with its simulated LE world, in a private
// socket directory, so it runs anywhere without a Bluetooth controller.
//
//   lx_scanner [--seconds N] [--service UUID]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "core/LXManagerProtocol.h"
#include "core/LXUUID.h"
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "le/LXCentralManager.h"
#include "platform/ipc/IpcConnection.h"
#include "platform/log/Log.h"
#include "platform/queue/Queue.h"
#include "platform/queue/Semaphore.h"
#include "platform/thread/Mutex.h"

using platform::Ref;
using platform::Value;

namespace {

struct Options {
  int seconds = 3;
  std::string service;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      options.seconds = std::atoi(argv[++i]);
      if (options.seconds <= 0) return false;
    } else if (arg == "--service" && i + 1 < argc) {
      options.service = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

std::string servicesText(const Value& list) {
  std::string text;
  if (const Value::Array* uuids = list.array())
    for (const Value& v : *uuids)
      if (auto uuid = v.object<LXUUID>()) text += (text.empty() ? "" : ", ") + uuid->description();
  return text.empty() ? "none" : text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--seconds N] [--service UUID]\n", argv[0]);
    return 2;
  }
  // Quiet unless asked otherwise: the library logs to stderr.
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();

  Ref<LXUUID> filter;
  if (!options.service.empty()) {
    filter = LXUUID::initWithString(options.service, true);
    if (!filter) {
      std::fprintf(stderr, "not a Bluetooth UUID: %s\n", options.service.c_str());
      return 2;
    }
  }

  char pattern[] = "/tmp/lx-scanner-XXXXXX";
  const char* directory = ::mkdtemp(pattern);
  if (!directory) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv(platform::IpcConnection::kSocketDirectoryVariable, directory, 1);

  std::string error;
  auto daemon = lxdaemon::StandInDaemon::start({lxdaemon::kLEAttributeService}, &error);
  if (!daemon) {
    std::fprintf(stderr, "the stand-in daemon did not start: %s\n", error.c_str());
    return 1;
  }
  daemon->setWorld(lxdaemon::LEWorld::make());
  std::printf("Stand-in daemon serving %s in %s\n", lxdaemon::kLEAttributeService, directory);

  platform::Mutex mutex;
  std::map<platform::Uuid, std::string> seen;  // identifier -> printed line
  platform::Semaphore poweredOn;

  auto delegate = std::make_shared<LXCentralManagerDelegate>();
  delegate->centralManagerDidUpdateState = [&](const Ref<LXCentralManager>& central) {
    std::printf("Central manager state: %s\n", LXManagerStateToString(central->state()));
    if (central->state() == LXManagerStatePoweredOn) poweredOn.signal();
  };
  delegate->didDiscoverPeripheral = [&](const Ref<LXCentralManager>&, const Ref<LXPeripheral>& peripheral,
                                        const Value::Dictionary& advertisement, const Value& rssi) {
    platform::MutexLock lock(mutex);
    if (seen.count(peripheral->identifier())) return;
    const Value& localName = LXArg(advertisement, LXAdvertisementDataLocalNameKey);
    std::string name = localName.string() ? *localName.string() : peripheral->name().value_or("(no name)");
    char line[512];
    std::snprintf(line, sizeof line, "  %-22s RSSI %4lld  services: %s", name.c_str(),
                  static_cast<long long>(rssi.asInt64().value_or(0)),
                  servicesText(LXArg(advertisement, LXAdvertisementDataServiceUUIDsKey)).c_str());
    seen.emplace(peripheral->identifier(), line);
    std::printf("%s\n", line);
  };

  auto queue = platform::Queue::makeSerial("lx_scanner");
  auto central = LXCentralManager::initWithDelegate(delegate, queue, {});
  int status = 0;
  if (!poweredOn.waitFor(std::chrono::seconds(5))) {
    std::fprintf(stderr, "the central manager did not reach PoweredOn\n");
    status = 1;
  } else {
    Value::Array services;
    if (filter) services.emplace_back(filter);
    std::printf("Scanning for %d second%s%s...\n", options.seconds, options.seconds == 1 ? "" : "s",
                filter ? (" for " + filter->UUIDString()).c_str() : "");
    central->scanForPeripheralsWithServices(services, {});
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    central->stopScan();
    queue->sync([] {});  // reports already queued are printed before the summary
    platform::MutexLock lock(mutex);
    std::printf("Found %zu peripheral%s.\n", seen.size(), seen.size() == 1 ? "" : "s");
  }

  central.reset();
  daemon->stop();
  daemon.reset();
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return status;
}
