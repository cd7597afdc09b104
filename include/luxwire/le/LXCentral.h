#pragma once
// LXCentral: a remote central of the peripheral role, made by the peripheral manager from the
// daemon's peer information and cached there weakly by identifier. Requests, subscription
// lists and channels keep it alive; the caller keeps the centrals it uses.
#include <cstdint>

#include <luxwire/Export.h>
#include <luxwire/core/LXPeer.h>

class LX_EXPORT LXCentral : public LXPeer {
 public:
  // A central for the device the dictionary's kLXMsgArgDeviceUUID names; null without one.
  static platform::Ref<LXCentral> initWithInfo(const platform::Value::Dictionary& info,
                                               const platform::Ref<LXManager>& manager);

  // The longest value one update can carry: the ATT MTU minus 3, computed unsigned (an MTU
  // below 3 wraps), at most 512.
  uint64_t maximumUpdateValueLength() const;

  std::string className() const override { return "LXCentral"; }
  // "<LXCentral: 0x... identifier = <UUID>, MTU = <maximumUpdateValueLength>>"
  std::string description() const override;

 private:
  using LXPeer::LXPeer;
};
