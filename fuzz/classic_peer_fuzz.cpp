// Classic peer messages: the input is one IPC value as the daemon link would decode it; as an
// argument dictionary it is handed to a classic peer as each message a peer reads (the info
// of its creation, updates, the state query's reply, connection events, channel openings and
// closings while connected), and the peer is described afterwards. Nothing may crash or hang.
#include <cstdint>
#include <span>
#include <vector>

#include <luxwire/classic/LXClassicPeer.h>
#include <luxwire/classic/LXClassicProtocol.h>
#include <luxwire/classic/LXRFCOMMChannel.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/platform/log/Log.h>

using platform::IpcValue;
using platform::IpcWire;
using platform::Value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    platform::log::setSink([](const platform::log::Record&) {});
    return true;
  }();
  (void)quiet;
  IpcValue decoded;
  if (!IpcWire::decodeValue(std::span<const uint8_t>(data, size), {}, decoded)) return 0;
  Value::Dictionary args = LXIpcCreateObDictionaryWithIpcDictionary(decoded);
  args.insert_or_assign(kLXMsgArgDeviceUUID, Value(platform::Uuid::random()));

  // No manager: whatever the peer would send is dropped.
  auto peer = LXClassicPeer::initWithInfo(args, nullptr);
  if (!peer) return 0;
  for (uint16_t id : {kLXMsgIdClassicPeerUpdated, kLXMsgIdClassicGetPeerState}) peer->handleMsg(id, args);
  peer->handleSuccessfulConnection(args);
  peer->setInternalState(2);
  for (uint16_t id : {kLXMsgIdClassicRFCOMMChannelOpened, kLXMsgIdL2CAPChannelOpened, kLXMsgIdClassicRFCOMMChannelClosed,
                      kLXMsgIdL2CAPChannelClosed, kLXMsgIdPeerMTUChanged})
    peer->handleMsg(id, args);
  (void)LXClassicPeer::importServices(LXArg(args, kLXMsgArgServices));
  (void)peer->description();
  (void)peer->isVantorDevice();
  (void)peer->serviceForPSM(static_cast<uint16_t>(size));
  peer->handleDisconnection();
  return 0;
}
