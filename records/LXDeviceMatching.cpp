// Device record matching: the same device, a discovery session's interest, changed parts.
#include <algorithm>
#include <cctype>

#include <luxwire/records/LXDevice.h>
#include <luxwire/records/LXDiscoveryTypes.h>
#include "tolvane/Helpers.h"

namespace {

// LXDiscoveryFlags bits that call for identifying a device when they change.
constexpr uint64_t kNearbyInfo = 1ull << 6;
constexpr uint64_t kNearbyAction = 1ull << 19;
constexpr uint64_t kCastrelleSource = 1ull << 38;
constexpr uint32_t kTypeNearbyInfoV2 = 4;

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// An identifier is an address only when it is exactly six colon-separated hex pairs; then
// it must give these six bytes.
bool identifierIsAddress(const std::string& identifier, const platform::Data& address) {
  if (identifier.size() != 17) return false;
  for (size_t i = 2; i < 17; i += 3)
    if (identifier[i] != ':') return false;
  auto parsed = tolvane::hardwareAddressFromString(identifier);
  return parsed && std::equal(parsed->begin(), parsed->end(), address.begin(), address.end());
}

bool sameDevice(const LXDevice& a, const LXDevice& b) {
  if (a.btAddressData() && b.btAddressData() && *a.btAddressData() == *b.btAddressData()) return true;
  if (a.identifier() && b.identifier() && equalIgnoringCase(*a.identifier(), *b.identifier())) return true;
  if (b.identifier() && a.btAddressData() && a.btAddressData()->size() == 6)
    return identifierIsAddress(*b.identifier(), *a.btAddressData());
  if (a.identifier() && b.btAddressData() && b.btAddressData()->size() == 6)
    return identifierIsAddress(*a.identifier(), *b.btAddressData());
  return false;
}

}  // namespace

bool LXDevice::isEquivalentToLXDevice(const LXDevice& other, uint32_t compareFlags) const {
  if ((compareFlags & kCompareAdvertisement) &&
      (other.bleAdvertisementData() != bleAdvertisementData() ||
       other.bleVantorManufacturerData() != bleVantorManufacturerData()))
    return false;
  if ((compareFlags & kCompareRadio) &&
      (other.bleRSSI() != bleRSSI() || other.bleChannel() != bleChannel() || other.classicRSSI() != classicRSSI()))
    return false;
  if ((compareFlags & kCompareSameDevice) && !sameDevice(*this, other)) return false;
  return true;
}

bool LXDevice::discoveryTypesContainLXDiscovery(const LXDiscoveryMatchView& discovery) const {
  const uint64_t auth = discovery.authFlags();
  if (auth != 0 && (auth & deviceFlags()) == 0) return false;
  if ((discovery.authFlagsExcluded() & deviceFlags()) != 0) return false;
  if ((discovery.discoveryFlags() & discoveryFlags()) != 0) return true;
  const LXDiscoveryTypesInternal types = discovery.discoveryTypesForMatching();
  return LXDiscoveryTypesContainTypes(&types, &discoveryTypesInternal_);
}

bool LXDevice::changedTypesContainLXDiscovery(const LXDiscoveryMatchView& discovery) const {
  if ((discovery.discoveryFlags() & changeFlags()) != 0) return true;
  const LXDiscoveryTypesInternal types = discovery.discoveryTypesForMatching();
  return LXDiscoveryTypesContainTypes(&types, &changedTypesInternal_);
}

bool LXDevice::discoveryTypesContainType(int32_t type) const {
  if (type < 1 || type > static_cast<int32_t>(kLXDiscoveryTypeMaxNamed)) return false;
  return LXDiscoveryTypesContainsType(&discoveryTypesInternal_, static_cast<uint32_t>(type));
}

bool LXDevice::discoveryTypesContainTypes(const LXDiscoveryTypesInternal* types) const {
  return LXDiscoveryTypesContainTypes(types, &discoveryTypesInternal_);
}

bool LXDevice::changedTypesContainTypes(const LXDiscoveryTypesInternal* types) const {
  return LXDiscoveryTypesContainTypes(types, &changedTypesInternal_);
}

bool LXDevice::changedTypesNeedsIdentify() const {
  if (changeFlags() & (kNearbyInfo | kNearbyAction | kCastrelleSource)) return true;
  if (nearbyInfoV2AuthTagData() && LXDiscoveryTypesContainsType(&changedTypesInternal_, kTypeNearbyInfoV2)) return true;
  if (LXDiscoveryTypesContainTypes(&changedTypesInternal_, LXDiscoveryTypesNeedsIdentify())) return true;
  return nearbyInfoV2EncryptedData().has_value();
}

void LXDevice::changedTypesRemoveAll() {
  setChangeFlags(0);
  setAttributeInternalFlags(0);
  changedTypesInternal_.fill(0);
}
