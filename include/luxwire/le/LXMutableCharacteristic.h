#pragma once
// LXMutableCharacteristic: a characteristic of the local attribute database. It gets its
// attribute ID when its service is published, keeps the centrals subscribed to it (in order,
// each once; they are held strongly, so a subscribed central stays alive), and checks later
// changes of its properties (no Broadcast, no Extended Properties) and of its descriptors (at
// most one User Description and one Presentation Format), whether they are made through this
// class or through an LXCharacteristic reference. Each descriptor set gets this
// characteristic as its own.
//
// Threads: the checks run on the thread that makes the change. The ID and the subscribed
// centrals are guarded, the permissions atomic; the peripheral manager changes the
// subscriptions on its event queue under its database lock.
#include <cstdint>
#include <atomic>
#include <optional>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/le/LXCharacteristic.h>
#include <luxwire/platform/thread/Guarded.h>

class LXCentral;

// Attribute permissions.
using LXAttributePermissions = uint64_t;
inline constexpr LXAttributePermissions LXAttributePermissionsReadable = 0x01;
inline constexpr LXAttributePermissions LXAttributePermissionsWriteable = 0x02;
inline constexpr LXAttributePermissions LXAttributePermissionsReadEncryptionRequired = 0x04;
inline constexpr LXAttributePermissions LXAttributePermissionsWriteEncryptionRequired = 0x08;

// Characteristic properties (the Bluetooth Core numbering).
using LXCharacteristicProperties = uint64_t;
inline constexpr LXCharacteristicProperties LXCharacteristicPropertyBroadcast = 0x01;
inline constexpr LXCharacteristicProperties LXCharacteristicPropertyRead = 0x02;
inline constexpr LXCharacteristicProperties LXCharacteristicPropertyWriteWithoutResponse = 0x04;
inline constexpr LXCharacteristicProperties LXCharacteristicPropertyWrite = 0x08;
inline constexpr LXCharacteristicProperties LXCharacteristicPropertyNotify = 0x10;
inline constexpr LXCharacteristicProperties LXCharacteristicPropertyIndicate = 0x20;
inline constexpr LXCharacteristicProperties LXCharacteristicPropertyAuthenticatedSignedWrites = 0x40;
inline constexpr LXCharacteristicProperties LXCharacteristicPropertyExtendedProperties = 0x80;

class LX_EXPORT LXMutableCharacteristic : public LXCharacteristic {
 public:
  // `value` is the cached value (bytes) or nil; the given properties are not checked.
  static platform::Ref<LXMutableCharacteristic> initWithType(const platform::Ref<LXUUID>& UUID, uint64_t properties,
                                                             const platform::Value& value, uint64_t permissions);
  // A restored characteristic: kLXMsgArgUUID (bytes), kLXMsgArgCharacteristicProperties,
  // kLXMsgArgData, kLXMsgArgAttributePermissions, kLXMsgArgAttributeID. The service is not
  // used (the owning service links itself). Null without a valid UUID.
  static platform::Ref<LXMutableCharacteristic> initWithService(const platform::Ref<LXService>& service,
                                                                const platform::Value::Dictionary& dictionary);

  std::optional<uint64_t> ID() const;
  void setID(std::optional<uint64_t> identifier);
  uint64_t permissions() const;
  void setPermissions(uint64_t permissions);
  std::vector<platform::Ref<LXCentral>> subscribedCentrals() const;

  // Adds the central unless it is subscribed already; true when it was added.
  bool handleCentralSubscribed(const platform::Ref<LXCentral>& central);
  // Removes the central when it is subscribed; true when it was removed.
  bool handleCentralUnsubscribed(const platform::Ref<LXCentral>& central);
  // Empties the subscribed centrals (the controller is no longer powered on).
  void handlePowerNotOn();

  std::string className() const override { return "LXMutableCharacteristic"; }
  // "<LXMutableCharacteristic: 0x... UUID = ..., Value = ..., Properties = 0x12, Permissions =
  // 0x1, Descriptors = ..., SubscribedCentrals = ...>"
  std::string description() const override;

 private:
  LXMutableCharacteristic(platform::Ref<LXUUID> uuid, uint64_t properties, const platform::Value& value,
                          uint64_t permissions);
  void _propertiesDidChange();
  void _descriptorsDidChange();

  platform::Guarded<std::optional<uint64_t>> id_;
  std::atomic<uint64_t> permissions_{0};
  platform::Guarded<std::vector<platform::Ref<LXCentral>>> subscribedCentrals_;
  platform::Observation propertiesObservation_;
  platform::Observation descriptorsObservation_;
};
