// The central manager's handling of daemon messages: the first byte chooses the message id
// (among the ids the role handles, restored state included), the rest is the encoded argument
// value as the wire carries it. One manager with a restore identifier, whose delegate answers
// everything, powered on; peripherals it learns of (from discoveries, connections or a restored
// state) stay in its cache, so later peer messages reach real peripherals. It has no daemon:
// what it sends goes nowhere.
#include <cstdint>
#include <span>

#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManagerProtocol.h>
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCentralManager.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>

using platform::Ref;
using platform::Value;

namespace {

constexpr uint16_t kIds[] = {
    kLXMsgIdStateUpdated,
    kLXMsgIdRestoringState,
    kLXMsgIdPeripheralDiscovered,
    kLXMsgIdPeripheralConnectionCompleted,
    kLXMsgIdPeripheralDisconnectionCompleted,
    kLXMsgIdScanParamsUpdated,
    kLXMsgIdTrovaraDevicesUpdated,
    kLXMsgIdPeripheralRSSIUpdated,
    kLXMsgIdPeripheralServicesDiscovered,
    kLXMsgIdCharacteristicsDiscovered,
    kLXMsgIdCharacteristicValueUpdated,
    kLXMsgIdDescriptorsDiscovered,
};

struct Target {
  Ref<LXCentralManagerDelegate> delegate = std::make_shared<LXCentralManagerDelegate>();
  Ref<LXCentralManager> manager;

  Target() {
    platform::log::setSink([](const platform::log::Record&) {});
    delegate->centralManagerDidUpdateState = [](auto&) {};
    delegate->willRestoreState = [](auto&, auto&) {};
    delegate->didDiscoverPeripheral = [](auto&, auto&, auto&, auto&) {};
    delegate->didConnectPeripheral = [](auto&, auto&) {};
    delegate->didFailToConnectPeripheral = [](auto&, auto&, auto&) {};
    delegate->didDisconnectPeripheral = [](auto&, auto&, auto&) {};
    delegate->didUpdateScanParams = [](auto&, auto&) {};
    delegate->didUpdateTrovaraPeripherals = [](auto&, auto&) {};
    manager = LXCentralManager::initWithDelegate(
        delegate, platform::Queue::makeSerial("fuzz.central"),
        {{LXCentralManagerOptionRestoreIdentifierKey, Value(std::string("fuzz"))}});
    deliver(kLXMsgIdStateUpdated, Value(Value::Dictionary{{kLXMsgArgState, Value(LXManagerStatePoweredOn)}}));
  }
  // On the manager's event queue, where the link delivers daemon messages.
  void deliver(uint16_t msgId, const Value& args) {
    manager->connection()->getEventQueue()->sync([&] { manager->ipcConnectionDidReceiveMsg(msgId, args); });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target target;
  if (size == 0) return 0;
  const uint16_t msgId = kIds[data[0] % std::size(kIds)];
  platform::IpcValue args;
  if (!platform::IpcWire::decodeValue(std::span<const uint8_t>(data + 1, size - 1), {}, args)) return 0;
  const Value converted = LXIpcCreateObObjectWithIpcObject(args);
  // Stay powered on, where every message passes the gate.
  if (msgId == kLXMsgIdStateUpdated && converted[kLXMsgArgState].asInt64() != LXManagerStatePoweredOn) return 0;
  target.deliver(msgId, converted);
  return 0;
}
