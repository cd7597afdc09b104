// lx_controller: follows the Bluetooth controller through a controller session and runs the
// commands given, in order:
//   show           the power, discoverable and inquiry states, the controller information
//                  and the controller settings
//   power on|off   switches the power and prints the change the daemon reports
//   devices        every device the daemon knows: name, address and RSSI (by device request)
// With no command it runs "show devices".
//
// It starts the stand-in daemon in this process, with its simulated controller, in a private
// socket directory, so it runs anywhere without a Bluetooth controller.
//
//   lx_controller [show | power on | power off | devices]...
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <luxwire/core/LXManager.h>
#include "daemon/world/SessionWorld.h"
#include "examples/ExampleDaemon.h"
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/services/LXController.h>
#include "tolvane/Printers.h"

using platform::Ref;
using ErrorRef = Ref<platform::Error>;

namespace {

constexpr auto kWait = std::chrono::seconds(10);

const char* powerName(int64_t state) { return LXManagerStateToString(static_cast<LXManagerState>(state)); }

// Runs one request and waits for its completion; false (with the error printed) on failure.
template <class Start>
bool await(const char* what, Start start) {
  platform::Semaphore done;
  ErrorRef failure;
  start([&](const ErrorRef& error) {
    failure = error;
    done.signal();
  });
  if (!done.waitFor(kWait)) {
    std::fprintf(stderr, "%s: no answer\n", what);
    return false;
  }
  if (failure) {
    std::fprintf(stderr, "%s failed: %s\n", what, tolvane::printError(failure).c_str());
    return false;
  }
  return true;
}

class Example {
 public:
  explicit Example(Ref<LXController> controller) : controller_(std::move(controller)) {}

  bool show() {
    std::printf("Power: %s, discoverable: %s, inquiry: %s\n", powerName(controller_->bluetoothState()),
                LXControllerClassicStateToString(controller_->discoverableState()),
                LXControllerClassicStateToString(controller_->inquiryState()));
    Ref<LXControllerInfo> info;
    if (!await("controller information", [&](auto done) {
          controller_->getControllerInfoWithCompletion([&, done](const Ref<LXControllerInfo>& i, const ErrorRef& e) {
            info = i;
            done(e);
          });
        }))
      return false;
    std::printf("Controller:\n%s", info->descriptionWithLevel(20).c_str());
    Ref<LXControllerSettings> settings;
    if (!await("controller settings", [&](auto done) {
          controller_->getControllerSettingsWithCompletionHandler(
              [&, done](const Ref<LXControllerSettings>& s, const ErrorRef& e) {
                settings = s;
                done(e);
              });
        }))
      return false;
    std::printf("Settings:\n%s", settings->descriptionWithLevel(20).c_str());
    return true;
  }

  bool power(bool on) {
    const int64_t before = controller_->bluetoothState();
    const int64_t wanted = on ? LXManagerStatePoweredOn : LXManagerStatePoweredOff;
    if (before == wanted) {
      std::printf("Power: already %s\n", powerName(before));
      return true;
    }
    {
      std::lock_guard lock(mutex_);
      waitingFor_ = wanted;
    }
    if (!await("power", [&](auto done) { controller_->setPowerState(wanted, done); })) return false;
    if (!stateReached_.waitFor(kWait)) {
      std::fprintf(stderr, "power: the daemon reported no change\n");
      return false;
    }
    std::printf("Power: %s -> %s\n", powerName(before), powerName(controller_->bluetoothState()));
    return true;
  }

  bool devices() {
    std::optional<std::vector<Ref<LXDevice>>> devices;
    if (!await("devices", [&](auto done) {
          controller_->getDevicesWithFlags(0, [&, done](const auto& d, const ErrorRef& e) {
            devices = d;
            done(e);
          });
        }))
      return false;
    std::printf("Devices (%zu):\n", devices->size());
    for (const Ref<LXDevice>& device : *devices) {
      Ref<LXDeviceResponse> response;
      const bool answered = await("device request", [&](auto done) {
        controller_->performDeviceRequest(LXDeviceRequest::init(), device,
                                          [&, done](const Ref<LXDeviceResponse>& r, const ErrorRef& e) {
                                            response = r;
                                            done(e);
                                          });
      });
      const std::string address =
          device->btAddressData() ? tolvane::printHardwareAddress(*device->btAddressData()) : std::string("?");
      std::printf("  %-22s %s  RSSI %s\n", device->name().value_or("(no name)").c_str(), address.c_str(),
                  answered ? std::to_string(response->rssi()).c_str() : "?");
    }
    return true;
  }

  // The state handler: wakes a power command once the state it waits for arrives.
  void stateChanged() {
    std::lock_guard lock(mutex_);
    if (waitingFor_ && controller_->bluetoothState() == *waitingFor_) {
      waitingFor_.reset();
      stateReached_.signal();
    }
  }

 private:
  Ref<LXController> controller_;
  std::mutex mutex_;
  std::optional<int64_t> waitingFor_;
  platform::Semaphore stateReached_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> commands(argv + 1, argv + argc);
  if (commands.empty()) commands = {"show", "devices"};
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string& c = commands[i];
    const bool power = c == "power" && i + 1 < commands.size() && (commands[i + 1] == "on" || commands[i + 1] == "off");
    if (power) ++i;
    if (!power && c != "show" && c != "devices") {
      std::fprintf(stderr, "usage: %s [show | power on | power off | devices]...\n", argv[0]);
      return 2;
    }
  }

  lxexample::ExampleDaemon daemon("lx-controller", lxdaemon::SessionWorld::make(), lxdaemon::kSessionService);
  if (!daemon.ok()) return 1;

  auto controller = LXController::init();
  controller->setDispatchQueue(platform::Queue::makeSerial("lx_controller"));
  controller->setLabel("example");
  Example example(controller);
  controller->setBluetoothStateChangedHandler([&example] { example.stateChanged(); });
  if (!await("activation", [&](auto done) { controller->activateWithCompletion(done); })) return 1;

  bool ok = true;
  for (size_t i = 0; ok && i < commands.size(); ++i) {
    if (commands[i] == "show") ok = example.show();
    else if (commands[i] == "devices") ok = example.devices();
    else ok = example.power(commands[++i] == "on");
  }

  platform::Semaphore invalidated;
  controller->setInvalidationHandler([&invalidated] { invalidated.signal(); });
  controller->invalidate();
  invalidated.waitFor(kWait);
  return ok ? 0 : 1;
}
