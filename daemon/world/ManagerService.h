#pragma once
// The common messages every manager service of the stand-in daemon sends: the consent question
// after a check-in (3) and the controller state (6, whose arguments also answer the state
// query 7). Each world of a manager service builds them here.
#include <cstdint>
#include <string>

#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Value.h>

namespace lxdaemon {

inline platform::IpcValue consentQuestion(bool requiresConsent) {
  return LXManagerFrame::make(kLXMsgIdConsentRequired,
                              platform::Value::Dictionary{{kLXMsgArgRequiresPRV, platform::Value(requiresConsent)}});
}

inline platform::IpcValue stateUpdate(int64_t state, const std::string& address, const std::string& name) {
  return LXManagerFrame::make(kLXMsgIdStateUpdated, platform::Value::Dictionary{
                                                        {kLXMsgArgState, platform::Value(state)},
                                                        {kLXMsgArgAddressString, platform::Value(address)},
                                                        {kLXMsgArgName, platform::Value(name)}});
}

}  // namespace lxdaemon
