#pragma once
// LXPeripheralManagerDelegate: what the caller of a peripheral manager is told. Every operation
// but the state report is optional: an empty member is one the delegate does not answer. The
// manager holds its delegate weakly (the caller keeps it alive) and reads which members are set
// only when the delegate is set, so a member filled in later takes effect once the delegate is
// set again. peripheralManagerDidUpdateState is called whenever it is set.
//
// All calls run on the manager's event queue, which targets the caller's queue. The calls for
// services added, read and write requests and subscription changes are made while the manager
// holds its database lock; they may answer, publish and remove services on the same thread,
// but must not wait for another thread that does.
#include <cstdint>
#include <functional>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/object/Value.h>

class LXPeripheralManager;
class LXCentral;
class LXATTRequest;
class LXMutableService;
class LXCharacteristic;
class LXL2CAPChannel;

struct LX_EXPORT LXPeripheralManagerDelegate {
  using Manager = platform::Ref<LXPeripheralManager>;
  using Central = platform::Ref<LXCentral>;
  using Request = platform::Ref<LXATTRequest>;
  using Service = platform::Ref<LXMutableService>;
  using Characteristic = platform::Ref<LXCharacteristic>;
  using Channel = platform::Ref<LXL2CAPChannel>;
  using ErrorRef = platform::Ref<platform::Error>;
  using Dictionary = platform::Value::Dictionary;
  using Value = platform::Value;

  // Every change of the manager state.
  std::function<void(const Manager&)> peripheralManagerDidUpdateState;

  // In the order of the capability bits 0 to 22.
  std::function<void(const Manager&, const Dictionary& state)> willRestoreState;
  std::function<void(const Manager&, const Service&, const ErrorRef&)> didAddService;
  std::function<void(const Manager&, const Request&)> didReceiveReadRequest;
  std::function<void(const Manager&, const std::vector<Request>&)> didReceiveWriteRequests;
  std::function<void(const Manager&, const Central&, const Characteristic&)> centralDidSubscribeToCharacteristic;
  std::function<void(const Manager&, const Central&, const Characteristic&)> centralDidUnsubscribeFromCharacteristic;
  std::function<void(const Manager&, const ErrorRef&)> peripheralManagerDidStartAdvertising;
  std::function<void(const Manager&, const ErrorRef&)> didStartPeriodicAdvertising;
  std::function<void(const Manager&, const ErrorRef&)> didStopPeriodicAdvertising;
  std::function<void(const Manager&)> peripheralManagerIsReadyToUpdateSubscribers;
  // The service UUIDs as the daemon sent them.
  std::function<void(const Manager&, const Central&, const Value& serviceUUIDs)> centralDidConnectWithServiceUUIDs;
  // The numbers as the daemon sent them (nil when absent).
  std::function<void(const Manager&, const Central&, const Value& interval, const Value& latency,
                     const Value& supervisionTimeout)>
      didUpdateConnectionParameters;
  std::function<void(const Manager&, uint16_t psm, const ErrorRef&)> didPublishL2CAPChannel;
  std::function<void(const Manager&, uint16_t psm, const ErrorRef&)> didUnpublishL2CAPChannel;
  std::function<void(const Manager&, const Channel&, const ErrorRef&)> didOpenL2CAPChannel;
  std::function<void(const Manager&, const ErrorRef&)> didStopAdvertisingWithError;
  std::function<void(const Manager&, const Central&, bool authorized)> centralDidUpdateTidingsAuthorization;
  // The values as the daemon sent them (nil when absent).
  std::function<void(const Manager&, const Value& eventType, const Value& seconds, const Value& microseconds,
                     const Value& localClock, const Value& remoteClock)>
      didUpdateControllerBTClock;
  std::function<void(const Manager&, const Dictionary& clock)> didUpdateControllerBTClockDict;
  std::function<void(const Manager&, int32_t reason)> offlineAdvPayloadRequestedWithReason;
  std::function<void(const Manager&, const Central&, const Dictionary& results, const ErrorRef&)>
      didChannelSoundingProcedureEvent;
  std::function<void(const Manager&, const Channel&)> didCloseL2CAPChannel;
  // Never called: data received on a channel goes to the channel object.
  std::function<void(const Manager&, const Channel&, const Value& data)> l2CapChannel;
};
