#pragma once
// Helpers of the advertisement-payload tests: byte literals, a fresh record, one payload
// parsed through the access struct, and type-set queries.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <luxwire/platform/object/Ref.h>
#include <luxwire/records/LXDevice.h>
#include "records/LXDevicePayloadAccess.h"

namespace lxtest {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(std::initializer_list<int> list) {
  Bytes out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes repeat(uint8_t value, size_t n) { return Bytes(n, value); }

constexpr uint64_t bit(unsigned n) { return uint64_t{1} << n; }

inline platform::Ref<LXDevice> fresh() { return LXDevice::init(); }

// The vendor payload of `type` straight to its parser (heap copy of exactly its size).
inline void parse(LXDevice& d, uint8_t type, const Bytes& payload) {
  const std::vector<uint8_t> exact(payload);
  LXDevicePayloadAccess::parseVendorPayload(d, type, exact);
}
inline void parseManufacturer(LXDevice& d, const Bytes& data) { LXDevicePayloadAccess::parseManufacturer(d, data); }

inline bool hasType(const LXDevice& d, uint32_t type) {
  return LXDiscoveryTypesContainsType(d.discoveryTypesInternalPtr(), type);
}
inline bool changedType(const LXDevice& d, uint32_t type) {
  return LXDiscoveryTypesContainsType(d.changedTypesInternalPtr(), type);
}
inline bool noChangedTypes(const LXDevice& d) { return *d.changedTypesInternalPtr() == LXDiscoveryTypesInternal{}; }

// Parses the payload, clears what changed, parses it again and returns the second parse's
// change bits (also a changed type counts, as bit 0 of the upper word is never a change bit:
// the caller checks changedTypes with noChangedTypes).
inline uint64_t reparseChanges(LXDevice& d, uint8_t type, const Bytes& payload) {
  parse(d, type, payload);
  d.changedTypesRemoveAll();
  parse(d, type, payload);
  return d.changeFlags();
}

}  // namespace lxtest

namespace lxtest {

// An identity of the device-link framework, as the daemon would hand it over.
class TestIdentity final : public LXCNIdentity {
 public:
  std::optional<std::string> account, contact, serviceID, modelText, nameText;
  int32_t kind = 0;
  std::optional<platform::Data> irk;
  std::optional<std::string> accountID() const override { return account; }
  std::optional<std::string> contactID() const override { return contact; }
  int32_t type() const override { return kind; }
  std::optional<std::string> identityServiceDeviceID() const override { return serviceID; }
  std::optional<std::string> model() const override { return modelText; }
  std::optional<std::string> name() const override { return nameText; }
  std::optional<platform::Data> deviceIRKData() const override { return irk; }
};

}  // namespace lxtest
