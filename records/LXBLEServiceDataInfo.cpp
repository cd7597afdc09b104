#include <luxwire/records/LXBLEServiceDataInfo.h>

platform::Ref<LXBLEServiceDataInfo> LXBLEServiceDataInfo::init() {
  struct Maker : LXBLEServiceDataInfo {};
  return std::make_shared<Maker>();
}
