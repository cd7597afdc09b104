#pragma once
// The pairing-agent delegate of a services/ object that answers the agent's four calls itself
// (the connection, the listening server): each member forwards to the object's operation of the
// same name while the object lives. The agent holds its delegate weakly; the owner keeps it.
// Internal to services/.
#include <memory>

#include <luxwire/core/LXPairingAgent.h>
#include <luxwire/platform/object/Ref.h>

namespace lxservices_detail {

template <class T>
platform::Ref<LXPairingAgentDelegate> makeForwardingPairingDelegate(platform::Weak<T> weak) {
  using A = const platform::Ref<LXPairingAgent>&;
  using P = const platform::Ref<LXPeer>&;
  auto d = std::make_shared<LXPairingAgentDelegate>();
  d->peerDidRequestPairing = [weak](A a, P p, int64_t type, const platform::Value& passkey) {
    if (auto t = weak.lock()) t->pairingAgentPeerDidRequestPairing(a, p, type, passkey);
  };
  d->peerDidCompletePairing = [weak](A a, P p) {
    if (auto t = weak.lock()) t->pairingAgentPeerDidCompletePairing(a, p);
  };
  d->peerDidFailToCompletePairing = [weak](A a, P p, const platform::Ref<platform::Error>& e) {
    if (auto t = weak.lock()) t->pairingAgentPeerDidFailToCompletePairing(a, p, e);
  };
  d->peerDidUnpair = [weak](A a, P p) {
    if (auto t = weak.lock()) t->pairingAgentPeerDidUnpair(a, p);
  };
  return d;
}

}  // namespace lxservices_detail
