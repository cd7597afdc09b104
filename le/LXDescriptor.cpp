#include <luxwire/le/LXDescriptor.h>

#include "le/LXAttributeMerge.h"
#include <luxwire/le/LXCharacteristic.h>
#include <luxwire/le/LXPeripheral.h>

using platform::Ref;
using platform::Value;

LXDescriptor::LXDescriptor(Ref<LXUUID> uuid, const Ref<LXCharacteristic>& characteristic,
                           const Value::Dictionary& dictionary)
    : LXAttribute(std::move(uuid)),
      characteristic_(characteristic),
      peripheral_(characteristic ? characteristic->peripheral() : nullptr),
      value_(LXArg(dictionary, kLXMsgArgData)),
      handle_(LXArg(dictionary, kLXMsgArgDescriptorHandle)) {}

LXDescriptor::LXDescriptor(Ref<LXUUID> uuid, Value value) : LXAttribute(std::move(uuid)), value_(std::move(value)) {}

Ref<LXDescriptor> LXDescriptor::initWithCharacteristic(const Ref<LXCharacteristic>& characteristic,
                                                       const Value::Dictionary& dictionary) {
  Ref<LXUUID> uuid = lx_le_detail::attributeUUID(dictionary);
  if (!uuid) return nullptr;
  return Ref<LXDescriptor>(new LXDescriptor(std::move(uuid), characteristic, dictionary));
}

Ref<LXCharacteristic> LXDescriptor::characteristic() const {
  return characteristic_.read([](const auto& weak) { return weak.lock(); });
}

void LXDescriptor::setCharacteristic(const Ref<LXCharacteristic>& characteristic) {
  characteristic_.write(characteristic);
}

Value LXDescriptor::value() const {
  return value_.read();
}

void LXDescriptor::setValue(const Value& value) {
  value_.write(value);
}

Ref<LXDescriptor> LXDescriptor::handleValueUpdated(const Value::Dictionary& args) {
  setValue(LXArg(args, kLXMsgArgData));
  return self<LXDescriptor>();
}

Ref<LXDescriptor> LXDescriptor::handleValueWritten(const Value::Dictionary&) { return self<LXDescriptor>(); }

void LXDescriptor::invalidate() {
  if (peripheral_) peripheral_->_removeAttribute(handle_, this);
}

std::string LXDescriptor::description() const {
  return platform::format("<%@: %p, UUID = %@, value = %@>", className(), this, UUID(), value());
}
