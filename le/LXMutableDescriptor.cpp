#include <luxwire/le/LXMutableDescriptor.h>

#include "le/LXAttProtocol.h"
#include "platform/assert/Assert.h"
#include <luxwire/platform/log/LogHandles.h>

using platform::Ref;
using platform::Value;

namespace {

// Asserts the value rules; false after a failed one.
bool valueFitsType(const LXUUID& uuid, const Value& value) {
  const char* problem = LXMutableDescriptor::valueProblem(uuid, value);
  return !problem || LX_ASSERT_MSG(false, "%s", problem);
}

}  // namespace

const char* LXMutableDescriptor::valueProblem(const LXUUID& uuid, const Value& value) {
  static const Ref<LXUUID> kUserDescription = LXUUID::UUIDWithString(LXUUIDCharacteristicUserDescriptionString);
  static const Ref<LXUUID> kFormat = LXUUID::UUIDWithString(LXUUIDCharacteristicFormatString);
  static const Ref<LXUUID> kValidRange = LXUUID::UUIDWithString(LXUUIDCharacteristicValidRangeString);
  if (uuid.isEqual(*kUserDescription))
    return value.string() ? nullptr : "Expecting ObString value type for User Description descriptor";
  if (uuid.isEqual(*kFormat)) return value.data() ? nullptr : "Expecting ObData value type for Format descriptor";
  if (uuid.isEqual(*kValidRange))
    return value.data() && value.data()->size() % 2 == 0 ? nullptr : "Valid range must be an even number of bytes";
  if (uuid.data().size() == 16) return value.data() ? nullptr : "Expecting ObData value type for 128-bit descriptor";
  return nullptr;
}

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
  // The daemon's dictionary is outside input: a value of the wrong kind is refused and logged,
  // never asserted.
  const Value& value = LXArg(dictionary, kLXMsgArgData);
  if (const char* problem = valueProblem(*uuid, value)) {
    LXLogComponent().error("Skipping a restored descriptor %@: %s", uuid, problem);
    return nullptr;
  }
  Ref<LXMutableDescriptor> descriptor(new LXMutableDescriptor(uuid, value));
  if (auto id = LXArg(dictionary, kLXMsgArgAttributeID).asUInt64()) descriptor->setID(*id);
  return descriptor;
}

std::optional<uint64_t> LXMutableDescriptor::ID() const { return id_.read(); }

void LXMutableDescriptor::setID(std::optional<uint64_t> identifier) { id_.write(identifier); }

std::string LXMutableDescriptor::description() const {
  return platform::format("<%@: %p UUID = %@, Value = %@>", className(), this, UUID(), value());
}
