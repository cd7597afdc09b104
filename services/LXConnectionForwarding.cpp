// Forwarding mode of LXConnection (internal flag 0x20): on the host that owns a relayed
// peripheral, the connection's private central manager plays the remote application's
// manager. Every relayed message that arrives in a "CnxF" goes to that manager's link, which
// sends it to this host's daemon; every daemon message to that manager comes back through
// ipcForwardMessage. Both directions are bound to the connection's peer (the link drops a
// message naming another device).
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/services/LXConnection.h>
#include <luxwire/tolvane/SecretKeys.h>

using platform::IpcValue;
using tolvane::kLogLevelInfo;

void LXConnection::_setUpForwarding() {
  const platform::Uuid peer = *blePeerUUID();  // checked by the connect start
  platform::Weak<LXConnection> weak = weakSelf<LXConnection>();
  platform::Weak<LXCentralManager> weakCentral = central_;
  // Replaces whatever handler was set before activation.
  setIpcForwardMessageReceiveHandler([weak, weakCentral, peer](const IpcValue& message) {
    auto self = weak.lock();
    if (!self) return;
    // The message's description is made only when the line is printed.
    if (self->_log().numericEnabled(kLogLevelInfo)) {
      self->_log().ulog(kLogLevelInfo, "Received msg intended for LXManager: %s, local blePeerUUID %s",
                        tolvane::maskSecretKeys(message).description(), peer.string());
    }
    if (auto central = weakCentral.lock()) central->didReceiveForwardedMessageForLXManager(message, peer);
  });
  central_->setWHBMsgReplyHandler(
      [weak](const IpcValue& message) {
        if (auto self = weak.lock()) self->ipcForwardMessage(message);
      },
      peer);
}
