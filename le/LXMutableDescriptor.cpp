#include <luxwire/le/LXMutableDescriptor.h>

#include "le/LXAttProtocol.h"
#include "platform/assert/Assert.h"

using platform::Ref;
using platform::Value;

namespace {

// The value rules of the descriptor kinds the database checks; false after a failed one.
bool valueFitsType(const LXUUID& uuid, const Value& value) {
  static const Ref<LXUUID> kUserDescription = LXUUID::UUIDWithString(LXUUIDCharacteristicUserDescriptionString);
  static const Ref<LXUUID> kFormat = LXUUID::UUIDWithString(LXUUIDCharacteristicFormatString);
  static const Ref<LXUUID> kValidRange = LXUUID::UUIDWithString(LXUUIDCharacteristicValidRangeString);
  if (uuid.isEqual(*kUserDescription))
    return LX_ASSERT_MSG(value.string() != nullptr, "Expecting ObString value type for User Description descriptor");
  if (uuid.isEqual(*kFormat))
    return LX_ASSERT_MSG(value.data() != nullptr, "Expecting ObData value type for Format descriptor");
  if (uuid.isEqual(*kValidRange))
    return LX_ASSERT_MSG(value.data() != nullptr && value.data()->size() % 2 == 0,
                         "Valid range must be an even number of bytes");
  if (uuid.data().size() == 16)
    return LX_ASSERT_MSG(value.data() != nullptr, "Expecting ObData value type for 128-bit descriptor");
  return true;
}

}  // namespace

Ref<LXMutableDescriptor> LXMutableDescriptor::initWithType(const Ref<LXUUID>& UUID, const Value& value) {
  if (!LX_PARAM_ASSERT(UUID != nullptr)) return nullptr;
  if (!valueFitsType(*UUID, value)) return nullptr;
  return Ref<LXMutableDescriptor>(new LXMutableDescriptor(UUID, value));
}

Ref<LXMutableDescriptor> LXMutableDescriptor::initWithCharacteristic(const Ref<LXCharacteristic>&,
                                                                     const Value::Dictionary& dictionary) {
  const platform::Data* bytes = LXArg(dictionary, kLXMsgArgUUID).data();
  Ref<LXUUID> uuid = bytes ? LXUUID::fromDaemonData(*bytes) : nullptr;
  if (!uuid) return nullptr;
  Ref<LXMutableDescriptor> descriptor = initWithType(uuid, LXArg(dictionary, kLXMsgArgData));
  if (descriptor)
    if (auto id = LXArg(dictionary, kLXMsgArgAttributeID).asUInt64()) descriptor->setID(*id);
  return descriptor;
}

std::optional<uint64_t> LXMutableDescriptor::ID() const { return id_.read(); }

void LXMutableDescriptor::setID(std::optional<uint64_t> identifier) { id_.write(identifier); }

std::string LXMutableDescriptor::description() const {
  return platform::format("<%@: %p UUID = %@, Value = %@>", className(), this, UUID(), value());
}
