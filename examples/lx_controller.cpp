// lx_controller: questions about the controller and the machine around it.
//
//   lx_controller power-policy   may Bluetooth be switched off here? (no daemon, no root)
//
// power-policy reads this machine directly: the HID safety override preference, the lid
// state, the pointing devices and HID devices of sysfs, the listening TCP ports (remote
// administration) and the system-configuration store in /etc/luxwire.
#include <cstdio>
#include <cstring>

#include <luxwire/platform/log/Log.h>
#include <luxwire/services/LXController.h>
#include "services/LXSystemChecks.h"
#include <luxwire/tolvane/LogCategory.h>

namespace {

const char* answerName(uint8_t answer) {
  switch (answer) {
    case kLXAllowedToPowerOffYes: return "yes";
    case kLXAllowedToPowerOffNo: return "no";
    case kLXAllowedToPowerOffUserConfirm: return "user confirm";
  }
  return "?";
}

int powerPolicy() {
  // The policy's reason lines go to stdout as they are logged.
  platform::log::setSink([](const platform::log::Record& r) {
    if (r.message.rfind("AllowedToPowerOffBluetooth: ", 0) == 0 || r.message.rfind("###", 0) == 0 ||
        r.message.find("assuming") != std::string::npos)
      std::printf("  %s\n", r.message.c_str());
  });
  std::printf("Reasons:\n");
  const uint8_t answer = LXController::getAllowedToPowerOffBluetoothState();
  platform::log::setSink([](const platform::log::Record& r) {
    if (r.message.rfind("###", 0) == 0) std::printf("  %s\n", r.message.c_str());
  });
  std::printf("Allowed to power off Bluetooth: %u (%s)\n", answer, answerName(answer));
  std::printf("Safe to power off Bluetooth:    %s\n", LXController::safeToPowerOffBluetooth() ? "yes" : "no");
  std::printf("Pointing devices:               %llu\n",
              static_cast<unsigned long long>(LXController::numberOfPointingDevices()));
  std::printf("  non-Bluetooth:                %llu\n",
              static_cast<unsigned long long>(LXController::nonBluetoothPointingDeviceCount()));
  std::printf("  Bluetooth:                    %llu\n",
              static_cast<unsigned long long>(LXController::bluetoothPointingDeviceCount()));
  std::printf("Remote administration running:  %s\n", LXController::farviewRunning() ? "yes" : "no");
  std::printf("Modification allowed:           %s\n", LXController::bluetoothModificationAllowed() ? "yes" : "no");
  platform::log::setSink(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "power-policy") == 0) return powerPolicy();
  std::fprintf(stderr, "usage: %s power-policy\n", argv[0]);
  return 2;
}
