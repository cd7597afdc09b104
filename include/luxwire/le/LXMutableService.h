#pragma once
// LXMutableService: a service of the local attribute database, published through the
// peripheral manager (addService), which gives it and its characteristics their attribute IDs.
// Its characteristics are LXMutableCharacteristic objects; whenever the list is set (through
// this class or an LXService reference) each of them gets this service as its own. Included
// services must be published before the service that includes them.
#include <optional>

#include <luxwire/Export.h>
#include <luxwire/le/LXService.h>
#include <luxwire/platform/thread/Guarded.h>

class LXMutableCharacteristic;

class LX_EXPORT LXMutableService : public LXService {
 public:
  // The UUID must be 16 or 128 bits; null after a failed check.
  static platform::Ref<LXMutableService> initWithType(const platform::Ref<LXUUID>& UUID, bool primary);
  // A restored service: kLXMsgArgUUID (bytes), kLXMsgArgType (primary), kLXMsgArgAttributeID.
  // Null without a valid UUID.
  static platform::Ref<LXMutableService> initWithDictionary(const platform::Value::Dictionary& dictionary);

  std::optional<uint64_t> ID() const;
  void setID(std::optional<uint64_t> identifier);
  // The characteristics that are LXMutableCharacteristic objects, in order.
  std::vector<platform::Ref<LXMutableCharacteristic>> mutableCharacteristics() const;
  // Every characteristic's handlePowerNotOn.
  void handlePowerNotOn();

  std::string className() const override { return "LXMutableService"; }
  // "<LXMutableService: 0x... Primary = YES, UUID = ..., Included Services = ..., Characteristics = ...>"
  std::string description() const override;

 private:
  LXMutableService(platform::Ref<LXUUID> uuid, bool primary);
  void _characteristicsDidChange();

  platform::Guarded<std::optional<uint64_t>> id_;
  platform::Observation characteristicsObservation_;
};
