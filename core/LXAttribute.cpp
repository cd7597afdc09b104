#include <luxwire/core/LXAttribute.h>

platform::Ref<LXAttribute> LXAttribute::initWithUUID(platform::Ref<LXUUID> uuid) {
  return platform::Ref<LXAttribute>(new LXAttribute(std::move(uuid)));
}
