// lx_battery: a small LE peripheral. It publishes a Battery service (0x180F) with a Battery
// Level characteristic (0x2A19, read and notify, answered by the delegate) and a User
// Description descriptor, then updates the level once a second. A central of the simulated
// world connects, reads the level and subscribes; the program prints each request and
// subscription, and what the central received.
//
// It starts the stand-in daemon in this process, with its simulated LE world, in a private
// socket directory, so it runs anywhere without a Bluetooth controller.
//
//   lx_battery [--seconds N]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXUUID.h>
#include "daemon/StandInDaemon.h"
#include "examples/ExampleDaemon.h"
#include "daemon/world/LEWorld.h"
#include <luxwire/le/LXPeripheralManager.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/thread/Guarded.h>
#include "tolvane/Printers.h"

using platform::Data;
using platform::Ref;
using platform::Value;

namespace {

struct Options {
  int seconds = 5;
};

// Accepts nothing but "--seconds N"; a repeated option overrides the earlier one. atoi gives 0 for
// text that is not a number, so "--seconds abc" is refused just like "--seconds 0", while "3x"
// counts as 3. A trailing "--seconds" with no number falls to the else branch and is refused too.
bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      options.seconds = std::atoi(argv[++i]);
      if (options.seconds <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The battery: its level, and whether an update the token turned away waits for the ready call.
class Battery {
 public:
  uint8_t level() const {
    return state_.read([](const State& s) { return s.level; });
  }
  void drain() {
    state_.update([](State& s) {
      // The level is unsigned, so without this check a drain at 0 would wrap to 255.
      if (s.level > 0) --s.level;
    });
  }
  void setPending(bool pending) {
    state_.update([&](State& s) { s.pending = pending; });
  }
  // Reads and clears the flag in one guarded step, so one ready call uses it up. Several refusals
  // before that call collapse into a single retry.
  bool takePending() {
    return state_.update([](State& s) { return std::exchange(s.pending, false); });
  }

 private:
  struct State {
    uint8_t level = 100;
    bool pending = false;
  };
  // Guarded because main drains the level on its own thread while blocks on the manager's queue
  // read it.
  platform::Guarded<State> state_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Exit status 2 means bad arguments, 1 a failed start or a wait that timed out, 0 a complete
  // run.
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
    return 2;
  }
  const lxdaemon::SimulatedCentral remote{*platform::Uuid::parse("6C1B7E2A-0D4F-4E8B-A1C3-5D6E7F809102"), 185};
  lxdaemon::LEWorld::Options worldOptions;
  worldOptions.scenarioCentral = remote;
  worldOptions.updateTransmitTime = std::chrono::milliseconds(15);
  worldOptions.scenarioReport = [](const std::string& line) { std::printf("  [world] %s\n", line.c_str()); };
  // The options are filled in before this call. Main keeps its own handle to the world besides the
  // one given to the daemon, to ask at the end what the central received.
  auto world = lxdaemon::LEWorld::make({}, worldOptions);
  lxexample::ExampleDaemon daemon("lx-battery", world);
  if (!daemon.ok()) return 1;

  // The database: made before the manager, so the delegate's calls only read it.
  auto service = LXMutableService::initWithType(LXUUID::UUIDWithString("180F"), true);
  // Created without a value, since the level changes and the delegate answers each read from the
  // battery. The same object goes into the service and into every updateValue call.
  const Ref<LXMutableCharacteristic> levelCharacteristic = LXMutableCharacteristic::initWithType(
      LXUUID::UUIDWithString("2A19"), LXCharacteristicPropertyRead | LXCharacteristicPropertyNotify, Value(),
      LXAttributePermissionsReadable);
  levelCharacteristic->setDescriptors(std::vector<Ref<LXDescriptor>>{LXMutableDescriptor::initWithType(
      LXUUID::UUIDWithString(LXUUIDCharacteristicUserDescriptionString), Value("Battery Level"))});
  service->setCharacteristics(std::vector<Ref<LXCharacteristic>>{levelCharacteristic});

  Battery battery;
  platform::Semaphore poweredOn;
  platform::Semaphore published;
  // Reads the level when it runs, not when it was queued, and a refusal stores only a flag. If 97
  // is refused and the battery drains to 96 before the ready call, the retry sends 96 and 97 is
  // never sent.
  auto update = [&](const Ref<LXPeripheralManager>& manager) {
    const uint8_t level = battery.level();
    if (manager->updateValue(Value(Data{level}), levelCharacteristic)) {
      std::printf("Notified subscribers: level %u%%\n", level);
    } else {
      std::printf("An update is still in flight: level %u%% waits for the ready call\n", level);
      battery.setPending(true);
    }
  };

  auto delegate = std::make_shared<LXPeripheralManagerDelegate>();
  delegate->peripheralManagerDidUpdateState = [&](const Ref<LXPeripheralManager>& manager) {
    std::printf("Peripheral manager state: %s\n", LXManagerStateToString(manager->state()));
    // Other states are only printed; main stays blocked until PoweredOn arrives or its wait runs
    // out.
    if (manager->state() == LXManagerStatePoweredOn) poweredOn.signal();
  };
  delegate->didAddService = [&](const Ref<LXPeripheralManager>&, const Ref<LXMutableService>& service,
                                const Ref<platform::Error>& failure) {
    // A failure does not signal published, so main waits out its five seconds and then ends with
    // status 1.
    if (failure) {
      std::printf("Publishing %s failed: %s\n", service->UUID()->description().c_str(), failure->description().c_str());
      return;
    }
    std::printf("Published the Battery service (ID %llu)\n", static_cast<unsigned long long>(service->ID().value_or(0)));
    published.signal();
  };
  delegate->didReceiveReadRequest = [&](const Ref<LXPeripheralManager>& manager, const Ref<LXATTRequest>& request) {
    // Taken once, so the level printed and the level sent agree even if main drains the battery
    // meanwhile.
    const Data value{battery.level()};
    std::printf("Read request from %s at offset %llu: answering %u%%\n", request->central()->identifier().string().c_str(),
                static_cast<unsigned long long>(request->offset()), value[0]);
    // Must come before the slice below, which would otherwise start past the end. The value is one
    // byte: offset 0 returns it, offset 1 passes the check and returns an empty value, offset 2 is
    // refused.
    if (request->offset() > value.size()) {
      manager->respondToRequest(request, 7);  // Invalid Offset
      return;
    }
    request->setValue(Value(Data(value.begin() + static_cast<std::ptrdiff_t>(request->offset()), value.end())));
    manager->respondToRequest(request, LXATTErrorSuccess);
  };
  delegate->didReceiveWriteRequests = [](const Ref<LXPeripheralManager>& manager,
                                         const std::vector<Ref<LXATTRequest>>& requests) {
    std::printf("Write requests: %zu, none of them allowed\n", requests.size());
    // One response, given to the first request, answers the whole batch. The check is needed
    // because front() on an empty vector is undefined.
    if (!requests.empty()) manager->respondToRequest(requests.front(), 3);  // Write Not Permitted
  };
  delegate->centralDidSubscribeToCharacteristic = [&](const Ref<LXPeripheralManager>& manager,
                                                      const Ref<LXCentral>& central, const Ref<LXCharacteristic>&) {
    std::printf("Central %s subscribed to the Battery Level (up to %llu bytes per update)\n",
                central->identifier().string().c_str(),
                static_cast<unsigned long long>(central->maximumUpdateValueLength()));
    // Sends the current level at once, so a new subscriber need not wait for the next drain.
    update(manager);
  };
  delegate->centralDidUnsubscribeFromCharacteristic = [](const Ref<LXPeripheralManager>&, const Ref<LXCentral>& central,
                                                         const Ref<LXCharacteristic>&) {
    std::printf("Central %s unsubscribed\n", central->identifier().string().c_str());
  };
  delegate->peripheralManagerIsReadyToUpdateSubscribers = [&](const Ref<LXPeripheralManager>& manager) {
    // Does nothing unless an update was refused. If the retry is refused as well, update sets the
    // flag again for the next ready call.
    if (battery.takePending()) update(manager);
  };

  auto queue = platform::Queue::makeSerial("lx_battery");
  auto manager = LXPeripheralManager::initWithDelegate(delegate, queue, {});
  int status = 0;
  if (!poweredOn.waitFor(std::chrono::seconds(5))) {
    std::fprintf(stderr, "the peripheral manager did not reach PoweredOn\n");
    status = 1;
  } else {
    manager->addService(service);
    if (!published.waitFor(std::chrono::seconds(5))) {
      std::fprintf(stderr, "the Battery service was not published\n");
      status = 1;
    } else {
      // Each pass takes about a second and one percent: the default five passes go from 100 down
      // to 95. Past 100 passes the level stays 0 and is still sent.
      for (int second = 0; second < options.seconds; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        battery.drain();
        // Sent from the queue rather than from main, so these updates run one at a time with the
        // other work there. The block holds its own reference to the manager.
        queue->async([&, manager] { update(manager); });
      }
      // Returns only after the update blocks queued above have run; otherwise the last level might
      // not yet be handed over when the results are read.
      queue->sync([] {});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last notification's transmit time
      const auto received = world->valuesReceivedBy(remote.identifier);
      std::printf("The central received %zu notification%s:", received.size(), received.size() == 1 ? "" : "s");
      for (const Data& value : received) std::printf(" %s", tolvane::printHex(value, tolvane::kHexNoLimit).c_str());
      std::printf("\n");
    }
  }

  // Both failed waits reach this point too. Main's reference is dropped while the battery and
  // semaphores that the callbacks capture by reference still exist.
  manager.reset();
  return status;
}
