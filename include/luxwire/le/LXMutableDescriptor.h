#pragma once
// LXMutableDescriptor: a descriptor of the local attribute database. Its value travels to the
// daemon unchanged when its service is published (text or bytes; a User Description is text,
// a Presentation Format, a Valid Range and any 128-bit descriptor are bytes). Descriptors get
// an ID only through restoration.
#include <optional>

#include <luxwire/Export.h>
#include <luxwire/le/LXDescriptor.h>
#include <luxwire/platform/thread/Guarded.h>

class LX_EXPORT LXMutableDescriptor : public LXDescriptor {
 public:
  // Checks the value against the UUID (first matching rule: 0x2901 text, 0x2904 bytes, 0x2906
  // bytes of even length, other 128-bit UUIDs bytes); null after a failed check.
  static platform::Ref<LXMutableDescriptor> initWithType(const platform::Ref<LXUUID>& UUID, const platform::Value& value);
  // A restored descriptor: kLXMsgArgUUID (bytes), kLXMsgArgData, kLXMsgArgAttributeID. The
  // characteristic is not used (the owning characteristic links itself). Null without a
  // valid UUID or after a failed check.
  static platform::Ref<LXMutableDescriptor> initWithCharacteristic(const platform::Ref<LXCharacteristic>& characteristic,
                                                                   const platform::Value::Dictionary& dictionary);

  std::optional<uint64_t> ID() const;
  void setID(std::optional<uint64_t> identifier);

  std::string className() const override { return "LXMutableDescriptor"; }
  // "<LXMutableDescriptor: 0x... UUID = ..., Value = ...>"
  std::string description() const override;

 private:
  using LXDescriptor::LXDescriptor;

  platform::Guarded<std::optional<uint64_t>> id_;
};
