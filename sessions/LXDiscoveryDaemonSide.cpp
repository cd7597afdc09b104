// The discovery's daemon side: the needs queries that tell the daemon which scanner work a
// discovery asks for, and the authentication-flag names of the subscriber form.
#include "records/LXDiscoveryTypes.h"
#include "sessions/LXDiscovery.h"

using platform::IpcValue;

namespace {

constexpr uint64_t bitsOf(std::initializer_list<unsigned> bits) {
  uint64_t mask = 0;
  for (unsigned b : bits) mask |= uint64_t{1} << b;
  return mask;
}

}  // namespace

// Each mask is written as the daemon documents it and checked against its bit list.
static_assert(LXDiscovery::kNeedsAdvertisingAddressFlags == bitsOf({3, 8, 17, 34, 61}));
static_assert(LXDiscovery::kNeedsBLEScanFlags ==
              bitsOf({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 24, 28,
                      29, 31, 32, 34, 38, 39, 41, 42, 45, 47, 49, 51, 52, 53, 54, 55, 58, 59, 60, 61, 62}));
static_assert(LXDiscovery::kNeedsIdentifyFlags == bitsOf({3, 8, 17, 34, 36, 45, 61}));

IpcValue LXDiscovery::ipcAuthFlagsCreateWithDeviceFlags(uint64_t deviceFlags) {
  IpcValue names = IpcValue::makeArray();
  for (const LXAuthFlagName& row : kLXAuthFlagNames) {
    if (deviceFlags & row.flag) names.append(IpcValue::string(row.name));
  }
  return names;
}

bool LXDiscovery::needsAdvertisingAddress() const {
  platform::MutexLock guard(sessionLock_);
  return (discoveryFlags_ & kNeedsAdvertisingAddressFlags) != 0 ||
         LXDiscoveryTypesContainTypes(&discoveryTypes_, LXDiscoveryTypesNeedsAdvertisingAddress());
}

bool LXDiscovery::needsBLEScan() const {
  platform::MutexLock guard(sessionLock_);
  return (discoveryFlags_ & kNeedsBLEScanFlags) != 0 ||
         LXDiscoveryTypesContainTypes(&discoveryTypes_, LXDiscoveryTypesBLEScan()) ||
         (serviceUUIDs_ && !serviceUUIDs_->empty());
}

bool LXDiscovery::needsIdentify() const {
  platform::MutexLock guard(sessionLock_);
  return authFlags_ != 0 || authFlagsExcluded_ != 0 || (discoveryFlags_ & kNeedsIdentifyFlags) != 0 ||
         LXDiscoveryTypesContainTypes(&discoveryTypes_, LXDiscoveryTypesNeedsIdentify());
}
