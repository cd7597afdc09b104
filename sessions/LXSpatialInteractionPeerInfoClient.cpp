/*
 * Creates a peer record and returns it in an owning reference.
 */
#include <luxwire/sessions/LXSpatialInteractionPeerInfoClient.h>

platform::Ref<LXSpatialInteractionPeerInfoClient> LXSpatialInteractionPeerInfoClient::init() {
  return platform::Ref<LXSpatialInteractionPeerInfoClient>(new LXSpatialInteractionPeerInfoClient());
}
