// lx_discovery: runs a discovery session for a few seconds and prints each device found
// and lost (identifier, name, RSSI, and for accessories their batteries and placements),
// then finishes the session and prints its summary. The world's advertisers (earbuds, phones,
// a mouse, a home accessory, a tracker, a safety alert) are told again when what they
// advertise changes, such as the earbuds' batteries.
//
// It starts the stand-in daemon in this process, with its simulated session world, in a
// private socket directory, so it runs anywhere without a Bluetooth controller.
//
//   lx_discovery [--seconds N]

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "daemon/world/SessionWorld.h"
#include "examples/ExampleDaemon.h"
#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/sessions/LXDiscovery.h>
#include "records/LXDevicePayloadBits.h"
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

// " L 97% R 94% case 60%+" for the batteries a device reports ("+" while charging).
std::string batteries(const LXDevice& device) {
  std::string out;
  auto add = [&out](const char* label, uint16_t battery) {
    if (battery == 0) return;
    out += platform::format(" %s %u%%%s", label, unsigned(battery & 0x7F), (battery >> 8) == 1 ? "+" : "");
  };
  add("L", device.batteryInfoLeft());
  add("R", device.batteryInfoRight());
  add("case", device.batteryInfoCase());
  add("battery", device.batteryInfoMain());
  return out;
}

const char* placement(int32_t value) {
  switch (value) {
    case 1:
      return "in ear";
    case 3:
      return "in case";
    default:
      return nullptr;
  }
}

void print(const char* what, const Ref<LXDevice>& device) {
  std::string extra = batteries(*device);
  if (const char* p = placement(device->proximityPairingPrimaryPlacement())) extra += std::string(", primary ") + p;
  if (const char* p = placement(device->proximityPairingSecondaryPlacement())) extra += std::string(", secondary ") + p;
  std::printf("  %-5s %s  %-22s RSSI %4d%s\n", what, device->identifier().value_or("?").c_str(),
              device->name().value_or("(no name)").c_str(), static_cast<int>(device->rssi()), extra.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3;
  if (!parse(argc, argv, seconds)) {
    std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
    return 2;
  }
  lxdaemon::SessionWorld::Options options;
  options.advertisingScene = true;
  lxexample::ExampleDaemon daemon("lx-discovery",
                                  lxdaemon::SessionWorld::make(lxdaemon::LEWorld::defaultPeripherals(), options),
                                  {lxdaemon::kSessionService});
  if (!daemon.ok()) return 1;

  platform::Semaphore activated;
  platform::Semaphore finished;
  auto discovery = LXDiscovery::init();
  discovery->setDispatchQueue(platform::Queue::makeSerial("lx_discovery"));
  discovery->setLabel("example");
  discovery->addDiscoveryType(lxdaemon::SessionWorld::kDeviceDiscoveryType);
  // The world's advertisers: accessories, nearby actions and info, Swift Pair, home
  // accessories and their setup, trackers near their owner, safety alerts.
  discovery->setDiscoveryFlags(lxbits::kJqSetup | lxbits::kNearbyAction | lxbits::kMicrosoftSwiftPair |
                               lxbits::kDwellnetV1 | lxbits::kDwellnetSetup | lxbits::kObjectDiscoveryNearOwner);
  discovery->addDiscoveryType(lxbits::kTypeNearbyInfoV2);
  discovery->addDiscoveryType(lxbits::kTypeSafetyAlerts);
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
  return status;
}
