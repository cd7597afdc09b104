#pragma once
// LXService: a service of a remote peripheral's attribute database, as the daemon reported it
// when a discovery completed. It is registered in its peripheral's attribute table under its
// start handle, so later answers that name it by handle find it. It holds its peripheral
// weakly and its included services and characteristics strongly. A local service of the
// peripheral role (LXMutableService) has no peripheral and no handles.
//
// The lists are replaced whole under a lock: a reader on another thread sees the old or the
// new list. Setting the characteristics announces "characteristics" to observers. Merges and
// invalidation run on the central manager's event queue.
#include <atomic>
#include <optional>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/core/LXAttribute.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/thread/Guarded.h>

class LXPeripheral;
class LXCharacteristic;

class LX_EXPORT LXService : public LXAttribute {
 public:
  // From a daemon attribute dictionary: kLXMsgArgUUID (2, 4 or 16 bytes), kLXMsgArgType
  // (primary), kLXMsgArgServiceStartHandle and kLXMsgArgServiceEndHandle. Null when the UUID
  // bytes are not of a valid length.
  static platform::Ref<LXService> initWithPeripheral(const platform::Ref<LXPeripheral>& peripheral,
                                                     const platform::Value::Dictionary& dictionary);

  platform::Ref<LXPeripheral> peripheral() const { return peripheral_.lock(); }
  bool isPrimary() const { return isPrimary_.load(); }
  void setIsPrimary(bool primary) { isPrimary_.store(primary); }
  // Null when nothing was discovered yet (or after invalidation).
  std::optional<std::vector<platform::Ref<LXService>>> includedServices() const;
  void setIncludedServices(std::optional<std::vector<platform::Ref<LXService>>> services);
  std::optional<std::vector<platform::Ref<LXCharacteristic>>> characteristics() const;
  // Announces the change of "characteristics" (after the lock is released).
  void setCharacteristics(std::optional<std::vector<platform::Ref<LXCharacteristic>>> characteristics);
  // The handles as the daemon sent them (number objects).
  const platform::Value& startHandle() const { return startHandle_; }
  const platform::Value& endHandle() const { return endHandle_; }

  // Merges kLXMsgArgServices of a discovery answer into the included services; the service,
  // or null when the merge was abandoned over an entry without a valid UUID.
  platform::Ref<LXService> handleIncludedServicesDiscovered(const platform::Value::Dictionary& args);
  // Merges kLXMsgArgCharacteristics into the characteristics; the service, or null as above.
  platform::Ref<LXService> handleCharacteristicsDiscovered(const platform::Value::Dictionary& args);

  // Invalidates the included services and characteristics, clears both lists and removes the
  // service from its peripheral's attribute table.
  void invalidate();

  std::string className() const override { return "LXService"; }
  // "<LXService: 0x..., isPrimary = YES, UUID = ...>"
  std::string description() const override;

 protected:
  LXService(platform::Ref<LXUUID> uuid, const platform::Ref<LXPeripheral>& peripheral,
            const platform::Value::Dictionary& dictionary);
  // A local service: no peripheral (peripheral() is null), no handles.
  LXService(platform::Ref<LXUUID> uuid, bool isPrimary);

 private:
  const platform::Weak<LXPeripheral> peripheral_;
  std::atomic<bool> isPrimary_{false};
  const platform::Value startHandle_;
  const platform::Value endHandle_;
  platform::Guarded<std::optional<std::vector<platform::Ref<LXService>>>> includedServices_;
  platform::Guarded<std::optional<std::vector<platform::Ref<LXCharacteristic>>>> characteristics_;
};
