#include <luxwire/le/LXMutableCharacteristic.h>

#include <algorithm>

#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCentral.h>
#include <luxwire/le/LXDescriptor.h>
#include "platform/assert/Assert.h"

using platform::Ref;
using platform::Value;

LXMutableCharacteristic::LXMutableCharacteristic(Ref<LXUUID> uuid, uint64_t properties, const Value& value,
                                                 uint64_t permissions)
    : LXCharacteristic(std::move(uuid), properties, value), permissions_(permissions) {
  // Observed only now, so the properties and descriptors given at creation are not checked.
  // The observations die with the object, so `this` outlives every notice.
  propertiesObservation_ = observe("properties", [this](const platform::ChangeNotice&) { _propertiesDidChange(); });
  descriptorsObservation_ = observe("descriptors", [this](const platform::ChangeNotice&) { _descriptorsDidChange(); });
}

Ref<LXMutableCharacteristic> LXMutableCharacteristic::initWithType(const Ref<LXUUID>& UUID, uint64_t properties,
                                                                   const Value& value, uint64_t permissions) {
  if (!LX_PARAM_ASSERT(UUID != nullptr)) return nullptr;
  return Ref<LXMutableCharacteristic>(new LXMutableCharacteristic(UUID, properties, value, permissions));
}

Ref<LXMutableCharacteristic> LXMutableCharacteristic::initWithService(const Ref<LXService>&,
                                                                      const Value::Dictionary& dictionary) {
  const platform::Data* bytes = LXArg(dictionary, kLXMsgArgUUID).data();
  Ref<LXUUID> uuid = bytes ? LXUUID::fromDaemonData(*bytes) : nullptr;
  if (!uuid) return nullptr;
  auto characteristic = initWithType(uuid, LXArg(dictionary, kLXMsgArgCharacteristicProperties).asUInt64().value_or(0),
                                     LXArg(dictionary, kLXMsgArgData),
                                     LXArg(dictionary, kLXMsgArgAttributePermissions).asUInt64().value_or(0));
  if (auto id = LXArg(dictionary, kLXMsgArgAttributeID).asUInt64()) characteristic->setID(*id);
  return characteristic;
}

void LXMutableCharacteristic::_propertiesDidChange() {
  const uint64_t p = properties();
  if (!LX_ASSERT_MSG(!(p & LXCharacteristicPropertyBroadcast), "LXCharacteristicPropertyBroadcast is not allowed"))
    return;
  LX_ASSERT_MSG(!(p & LXCharacteristicPropertyExtendedProperties),
                "LXCharacteristicPropertyExtendedProperties is not allowed");
}

void LXMutableCharacteristic::_descriptorsDidChange() {
  static const Ref<LXUUID> kUserDescription = LXUUID::UUIDWithString(LXUUIDCharacteristicUserDescriptionString);
  static const Ref<LXUUID> kFormat = LXUUID::UUIDWithString(LXUUIDCharacteristicFormatString);
  auto list = descriptors();
  if (!list) return;
  Ref<LXCharacteristic> me = self<LXCharacteristic>();
  bool userDescription = false;
  bool format = false;
  for (const Ref<LXDescriptor>& descriptor : *list) {
    if (!descriptor) continue;
    if (descriptor->UUID()->isEqual(*kUserDescription)) {
      if (!LX_ASSERT_MSG(!userDescription, "Cannot have more than one User Description descriptor per characteristic"))
        return;
      userDescription = true;
    } else if (descriptor->UUID()->isEqual(*kFormat)) {
      if (!LX_ASSERT_MSG(!format, "Cannot have more than one Format descriptor per characteristic")) return;
      format = true;
    }
    descriptor->setCharacteristic(me);
  }
}

std::optional<uint64_t> LXMutableCharacteristic::ID() const { return id_.read(); }

void LXMutableCharacteristic::setID(std::optional<uint64_t> identifier) { id_.write(identifier); }

uint64_t LXMutableCharacteristic::permissions() const { return permissions_.load(); }

void LXMutableCharacteristic::setPermissions(uint64_t permissions) { permissions_.store(permissions); }

std::vector<Ref<LXCentral>> LXMutableCharacteristic::subscribedCentrals() const { return subscribedCentrals_.read(); }

bool LXMutableCharacteristic::handleCentralSubscribed(const Ref<LXCentral>& central) {
  if (!central) return false;
  return subscribedCentrals_.update([&](std::vector<Ref<LXCentral>>& list) {
    if (std::find(list.begin(), list.end(), central) != list.end()) return false;
    list.push_back(central);
    return true;
  });
}

bool LXMutableCharacteristic::handleCentralUnsubscribed(const Ref<LXCentral>& central) {
  // The removed reference is handed out and released after the unlock.
  Ref<LXCentral> removed = subscribedCentrals_.update([&](std::vector<Ref<LXCentral>>& list) -> Ref<LXCentral> {
    auto it = std::find(list.begin(), list.end(), central);
    if (it == list.end()) return nullptr;
    Ref<LXCentral> taken = std::move(*it);
    list.erase(it);
    return taken;
  });
  return removed != nullptr;
}

void LXMutableCharacteristic::handlePowerNotOn() { subscribedCentrals_.write({}); }

std::string LXMutableCharacteristic::description() const {
  Value::Array descriptorList;
  if (auto list = descriptors())
    for (const auto& d : *list) descriptorList.emplace_back(d);
  Value::Array centrals;
  for (const auto& c : subscribedCentrals()) centrals.emplace_back(c);
  return platform::format(
      "<%@: %p UUID = %@, Value = %@, Properties = 0x%lX, Permissions = 0x%lX, Descriptors = %@, SubscribedCentrals = %@>",
      className(), this, UUID(), value(), static_cast<unsigned long>(properties()),
      static_cast<unsigned long>(permissions()), Value(std::move(descriptorList)), Value(std::move(centrals)));
}
