#include <luxwire/le/LXCharacteristic.h>

#include "le/LXAttributeMerge.h"
#include <luxwire/le/LXDescriptor.h>
#include <luxwire/le/LXPeripheral.h>
#include <luxwire/le/LXService.h>

using platform::Ref;
using platform::Value;

namespace {

// The bytes of a value, or nil.
Value bytesOrNil(const Value& v) { return v.data() ? v : Value(); }

}  // namespace

LXCharacteristic::LXCharacteristic(Ref<LXUUID> uuid, const Ref<LXService>& service, const Value::Dictionary& dictionary)
    : LXAttribute(std::move(uuid)),
      service_(service),
      peripheral_(service ? service->peripheral() : nullptr),
      properties_(LXArg(dictionary, kLXMsgArgCharacteristicProperties).asUInt64().value_or(0)),
      value_(bytesOrNil(LXArg(dictionary, kLXMsgArgData))),
      handle_(LXArg(dictionary, kLXMsgArgCharacteristicHandle)),
      valueHandle_(LXArg(dictionary, kLXMsgArgCharacteristicValueHandle)) {}

LXCharacteristic::LXCharacteristic(Ref<LXUUID> uuid, uint64_t properties, const Value& value)
    : LXAttribute(std::move(uuid)), properties_(properties), value_(bytesOrNil(value)) {}

Ref<LXCharacteristic> LXCharacteristic::initWithService(const Ref<LXService>& service,
                                                        const Value::Dictionary& dictionary) {
  Ref<LXUUID> uuid = lx_le_detail::attributeUUID(dictionary);
  if (!uuid) return nullptr;
  return Ref<LXCharacteristic>(new LXCharacteristic(std::move(uuid), service, dictionary));
}

Ref<LXService> LXCharacteristic::service() const {
  return service_.read([](const auto& weak) { return weak.lock(); });
}

void LXCharacteristic::setService(const Ref<LXService>& service) {
  service_.write(service);
}

Value LXCharacteristic::value() const {
  return value_.read();
}

void LXCharacteristic::setValue(const Value& value) {
  value_.write(value);
}

std::optional<std::vector<Ref<LXDescriptor>>> LXCharacteristic::descriptors() const {
  return descriptors_.read();
}

void LXCharacteristic::setProperties(uint64_t properties) {
  announceChange("properties", [&] { properties_.store(properties); });
}

void LXCharacteristic::setDescriptors(std::optional<std::vector<Ref<LXDescriptor>>> descriptors) {
  announceChange("descriptors", [&] { descriptors_.write(std::move(descriptors)); });
}

Ref<LXCharacteristic> LXCharacteristic::handleDescriptorsDiscovered(const Value::Dictionary& args) {
  if (!peripheral_) return nullptr;
  Ref<LXCharacteristic> me = self<LXCharacteristic>();
  auto merged = lx_le_detail::mergeDiscovered<LXDescriptor>(
      *peripheral_, this, descriptors(), LXArg(args, kLXMsgArgDescriptors), kLXMsgArgDescriptorHandle,
      lx_le_detail::MergeKind::Descriptors,
      [&](const Value::Dictionary& dict) { return LXDescriptor::initWithCharacteristic(me, dict); });
  if (!merged) return nullptr;
  setDescriptors(std::move(merged));
  return me;
}

Ref<LXCharacteristic> LXCharacteristic::handleValueUpdated(const Value::Dictionary& args) {
  setValue(bytesOrNil(LXArg(args, kLXMsgArgData)));
  valueTimestamp_.store(LXArg(args, kLXMsgArgTimestamp).asUInt64().value_or(0));
  return self<LXCharacteristic>();
}

Ref<LXCharacteristic> LXCharacteristic::handleValueWritten(const Value::Dictionary&) {
  return self<LXCharacteristic>();
}

Ref<LXCharacteristic> LXCharacteristic::handleValueNotifying(const Value::Dictionary& args) {
  isNotifying_.store(LXArg(args, kLXMsgArgState).asBool().value_or(false));
  return self<LXCharacteristic>();
}

Ref<LXCharacteristic> LXCharacteristic::handleValueBroadcasted(const Value::Dictionary& args) {
  isBroadcasted_.store(LXArg(args, kLXMsgArgState).asBool().value_or(false));
  return self<LXCharacteristic>();
}

void LXCharacteristic::invalidate() {
  auto descriptors = descriptors_.exchange(std::nullopt);
  if (descriptors)
    for (const auto& descriptor : *descriptors) descriptor->invalidate();
  if (peripheral_) {
    peripheral_->_removeAttribute(valueHandle_, this);
    peripheral_->_removeAttribute(handle_, this);
  }
}

std::string LXCharacteristic::description() const {
  return platform::format("<%@: %p, UUID = %@, properties = 0x%lX, value = %@, notifying = %@>", className(), this,
                          UUID(), properties(), value(), isNotifying() ? "YES" : "NO");
}
