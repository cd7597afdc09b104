#include <luxwire/core/LXL2CAPChannelSet.h>

#include <algorithm>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/platform/log/LogHandles.h>

using platform::Ref;
using platform::Value;

namespace {

uint16_t low16(const Value::Dictionary& args, const char* key) {
  return static_cast<uint16_t>(LXIntegerBits(LXArg(args, key)) & 0xFFFF);
}

}  // namespace

std::vector<Ref<LXL2CAPChannel>> LXL2CAPChannelSet::channels() const {
  // Copy the weak entries under the lock and lock them outside it: a channel whose last
  // reference goes away meanwhile is released on this thread, not under the set's lock.
  const std::vector<platform::Weak<LXL2CAPChannel>> weak = channels_.read();
  std::vector<Ref<LXL2CAPChannel>> live;
  live.reserve(weak.size());
  for (const auto& w : weak)
    if (auto channel = w.lock()) live.push_back(std::move(channel));
  return live;
}

void LXL2CAPChannelSet::add(const Ref<LXL2CAPChannel>& channel) {
  channels_.update([&](std::vector<platform::Weak<LXL2CAPChannel>>& channels) {
    std::erase_if(channels, [](const platform::Weak<LXL2CAPChannel>& w) { return w.expired(); });
    channels.push_back(channel);
  });
}

void LXL2CAPChannelSet::remove(const Ref<LXL2CAPChannel>& channel) {
  // Compared by owner without locking the entries, so nothing is released under the lock.
  channels_.update([&](std::vector<platform::Weak<LXL2CAPChannel>>& channels) {
    std::erase_if(channels, [&](const platform::Weak<LXL2CAPChannel>& w) {
      return w.expired() || (!w.owner_before(channel) && !channel.owner_before(w));
    });
  });
}

void LXL2CAPChannelSet::removeAll() { channels_.write({}); }

Ref<LXL2CAPChannel> LXL2CAPChannelSet::channelOpened(const Ref<LXPeer>& peer, const Ref<LXManager>& manager,
                                                     const Value::Dictionary& args, Ref<platform::Error>& error) {
  const auto& log = LXLogComponent();
  log.debug("l2CAP channel opened");
  error = LXError::errorWithInfo(args);
  if (error) {
    log.error("Failed to open L2CAP channel");
    return nullptr;
  }
  Ref<LXL2CAPChannel> channel = LXL2CAPChannel::initWithPeer(peer, manager, args);
  if (channel) {
    add(channel);
    return channel;
  }
  // The daemon's end is open and no object here could ever close it: tell the daemon, and
  // the caller, that the channel did not come up.
  error = LXError::errorWithResult(kLXResultL2CAPSocketFailed);
  if (manager && peer) manager->closeL2CAPChannelForPeerUUID(peer->identifier(), low16(args, kLXMsgArgPSM));
  return nullptr;
}

Ref<LXL2CAPChannel> LXL2CAPChannelSet::find(const PeerMatch& match, const std::string& peerText, Key key,
                                            uint16_t value) const {
  for (const Ref<LXL2CAPChannel>& channel : channels()) {
    if (!channel->peer() || !match(*channel->peer())) continue;
    if ((key == Key::Psm ? channel->PSM() : channel->cid()) == value) return channel;
  }
  if (key == Key::Psm)
    LXLogComponent().error("No known channel matching peer %@ with psm %u", peerText, value);
  else
    LXLogComponent().error("No known channel matching peer %@ with cid %u", peerText, value);
  return nullptr;
}

Ref<LXL2CAPChannel> LXL2CAPChannelSet::forPeerWithPsm(const Ref<LXPeer>& peer, uint16_t psm) const {
  const LXPeer* target = peer.get();
  return find([target](const LXPeer& p) { return &p == target; }, peer ? peer->description() : "(null)", Key::Psm,
              psm);
}

Ref<LXL2CAPChannel> LXL2CAPChannelSet::forPeerWithCID(const Ref<LXPeer>& peer, uint16_t cid) const {
  const LXPeer* target = peer.get();
  return find([target](const LXPeer& p) { return &p == target; }, peer ? peer->description() : "(null)", Key::Cid,
              cid);
}

Ref<LXL2CAPChannel> LXL2CAPChannelSet::forReport(const PeerMatch& match, const std::string& peerText,
                                                 const Value::Dictionary& args, Report report) const {
  const uint16_t psm = low16(args, kLXMsgArgPSM);
  const uint16_t cid = low16(args, kLXMsgArgCID);
  Ref<LXL2CAPChannel> channel = find(match, peerText, Key::Cid, cid);
  if (!channel) channel = find(match, peerText, Key::Psm, psm);
  if (channel) return channel;
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  if (report == Report::Closed)
    LXLogComponent().error("Cannot find l2CAP channel closed with psm:%u cid:%u and result:%@", psm, cid, error);
  else
    LXLogComponent().error("Cannot find l2CAP channel received Data with psm:%u cid:%u and result:%@", psm, cid, error);
  return nullptr;
}

Ref<LXL2CAPChannel> LXL2CAPChannelSet::forReport(const Ref<LXPeer>& peer, const Value::Dictionary& args,
                                                 Report report) const {
  const LXPeer* target = peer.get();
  return forReport([target](const LXPeer& p) { return &p == target; }, peer ? peer->description() : "(null)", args,
                   report);
}
