// lx_scanner: scans for LE peripherals and prints each one once, with its name, RSSI and
// advertised services. With --connect it then connects each connectable peripheral, lists
// its services and characteristics, prints every readable value (hex, and text when it is
// printable), listens to one notifying characteristic for a few updates, and disconnects.
//
// It starts the stand-in daemon in this process, with its simulated LE world, in a private
// socket directory, so it runs anywhere without a Bluetooth controller.
//
//   lx_scanner [--seconds N] [--service UUID] [--connect]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <atomic>
#include <map>
#include <vector>
#include <string>
#include <thread>

#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXUUID.h>
#include "daemon/StandInDaemon.h"
#include "examples/ExampleDaemon.h"
#include "daemon/world/LEWorld.h"
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/le/LXCharacteristic.h>
#include <luxwire/le/LXService.h>
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/thread/Mutex.h>

using platform::Ref;
using platform::Value;

namespace {

struct Options {
  int seconds = 3;
  std::string service;
  bool connect = false;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      options.seconds = std::atoi(argv[++i]);
      if (options.seconds <= 0) return false;
    } else if (arg == "--service" && i + 1 < argc) {
      options.service = argv[++i];
    } else if (arg == "--connect") {
      options.connect = true;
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

// "0a 1b ..." and, when every byte is printable, the text too.
std::string valueText(const Value& value) {
  const platform::Data* bytes = value.data();
  if (!bytes) return "(no value)";
  std::string hex, text;
  bool printable = !bytes->empty();
  for (uint8_t b : *bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02x", hex.empty() ? "" : " ", b);
    hex += pair;
    printable = printable && b >= 0x20 && b < 0x7F;
    text += static_cast<char>(b);
  }
  if (hex.empty()) return "(empty)";
  return printable ? hex + "  \"" + text + "\"" : hex;
}

// The central's answers: connections and disconnections.
struct Answers {
  platform::Semaphore connected, disconnected;
  std::atomic<bool> failed{false};
};

// The answers of one peripheral's requests, one at a time; shared with its delegate, whose
// last calls may come after the exploration has moved on.
struct Steps {
  platform::Semaphore services, characteristics, value;
  platform::Mutex mutex;
  Value lastValue LX_GUARDED_BY(mutex);
  Ref<platform::Error> lastError LX_GUARDED_BY(mutex);
};

constexpr auto kStepTimeout = std::chrono::seconds(5);
constexpr uint64_t kPropertyRead = 0x02;
constexpr uint64_t kPropertyNotify = 0x10;

// Connects, explores and disconnects one peripheral; false when a step did not answer.
bool explore(const Ref<LXCentralManager>& central, const Ref<LXPeripheral>& peripheral, Answers& answers) {
  std::printf("Connecting to %s...\n", peripheral->name().value_or("(no name)").c_str());
  auto steps = std::make_shared<Steps>();
  Steps& answer = *steps;
  auto delegate = std::make_shared<LXPeripheralDelegate>();
  delegate->didDiscoverServices = [steps](const Ref<LXPeripheral>&, const Ref<platform::Error>&) { steps->services.signal(); };
  delegate->didDiscoverCharacteristicsForService = [steps](const Ref<LXPeripheral>&, const Ref<LXService>&,
                                                           const Ref<platform::Error>&) { steps->characteristics.signal(); };
  delegate->didUpdateValueForCharacteristic = [steps](const Ref<LXPeripheral>&, const Ref<LXCharacteristic>& c,
                                                      const Ref<platform::Error>& error) {
    {
      platform::MutexLock lock(steps->mutex);
      steps->lastValue = c->value();
      steps->lastError = error;
    }
    steps->value.signal();
  };
  peripheral->setDelegate(delegate);
  central->connectPeripheral(peripheral);
  if (!answers.connected.waitFor(kStepTimeout) || answers.failed.load()) {
    std::printf("  could not connect\n");
    return false;
  }
  peripheral->discoverServices();
  if (!answer.services.waitFor(kStepTimeout)) return false;
  Ref<LXCharacteristic> notifying;
  for (const auto& service : peripheral->services().value_or(std::vector<Ref<LXService>>{})) {
    std::printf("  service %s\n", service->UUID()->description().c_str());
    peripheral->discoverCharacteristics(Value(), service);
    if (!answer.characteristics.waitFor(kStepTimeout)) return false;
    for (const auto& c : service->characteristics().value_or(std::vector<Ref<LXCharacteristic>>{})) {
      std::string line = "    characteristic " + c->UUID()->description();
      if (!notifying && (c->properties() & kPropertyNotify)) notifying = c;
      if (c->properties() & kPropertyRead) {
        peripheral->readValueForCharacteristic(c);
        if (!answer.value.waitFor(kStepTimeout)) return false;
        platform::MutexLock lock(answer.mutex);
        line += answer.lastError ? ": read failed" : ": " + valueText(answer.lastValue);
      }
      std::printf("%s\n", line.c_str());
    }
  }
  if (notifying) {
    std::printf("  listening to %s:\n", notifying->UUID()->description().c_str());
    peripheral->setNotifyValue(true, notifying);
    for (int i = 0; i < 3; ++i) {
      if (!answer.value.waitFor(kStepTimeout)) return false;
      platform::MutexLock lock(answer.mutex);
      std::printf("    %s\n", valueText(answer.lastValue).c_str());
    }
    peripheral->setNotifyValue(false, notifying);
  }
  central->cancelPeripheralConnection(peripheral);
  if (!answers.disconnected.waitFor(kStepTimeout)) return false;
  std::printf("  disconnected\n");
  peripheral->setDelegate(nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--seconds N] [--service UUID] [--connect]\n", argv[0]);
    return 2;
  }
  Ref<LXUUID> filter;
  if (!options.service.empty()) {
    filter = LXUUID::initWithString(options.service, true);
    if (!filter) {
      std::fprintf(stderr, "not a Bluetooth UUID: %s\n", options.service.c_str());
      return 2;
    }
  }

  lxexample::ExampleDaemon daemon("lx-scanner", lxdaemon::LEWorld::make());
  if (!daemon.ok()) return 1;

  platform::Mutex mutex;
  std::map<platform::Uuid, std::string> seen;  // identifier -> printed line
  std::vector<Ref<LXPeripheral>> connectable;
  platform::Semaphore poweredOn;
  Answers answers;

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
    if (LXArg(advertisement, LXAdvertisementDataIsConnectable).asBool().value_or(false))
      connectable.push_back(peripheral);
    std::printf("%s\n", line);
  };
  delegate->didConnectPeripheral = [&](const Ref<LXCentralManager>&, const Ref<LXPeripheral>&) {
    answers.failed.store(false);
    answers.connected.signal();
  };
  delegate->didFailToConnectPeripheral = [&](const Ref<LXCentralManager>&, const Ref<LXPeripheral>&,
                                             const Ref<platform::Error>&) {
    answers.failed.store(true);
    answers.connected.signal();
  };
  delegate->didDisconnectPeripheral = [&](const Ref<LXCentralManager>&, const Ref<LXPeripheral>&,
                                          const Ref<platform::Error>&) { answers.disconnected.signal(); };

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
    std::vector<Ref<LXPeripheral>> toExplore;
    {
      platform::MutexLock lock(mutex);
      std::printf("Found %zu peripheral%s.\n", seen.size(), seen.size() == 1 ? "" : "s");
      toExplore = connectable;
    }
    if (options.connect)
      for (const auto& peripheral : toExplore)
        if (!explore(central, peripheral, answers)) status = 1;
  }

  central.reset();
  return status;
}
