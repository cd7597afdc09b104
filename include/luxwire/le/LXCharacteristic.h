#pragma once
// LXCharacteristic: a characteristic of a remote peripheral's service. It is registered in the
// peripheral's attribute table under its declaration handle and its value handle. It holds its
// peripheral strongly (so a peripheral with discovered characteristics stays alive until they
// are invalidated, on disconnection or a services change) and its service weakly.
//
// A local characteristic of the peripheral role (LXMutableCharacteristic) has no peripheral and
// no handles.
//
// The value and the descriptor list are replaced whole under a lock; flags are atomic. Setting
// the properties or the descriptors announces "properties" / "descriptors" to observers.
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/core/LXAttribute.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/thread/Guarded.h>

class LXPeripheral;
class LXService;
class LXDescriptor;

class LX_EXPORT LXCharacteristic : public LXAttribute {
 public:
  // From a daemon attribute dictionary: kLXMsgArgUUID, kLXMsgArgCharacteristicProperties,
  // kLXMsgArgCharacteristicHandle, kLXMsgArgCharacteristicValueHandle and kLXMsgArgData. Null
  // when the UUID bytes are not of a valid length.
  static platform::Ref<LXCharacteristic> initWithService(const platform::Ref<LXService>& service,
                                                         const platform::Value::Dictionary& dictionary);

  platform::Ref<LXService> service() const;
  void setService(const platform::Ref<LXService>& service);
  const platform::Ref<LXPeripheral>& peripheral() const { return peripheral_; }
  // The characteristic properties as the daemon reports them (bit 0x04: write without response).
  uint64_t properties() const { return properties_.load(); }
  void setProperties(uint64_t properties);
  // Bytes, or nil.
  platform::Value value() const;
  void setValue(const platform::Value& value);
  uint64_t valueTimestamp() const { return valueTimestamp_.load(); }
  std::optional<std::vector<platform::Ref<LXDescriptor>>> descriptors() const;
  void setDescriptors(std::optional<std::vector<platform::Ref<LXDescriptor>>> descriptors);
  bool isNotifying() const { return isNotifying_.load(); }
  void setIsNotifying(bool notifying) { isNotifying_.store(notifying); }
  bool isBroadcasted() const { return isBroadcasted_.load(); }
  const platform::Value& handle() const { return handle_; }
  const platform::Value& valueHandle() const { return valueHandle_; }

  // Event operations for answers without an error; each returns the characteristic to report,
  // or null to report nothing.
  // Merges kLXMsgArgDescriptors into the descriptors; null when the merge was abandoned.
  platform::Ref<LXCharacteristic> handleDescriptorsDiscovered(const platform::Value::Dictionary& args);
  // value := kLXMsgArgData, valueTimestamp := kLXMsgArgTimestamp (0 when absent).
  platform::Ref<LXCharacteristic> handleValueUpdated(const platform::Value::Dictionary& args);
  platform::Ref<LXCharacteristic> handleValueWritten(const platform::Value::Dictionary& args);
  // isNotifying := kLXMsgArgState.
  platform::Ref<LXCharacteristic> handleValueNotifying(const platform::Value::Dictionary& args);
  // isBroadcasted := kLXMsgArgState.
  platform::Ref<LXCharacteristic> handleValueBroadcasted(const platform::Value::Dictionary& args);

  // Invalidates the descriptors, clears their list and removes both handles from the
  // peripheral's attribute table.
  void invalidate();

  std::string className() const override { return "LXCharacteristic"; }
  // "<LXCharacteristic: 0x..., UUID = ..., properties = 0x12, value = <...>, notifying = NO>"
  std::string description() const override;

 protected:
  LXCharacteristic(platform::Ref<LXUUID> uuid, const platform::Ref<LXService>& service,
                   const platform::Value::Dictionary& dictionary);
  // A local characteristic: no service yet, no peripheral, no handles; `value` is kept when
  // it is bytes.
  LXCharacteristic(platform::Ref<LXUUID> uuid, uint64_t properties, const platform::Value& value);

 private:
  platform::Guarded<platform::Weak<LXService>> service_;
  const platform::Ref<LXPeripheral> peripheral_;
  std::atomic<uint64_t> properties_{0};
  platform::Guarded<platform::Value> value_;
  std::atomic<uint64_t> valueTimestamp_{0};
  platform::Guarded<std::optional<std::vector<platform::Ref<LXDescriptor>>>> descriptors_;
  std::atomic<bool> isNotifying_{false};
  std::atomic<bool> isBroadcasted_{false};
  const platform::Value handle_;
  const platform::Value valueHandle_;
};
