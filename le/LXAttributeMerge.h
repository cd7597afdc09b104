#pragma once
// Internal to le/: the discovery merge that services, included services, characteristics and
// descriptors share, and the UUID-bytes check for attribute dictionaries from the daemon.
#include <algorithm>
#include <cstdint>
#include <string>
#include <optional>
#include <vector>

#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXUUID.h>
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCharacteristic.h>
#include <luxwire/le/LXDescriptor.h>
#include <luxwire/le/LXPeripheral.h>
#include <luxwire/le/LXService.h>
#include <luxwire/platform/object/Value.h>

namespace lx_le_detail {

// Integer values are read with LXIntegerBits (core/LXManagerProtocol.h).

// The string of a value, or none.
inline std::optional<std::string> stringOrNone(const platform::Value& value) {
  if (const std::string* s = value.string()) return *s;
  return std::nullopt;
}

// Byte data of length 2, 4 or 16.
inline bool isValidUUIDBytes(const platform::Value& value) {
  const platform::Data* data = value.data();
  return data && (data->size() == 2 || data->size() == 4 || data->size() == 16);
}

// The UUID of an attribute dictionary; null (with no log) when the bytes are not valid.
inline platform::Ref<LXUUID> attributeUUID(const platform::Value::Dictionary& dictionary) {
  const platform::Value& bytes = LXArg(dictionary, kLXMsgArgUUID);
  if (!isValidUUIDBytes(bytes)) return nullptr;
  return LXUUID::UUIDWithData(*bytes.data());
}

enum class MergeKind { Services, IncludedServices, Characteristics, Descriptors };

inline void logInvalidUUID(MergeKind kind, const platform::Object* parent, const platform::Value& handle) {
  const auto& log = LXLogComponent();
  switch (kind) {
    case MergeKind::Services:
      log.debug("Data in %@ does not contain a valid UUID for service handle = %@", parent, handle);
      break;
    case MergeKind::IncludedServices:
      log.debug("Data in %@ does not contain a valid UUID for included service handle = %@", parent, handle);
      break;
    case MergeKind::Characteristics:
      log.debug("Data in %@ does not contain a valid UUID for characteristic handle = %@", parent, handle);
      break;
    case MergeKind::Descriptors:
      log.debug("Data in %@ does not contain a valid UUID for descriptor handle = %@", parent, handle);
      break;
  }
}

// The handles an attribute is registered under in its peripheral's table.
inline std::vector<platform::Value> registrationHandles(const LXService& s) { return {s.startHandle()}; }
inline std::vector<platform::Value> registrationHandles(const LXCharacteristic& c) {
  return {c.handle(), c.valueHandle()};
}
inline std::vector<platform::Value> registrationHandles(const LXDescriptor& d) { return {d.handle()}; }

// Merges the arriving list of attribute dictionaries into `current`: an entry whose `key`
// handle names an attribute of the same kind in the table reuses it; otherwise a new one is
// made with `make` and registered. Entries already in the list are not added again. An entry
// without valid UUID bytes is skipped for primary services; for the other kinds it abandons
// the merge: the table entries this merge made are taken back and nullopt is returned.
template <class Attr, class Make>
std::optional<std::vector<platform::Ref<Attr>>> mergeDiscovered(LXPeripheral& peripheral,
                                                                const platform::Object* parent,
                                                                const std::optional<std::vector<platform::Ref<Attr>>>& current,
                                                                const platform::Value& arriving, const char* key,
                                                                MergeKind kind, Make make) {
  std::vector<platform::Ref<Attr>> list = current ? *current : std::vector<platform::Ref<Attr>>{};
  struct Registration {
    platform::Value handle;
    platform::Ref<LXAttribute> previous;
    const LXAttribute* added;
  };
  std::vector<Registration> made;
  auto takeBack = [&] {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      if (peripheral.attributeForHandle(it->handle).get() != it->added) continue;
      if (it->previous) peripheral.setAttribute(it->previous, it->handle);
      else peripheral.removeAttributeForHandle(it->handle);
    }
  };
  if (const platform::Value::Array* entries = arriving.array()) {
    for (const platform::Value& entry : *entries) {
      const platform::Value::Dictionary* dict = entry.dictionary();
      if (!dict) continue;
      const platform::Value& handle = LXArg(*dict, key);
      platform::Ref<Attr> attribute = std::dynamic_pointer_cast<Attr>(peripheral.attributeForHandle(handle));
      if (!attribute) {
        if (isValidUUIDBytes(LXArg(*dict, kLXMsgArgUUID))) attribute = make(*dict);
        if (!attribute) {
          logInvalidUUID(kind, parent, handle);
          if (kind == MergeKind::Services) continue;
          takeBack();
          return std::nullopt;
        }
        for (const platform::Value& h : registrationHandles(*attribute)) {
          made.push_back({h, peripheral.attributeForHandle(h), attribute.get()});
          peripheral.setAttribute(attribute, h);
        }
      }
      if (std::find(list.begin(), list.end(), attribute) == list.end()) {
        list.push_back(attribute);
        LXLogComponent().debug("Added %@ to %@", attribute, parent);
      }
    }
  }
  return list;
}

}  // namespace lx_le_detail
