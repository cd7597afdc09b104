#pragma once
// Builders of the two restoration messages a restoring daemon sends right after a check-in:
// 99 for a central manager (its scan and its peripherals with their discovered attribute
// trees and notifying handles) and 63 for a peripheral manager (its published database with
// its IDs, the subscribed centrals and the advertisement). The LE world builds its own
// restorations with them, and tests push their own, bad ones included, by editing the
// dictionaries they return.
#include <cstdint>
#include <optional>
#include <vector>

#include <luxwire/core/LXManagerProtocol.h>
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCentralManagerConstants.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>

namespace lxdaemon::restore {

using Dict = platform::Value::Dictionary;
using Array = platform::Value::Array;
using platform::Data;
using platform::Value;

inline Array values(std::vector<Dict> dictionaries) {
  Array out;
  for (auto& d : dictionaries) out.emplace_back(std::move(d));
  return out;
}

// ---- 99: the central role ----

inline Dict descriptor(Data uuid, uint64_t handle) {
  return {{kLXMsgArgUUID, Value(std::move(uuid))}, {kLXMsgArgDescriptorHandle, Value(handle)}};
}

inline Dict characteristic(Data uuid, uint64_t properties, uint64_t handle, uint64_t valueHandle,
                           std::vector<Dict> descriptors = {}) {
  Dict c{{kLXMsgArgUUID, Value(std::move(uuid))},
         {kLXMsgArgCharacteristicProperties, Value(properties)},
         {kLXMsgArgCharacteristicHandle, Value(handle)},
         {kLXMsgArgCharacteristicValueHandle, Value(valueHandle)}};
  if (!descriptors.empty()) c.emplace(kLXMsgArgDescriptors, Value(values(std::move(descriptors))));
  return c;
}

// An included-service entry names a service by UUID and handle range.
inline Dict serviceRef(Data uuid, uint64_t start, uint64_t end, bool primary = false) {
  return {{kLXMsgArgUUID, Value(std::move(uuid))},
          {kLXMsgArgType, Value(primary)},
          {kLXMsgArgServiceStartHandle, Value(start)},
          {kLXMsgArgServiceEndHandle, Value(end)}};
}

inline Dict service(Data uuid, bool primary, uint64_t start, uint64_t end, std::vector<Dict> characteristics = {},
                    std::vector<Dict> included = {}) {
  Dict s = serviceRef(std::move(uuid), start, end, primary);
  if (!characteristics.empty()) s.emplace(kLXMsgArgCharacteristics, Value(values(std::move(characteristics))));
  if (!included.empty()) s.emplace(kLXMsgArgIncludedServices, Value(values(std::move(included))));
  return s;
}

// A connected (or connecting) peripheral; its dictionary is also its information dictionary.
inline Dict device(const platform::Uuid& identifier, bool connected, std::vector<Dict> services = {},
                   std::vector<uint64_t> notifyingHandles = {}, Dict info = {}) {
  info.insert_or_assign(kLXMsgArgDeviceUUID, Value(identifier));
  info.insert_or_assign(kLXMsgArgState, Value(connected));
  if (!services.empty()) info.insert_or_assign(kLXMsgArgServices, Value(values(std::move(services))));
  if (!notifyingHandles.empty()) {
    Array handles;
    for (uint64_t h : notifyingHandles) handles.emplace_back(h);
    info.insert_or_assign(kLXMsgArgSubscribedHandles, Value(std::move(handles)));
  }
  return info;
}

// The running scan: service filter and solicited services as UUID bytes.
inline Dict scan(std::vector<Data> services, std::vector<Data> solicited = {}, bool allowDuplicates = false) {
  Array s, sol;
  for (auto& d : services) s.emplace_back(std::move(d));
  for (auto& d : solicited) sol.emplace_back(std::move(d));
  return {{kLXMsgArgUUIDs, Value(std::move(s))},
          {LXCentralManagerScanOptionSolicitedServiceUUIDsKey, Value(std::move(sol))},
          {LXCentralManagerScanOptionAllowDuplicatesKey, Value(allowDuplicates)}};
}

inline Dict centralState(std::optional<Dict> runningScan, std::vector<Dict> devices) {
  Dict args;
  if (runningScan) args.emplace(kLXMsgArgOptions, Value(std::move(*runningScan)));
  if (!devices.empty()) args.emplace(kLXMsgArgDevices, Value(values(std::move(devices))));
  return args;
}

// ---- 63: the peripheral role ----

// A nil value leaves kLXMsgArgData out (nil does not travel).
inline Dict localDescriptor(Data uuid, Value value, uint64_t id) {
  Dict d{{kLXMsgArgUUID, Value(std::move(uuid))}, {kLXMsgArgAttributeID, Value(id)}};
  if (!value.isNil()) d.emplace(kLXMsgArgData, std::move(value));
  return d;
}

inline Dict localCharacteristic(Data uuid, uint64_t properties, uint64_t permissions, Value value, uint64_t id,
                                std::vector<Dict> descriptors = {}) {
  Dict c{{kLXMsgArgUUID, Value(std::move(uuid))},
         {kLXMsgArgCharacteristicProperties, Value(properties)},
         {kLXMsgArgAttributePermissions, Value(permissions)},
         {kLXMsgArgAttributeID, Value(id)},
         {kLXMsgArgDescriptors, Value(values(std::move(descriptors)))}};
  if (!value.isNil()) c.emplace(kLXMsgArgData, std::move(value));
  return c;
}

inline Dict localService(Data uuid, bool primary, uint64_t id, std::vector<Dict> characteristics = {},
                         std::vector<uint64_t> includedIDs = {}) {
  Array included;
  for (uint64_t i : includedIDs) included.emplace_back(Dict{{kLXMsgArgAttributeID, Value(i)}});
  return {{kLXMsgArgUUID, Value(std::move(uuid))},
          {kLXMsgArgType, Value(primary)},
          {kLXMsgArgAttributeID, Value(id)},
          {kLXMsgArgIncludedServices, Value(std::move(included))},
          {kLXMsgArgCharacteristics, Value(values(std::move(characteristics)))}};
}

// A central's subscription to the characteristic with `attributeID`.
inline Dict subscription(const platform::Uuid& central, uint64_t attributeID, uint64_t mtu = 185) {
  return {{kLXMsgArgDeviceUUID, Value(central)}, {kLXMsgArgATTMTU, Value(mtu)}, {kLXMsgArgAttributeID, Value(attributeID)}};
}

inline Dict peripheralState(std::optional<Dict> advertisement, std::vector<Dict> services,
                            std::vector<Dict> subscriptions = {}) {
  Dict args{{kLXMsgArgServices, Value(values(std::move(services)))},
            {kLXMsgArgSubscribedHandles, Value(values(std::move(subscriptions)))}};
  if (advertisement) args.emplace(kLXMsgArgAdvertisementData, Value(std::move(*advertisement)));
  return args;
}

}  // namespace lxdaemon::restore
