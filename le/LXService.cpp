#include <luxwire/le/LXService.h>

#include "le/LXAttributeMerge.h"
#include <luxwire/le/LXCharacteristic.h>
#include <luxwire/le/LXPeripheral.h>

using platform::Ref;
using platform::Value;

LXService::LXService(Ref<LXUUID> uuid, const Ref<LXPeripheral>& peripheral, const Value::Dictionary& dictionary)
    : LXAttribute(std::move(uuid)),
      peripheral_(peripheral),
      isPrimary_(LXArg(dictionary, kLXMsgArgType).asBool().value_or(false)),
      startHandle_(LXArg(dictionary, kLXMsgArgServiceStartHandle)),
      endHandle_(LXArg(dictionary, kLXMsgArgServiceEndHandle)) {}

LXService::LXService(Ref<LXUUID> uuid, bool isPrimary) : LXAttribute(std::move(uuid)), isPrimary_(isPrimary) {}

Ref<LXService> LXService::initWithPeripheral(const Ref<LXPeripheral>& peripheral, const Value::Dictionary& dictionary) {
  Ref<LXUUID> uuid = lx_le_detail::attributeUUID(dictionary);
  if (!uuid) return nullptr;
  return Ref<LXService>(new LXService(std::move(uuid), peripheral, dictionary));
}

std::optional<std::vector<Ref<LXService>>> LXService::includedServices() const {
  return includedServices_.read();
}

void LXService::setIncludedServices(std::optional<std::vector<Ref<LXService>>> services) {
  includedServices_.write(std::move(services));
}

std::optional<std::vector<Ref<LXCharacteristic>>> LXService::characteristics() const {
  return characteristics_.read();
}

void LXService::setCharacteristics(std::optional<std::vector<Ref<LXCharacteristic>>> characteristics) {
  announceChange("characteristics", [&] { characteristics_.write(std::move(characteristics)); });
}

Ref<LXService> LXService::handleIncludedServicesDiscovered(const Value::Dictionary& args) {
  Ref<LXPeripheral> owner = peripheral();
  if (!owner) return nullptr;
  auto merged = lx_le_detail::mergeDiscovered<LXService>(
      *owner, this, includedServices(), LXArg(args, kLXMsgArgServices), kLXMsgArgServiceStartHandle,
      lx_le_detail::MergeKind::IncludedServices,
      [&](const Value::Dictionary& dict) { return LXService::initWithPeripheral(owner, dict); });
  if (!merged) return nullptr;
  setIncludedServices(std::move(merged));
  return self<LXService>();
}

Ref<LXService> LXService::handleCharacteristicsDiscovered(const Value::Dictionary& args) {
  Ref<LXPeripheral> owner = peripheral();
  if (!owner) return nullptr;
  Ref<LXService> me = self<LXService>();
  auto merged = lx_le_detail::mergeDiscovered<LXCharacteristic>(
      *owner, this, characteristics(), LXArg(args, kLXMsgArgCharacteristics), kLXMsgArgCharacteristicHandle,
      lx_le_detail::MergeKind::Characteristics,
      [&](const Value::Dictionary& dict) { return LXCharacteristic::initWithService(me, dict); });
  if (!merged) return nullptr;
  setCharacteristics(std::move(merged));
  return me;
}

void LXService::invalidate() {
  // The lists are taken out first, so services that include each other end the walk.
  auto included = includedServices_.exchange(std::nullopt);
  auto characteristics = characteristics_.exchange(std::nullopt);
  if (included)
    for (const auto& service : *included) service->invalidate();
  if (characteristics)
    for (const auto& characteristic : *characteristics) characteristic->invalidate();
  if (Ref<LXPeripheral> owner = peripheral()) owner->_removeAttribute(startHandle_, this);
}

std::string LXService::description() const {
  return platform::format("<%@: %p, isPrimary = %@, UUID = %@>", className(), this, isPrimary() ? "YES" : "NO", UUID());
}
