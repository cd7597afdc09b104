#pragma once
// LXAttribute: base of the GATT attribute classes (services, characteristics, descriptors and
// their mutable forms). It holds only the attribute's UUID.
#include <luxwire/Export.h>
#include <luxwire/core/LXUUID.h>
#include <luxwire/platform/object/Object.h>

class LX_EXPORT LXAttribute : public platform::Object {
 public:
  // Keeps the given UUID object (no copy).
  static platform::Ref<LXAttribute> initWithUUID(platform::Ref<LXUUID> uuid);

  const platform::Ref<LXUUID>& UUID() const { return uuid_; }

  std::string className() const override { return "LXAttribute"; }

 protected:
  explicit LXAttribute(platform::Ref<LXUUID> uuid) : uuid_(std::move(uuid)) {}

 private:
  const platform::Ref<LXUUID> uuid_;
};
