#pragma once
// LXPeripheralDelegate: what the caller of a remote peripheral is told. Every operation is
// optional: an empty member is one the delegate does not implement. The peripheral holds its
// delegate weakly and reads which members are set only when the delegate is set; only
// peripheralIsReadyToSendWriteWithoutResponse is looked up each time it is due.
//
// All calls run on the central manager's event queue, which targets the caller's queue.
#include <functional>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/object/Value.h>

class LXPeripheral;
class LXService;
class LXCharacteristic;
class LXDescriptor;
class LXL2CAPChannel;

struct LX_EXPORT LXPeripheralDelegate {
  using Peripheral = platform::Ref<LXPeripheral>;
  using ErrorRef = platform::Ref<platform::Error>;
  using Value = platform::Value;

  std::function<void(const Peripheral&)> peripheralDidUpdateName;
  // The services the daemon reported changed; they are already invalidated.
  std::function<void(const Peripheral&, const std::vector<platform::Ref<LXService>>& invalidatedServices)>
      didModifyServices;
  std::function<void(const Peripheral&, const ErrorRef&)> peripheralDidUpdateRSSI;
  std::function<void(const Peripheral&, const Value& RSSI, const ErrorRef&)> didReadRSSI;
  std::function<void(const Peripheral&, const ErrorRef&)> didDiscoverServices;
  std::function<void(const Peripheral&, const platform::Ref<LXService>&, const ErrorRef&)>
      didDiscoverIncludedServicesForService;
  std::function<void(const Peripheral&, const platform::Ref<LXService>&, const ErrorRef&)>
      didDiscoverCharacteristicsForService;
  std::function<void(const Peripheral&, const platform::Ref<LXCharacteristic>&, const ErrorRef&)>
      didUpdateValueForCharacteristic;
  std::function<void(const Peripheral&, const platform::Ref<LXCharacteristic>&, const ErrorRef&)>
      didWriteValueForCharacteristic;
  std::function<void(const Peripheral&, const platform::Ref<LXCharacteristic>&, const ErrorRef&)>
      didUpdateNotificationStateForCharacteristic;
  std::function<void(const Peripheral&, const platform::Ref<LXCharacteristic>&, const ErrorRef&)>
      didDiscoverDescriptorsForCharacteristic;
  std::function<void(const Peripheral&, const platform::Ref<LXDescriptor>&, const ErrorRef&)>
      didUpdateValueForDescriptor;
  std::function<void(const Peripheral&, const platform::Ref<LXDescriptor>&, const ErrorRef&)>
      didWriteValueForDescriptor;
  std::function<void(const Peripheral&)> peripheralIsReadyToSendWriteWithoutResponse;
  std::function<void(const Peripheral&, const platform::Ref<LXL2CAPChannel>&, const ErrorRef&)> didOpenL2CAPChannel;

  // Called when set, though outside the formal set above.
  std::function<void(const Peripheral&, const Value& referenceTime, const Value& localAbsolute,
                     const Value& remoteAbsolute, const Value& receiveTime, const Value& GMTDelta, const ErrorRef&)>
      didReceiveTimeSyncWithReferenceTime;
  std::function<void(const Peripheral&, const platform::Ref<LXL2CAPChannel>&)> didCloseL2CAPChannel;
};
