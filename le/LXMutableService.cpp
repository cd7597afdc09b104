#include <luxwire/le/LXMutableService.h>

#include "le/LXAttProtocol.h"
#include <luxwire/le/LXMutableCharacteristic.h>
#include "platform/assert/Assert.h"

using platform::Ref;
using platform::Value;

LXMutableService::LXMutableService(Ref<LXUUID> uuid, bool primary) : LXService(std::move(uuid), primary) {
  // The observation dies with the object, so `this` outlives every notice.
  characteristicsObservation_ =
      observe("characteristics", [this](const platform::ChangeNotice&) { _characteristicsDidChange(); });
}

Ref<LXMutableService> LXMutableService::initWithType(const Ref<LXUUID>& UUID, bool primary) {
  if (!LX_PARAM_ASSERT(UUID != nullptr)) return nullptr;
  const size_t length = UUID->data().size();
  if (!LX_ASSERT_MSG(length == 2 || length == 16, "Invalid parameter not satisfying: %s",
                     "UUID.data.length == 2 || UUID.data.length == 16"))
    return nullptr;
  return Ref<LXMutableService>(new LXMutableService(UUID, primary));
}

Ref<LXMutableService> LXMutableService::initWithDictionary(const Value::Dictionary& dictionary) {
  const platform::Data* bytes = LXArg(dictionary, kLXMsgArgUUID).data();
  Ref<LXUUID> uuid = bytes ? LXUUID::fromDaemonData(*bytes) : nullptr;
  if (!uuid) return nullptr;
  Ref<LXMutableService> service = initWithType(uuid, LXArg(dictionary, kLXMsgArgType).asBool().value_or(false));
  if (service)
    if (auto id = LXArg(dictionary, kLXMsgArgAttributeID).asUInt64()) service->setID(*id);
  return service;
}

void LXMutableService::_characteristicsDidChange() {
  Ref<LXService> me = self<LXService>();
  if (auto list = characteristics())
    for (const auto& characteristic : *list)
      if (characteristic) characteristic->setService(me);
}

std::optional<uint64_t> LXMutableService::ID() const { return id_.read(); }

void LXMutableService::setID(std::optional<uint64_t> identifier) { id_.write(identifier); }

std::vector<Ref<LXMutableCharacteristic>> LXMutableService::mutableCharacteristics() const {
  std::vector<Ref<LXMutableCharacteristic>> list;
  if (auto all = characteristics())
    for (const auto& c : *all)
      if (auto m = std::dynamic_pointer_cast<LXMutableCharacteristic>(c)) list.push_back(std::move(m));
  return list;
}

void LXMutableService::handlePowerNotOn() {
  for (const auto& characteristic : mutableCharacteristics()) characteristic->handlePowerNotOn();
}

std::string LXMutableService::description() const {
  Value::Array included;
  if (auto list = includedServices())
    for (const auto& s : *list) included.emplace_back(s);
  Value::Array characteristicList;
  if (auto list = characteristics())
    for (const auto& c : *list) characteristicList.emplace_back(c);
  return platform::format("<%@: %p Primary = %s, UUID = %@, Included Services = %@, Characteristics = %@>", className(),
                          this, isPrimary() ? "YES" : "NO", UUID(), Value(std::move(included)),
                          Value(std::move(characteristicList)));
}
