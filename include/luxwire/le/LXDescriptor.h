#pragma once
// LXDescriptor: a descriptor of a remote peripheral's characteristic, registered in the
// peripheral's attribute table under its handle. It holds its peripheral strongly and its
// characteristic weakly. Its value is kept as the daemon delivers it, whatever its kind. A local
// descriptor of the peripheral role (LXMutableDescriptor) has no peripheral and no handle.

#include <luxwire/Export.h>
#include <luxwire/core/LXAttribute.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/thread/Guarded.h>

class LXPeripheral;
class LXCharacteristic;

class LX_EXPORT LXDescriptor : public LXAttribute {
 public:
  // From a daemon attribute dictionary: kLXMsgArgUUID, kLXMsgArgDescriptorHandle and
  // kLXMsgArgData. Null when the UUID bytes are not of a valid length.
  static platform::Ref<LXDescriptor> initWithCharacteristic(const platform::Ref<LXCharacteristic>& characteristic,
                                                            const platform::Value::Dictionary& dictionary);

  platform::Ref<LXCharacteristic> characteristic() const;
  void setCharacteristic(const platform::Ref<LXCharacteristic>& characteristic);
  const platform::Ref<LXPeripheral>& peripheral() const { return peripheral_; }
  platform::Value value() const;
  void setValue(const platform::Value& value);
  const platform::Value& handle() const { return handle_; }

  // value := kLXMsgArgData; the descriptor.
  platform::Ref<LXDescriptor> handleValueUpdated(const platform::Value::Dictionary& args);
  platform::Ref<LXDescriptor> handleValueWritten(const platform::Value::Dictionary& args);

  // Removes the descriptor from its peripheral's attribute table.
  void invalidate();

  std::string className() const override { return "LXDescriptor"; }
  // "<LXDescriptor: 0x..., UUID = ..., value = ...>"
  std::string description() const override;

 protected:
  LXDescriptor(platform::Ref<LXUUID> uuid, const platform::Ref<LXCharacteristic>& characteristic,
               const platform::Value::Dictionary& dictionary);
  // A local descriptor: no characteristic yet, no peripheral, no handle.
  LXDescriptor(platform::Ref<LXUUID> uuid, platform::Value value);

 private:
  platform::Guarded<platform::Weak<LXCharacteristic>> characteristic_;
  const platform::Ref<LXPeripheral> peripheral_;
  platform::Guarded<platform::Value> value_;
  const platform::Value handle_;
};
