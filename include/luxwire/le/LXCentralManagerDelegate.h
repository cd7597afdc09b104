#pragma once
// LXCentralManagerDelegate: what the caller of a central manager is told. Every operation is
// optional: an empty member is one the delegate does not answer. The manager holds its
// delegate weakly (the caller keeps it alive) and reads which members are set only when the
// delegate is set, so a member filled in later takes effect once the delegate is set again.
// The three members at the end are looked up each time they are due instead.
//
// All calls run on the manager's event queue, which targets the caller's queue.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/object/Value.h>

class LXCentralManager;
class LXPeripheral;

struct LX_EXPORT LXCentralManagerDelegate {
  using Central = platform::Ref<LXCentralManager>;
  using Peripheral = platform::Ref<LXPeripheral>;
  using ErrorRef = platform::Ref<platform::Error>;
  using Dictionary = platform::Value::Dictionary;
  using Value = platform::Value;
  using PeripheralList = std::vector<Peripheral>;

  // Every change of the manager state.
  std::function<void(const Central&)> centralManagerDidUpdateState;

  // In the order of the capability bits 0 to 26.
  std::function<void(const Central&, const Dictionary& state)> willRestoreState;
  std::function<void(const Central&, const Peripheral&, const Dictionary& advertisementData, const Value& RSSI)>
      didDiscoverPeripheral;
  std::function<void(const Central&, const Peripheral&)> didConnectPeripheral;
  std::function<void(const Central&, const Peripheral&, const ErrorRef&)> didFailToConnectPeripheral;
  std::function<void(const Central&, const Peripheral&, const ErrorRef&)> didDisconnectPeripheral;
  std::function<void(const Central&, const Peripheral&, double timestamp, bool isReconnecting, const ErrorRef&)>
      didDisconnectPeripheralTimestampIsReconnecting;
  std::function<void(const Central&, const Peripheral&)> didUpdatePeripheralConnectionState;
  std::function<void(const Central&, const Peripheral&, const Value& type)> didFindPeripheral;
  std::function<void(const Central&, const Peripheral&, const Value& type)> didLosePeripheral;
  std::function<void(const Central&, const Value& zone, const Value& mask)> didLoseZone;
  std::function<void(const Central&, const Peripheral&, const Value& interval, const Value& latency,
                     const Value& supervisionTimeout)>
      didUpdateConnectionParameters;
  std::function<void(const Central&, int64_t event, const Peripheral&)> connectionEventDidOccur;
  std::function<void(const Central&, const Value& bytes, const Peripheral&, const ErrorRef&)> didSendBytes;
  std::function<void(const Central&, const Value& data, const Peripheral&)> didReceiveData;
  // Buffered reports: an array of entries {"kLXMsgArgAdvertisementPeripheral": the peripheral,
  // "kLXMsgArgRssi": RSSI, "kLXMsgArgAdvertisementData": advertisement dictionary}, or nil
  // for an empty batch. Entries kept after the call must be copied during it.
  std::function<void(const Central&, const Value& peripherals)> didDiscoverMultiplePeripherals;
  std::function<void(const Central&, const Peripheral&)> didUpdateTidingsAuthorizationForPeripheral;
  std::function<void(const Central&, const Peripheral&)> canSendDataToPeripheral;
  std::function<void(const Central&, const ErrorRef&)> didFailToScanWithError;
  std::function<void(const Central&, const Peripheral&, const Value& eventType, const Value& seconds,
                     const Value& microseconds, const Value& localClock, const Value& remoteClock)>
      didUpdateControllerBTClockForPeripheral;
  std::function<void(const Central&, const Peripheral&, const Dictionary& results)>
      didUpdateControllerBTClockDictForPeripheral;
  std::function<void(const Central&, const Peripheral&)> didUpdateMTUForPeripheral;
  std::function<void(const Central&, const Peripheral&, const Dictionary& results, const ErrorRef&)>
      didUpdateRSSIStatisticsDetectionForPeripheral;
  std::function<void(const Central&, const Peripheral&, const Dictionary& results, const ErrorRef&)>
      didUpdateUsageStatisticEvent;
  std::function<void(const Central&, const Peripheral&, const Dictionary& results, const ErrorRef&)>
      didUpdatePhyStatisticEvent;
  std::function<void(const Central&, const Peripheral&, const Dictionary& results, const ErrorRef&)>
      didChannelSoundingProcedureEvent;
  std::function<void(const Central&, const Dictionary& params)> didUpdateScanParams;
  std::function<void(const Central&, const PeripheralList&)> didUpdateTrovaraPeripherals;

  // Looked up when due.
  std::function<void(const Central&, const PeripheralList&)> didRetrievePeripherals;
  std::function<void(const Central&, const PeripheralList&)> didRetrieveConnectedPeripherals;
  std::function<void(const Central&, const std::string& application, bool isActive)> application;
};
