// The peripheral manager's handling of daemon messages: the first byte chooses the message id
// (among the ids the role handles), the rest is the encoded argument value as the wire carries
// it. One manager, whose delegate answers everything, holds a published service with
// characteristics 2 and 3, so reads, writes and subscriptions reach real attributes, and a
// restore identifier, so a restored state is rebuilt. It has no
// daemon: what it sends goes nowhere.
#include <cstdint>
#include <span>

#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManagerProtocol.h>
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXPeripheralManager.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>

using platform::Ref;
using platform::Value;

namespace {

constexpr uint16_t kIds[] = {
    kLXMsgIdStateUpdated,       kLXMsgIdPairingRequested,   kLXMsgIdSupportedFeatures,
    kLXMsgIdServiceAdded,       kLXMsgIdReadRequest,        kLXMsgIdWriteRequests,
    kLXMsgIdCentralSubscribed,  kLXMsgIdCentralUnsubscribed, kLXMsgIdReadyForUpdates,
    kLXMsgIdCentralConnectedWithServices, kLXMsgIdTidingsAuthorizationChanged, kLXMsgIdIncomingCISRequest,
    kLXMsgIdPeerMTUChanged,     kLXMsgIdPeerHostStateUpdated, kLXMsgIdPeerLinkEncryptionChanged,
    kLXMsgIdConnectionParametersUpdated, kLXMsgIdControllerBTClockUpdated, kLXMsgIdCSProcedureEvent,
    kLXMsgIdRestoreState,
};

struct Target {
  Ref<LXPeripheralManagerDelegate> delegate = std::make_shared<LXPeripheralManagerDelegate>();
  Ref<LXPeripheralManager> manager;

  Target() {
    platform::log::setSink([](const platform::log::Record&) {});
    delegate->didReceiveReadRequest = [](const Ref<LXPeripheralManager>& m, const Ref<LXATTRequest>& r) {
      r->setValue(Value(platform::Data{1, 2, 3}));
      m->respondToRequest(r, 0);
    };
    delegate->didReceiveWriteRequests = [](const Ref<LXPeripheralManager>& m, const std::vector<Ref<LXATTRequest>>& rs) {
      for (const auto& r : rs) m->respondToRequest(r, 0);
    };
    delegate->didAddService = [](auto&, auto&, auto&) {};
    delegate->willRestoreState = [](auto&, auto&) {};
    delegate->centralDidSubscribeToCharacteristic = [](auto&, auto&, auto&) {};
    delegate->centralDidUnsubscribeFromCharacteristic = [](auto&, auto&, auto&) {};
    delegate->peripheralManagerIsReadyToUpdateSubscribers = [](auto&) {};
    delegate->centralDidConnectWithServiceUUIDs = [](auto&, auto&, auto&) {};
    delegate->centralDidUpdateTidingsAuthorization = [](auto&, auto&, auto) {};
    delegate->didUpdateConnectionParameters = [](auto&, auto&, auto&, auto&, auto&) {};
    delegate->didUpdateControllerBTClock = [](auto&, auto&, auto&, auto&, auto&, auto&) {};
    delegate->didUpdateControllerBTClockDict = [](auto&, auto&) {};
    delegate->didChannelSoundingProcedureEvent = [](auto&, auto&, auto&, auto&) {};
    manager = LXPeripheralManager::initWithDelegate(
        delegate, platform::Queue::makeSerial("fuzz.peripheral"),
        {{LXPeripheralManagerOptionRestoreIdentifierKey, Value(std::string("fuzz"))}});
    // Powered off lets the database change pass the gate.
    deliver(kLXMsgIdStateUpdated, Value(Value::Dictionary{{kLXMsgArgState, Value(4)}}));
    auto service = LXMutableService::initWithType(LXUUID::UUIDWithString("180F"), true);
    auto level = LXMutableCharacteristic::initWithType(LXUUID::UUIDWithString("2A19"), 0x12, Value(), 0x01);
    auto control = LXMutableCharacteristic::initWithType(LXUUID::UUIDWithString("2A1A"), 0x0C, Value(), 0x02);
    service->setCharacteristics(std::vector<Ref<LXCharacteristic>>{level, control});
    manager->addService(service);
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
  // A reset would forget the service: keep the controller on or off.
  if (msgId == kLXMsgIdStateUpdated) {
    const auto state = converted[kLXMsgArgState].asInt64();
    if (state != LXManagerStatePoweredOn && state != LXManagerStatePoweredOff) return 0;
  }
  target.deliver(msgId, converted);
  return 0;
}
