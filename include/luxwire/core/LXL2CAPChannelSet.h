#pragma once
// LXL2CAPChannelSet: the open L2CAP channels of one owner (a remote peripheral, or the
// peripheral manager for the channels centrals open to its published PSMs), held weakly: a
// channel nobody else keeps leaves the set by itself, and releasing it is what closes it.
//
// The owner routes the daemon's channel messages here: 27 makes the channel (or tells the
// daemon to close its end when no channel can be made), 28 and 32 find it by channel id,
// then by PSM, among the channels whose peer the owner's matcher accepts.
//
// Threads: any. The set's lock only guards the weak entries; no channel is made, called or
// released under it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXManager.h>
#include <luxwire/core/LXPeer.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/thread/Guarded.h>

class LX_EXPORT LXL2CAPChannelSet {
 public:
  // Which peers a report may name: the owner's own peer, or every peer with one identifier.
  using PeerMatch = std::function<bool(const LXPeer& peer)>;
  // The report 28 or 32 the lookup serves: it names the miss in the log.
  enum class Report { Closed, DataReceived };

  // The channels that someone still keeps, in the order they opened.
  std::vector<platform::Ref<LXL2CAPChannel>> channels() const;
  void add(const platform::Ref<LXL2CAPChannel>& channel);
  void remove(const platform::Ref<LXL2CAPChannel>& channel);
  void removeAll();

  // Message 27: logs "l2CAP channel opened"; on a failed result logs "Failed to open L2CAP
  // channel" and gives no channel. Otherwise makes the channel for `peer` and adds it; when no
  // channel can be made, `error` becomes result 1805 and the daemon is told to close its end
  // (message 30 for `peer`'s identifier and the PSM). `error` is the translated result.
  platform::Ref<LXL2CAPChannel> channelOpened(const platform::Ref<LXPeer>& peer, const platform::Ref<LXManager>& manager,
                                              const platform::Value::Dictionary& args,
                                              platform::Ref<platform::Error>& error);

  // The first channel of `peer` (the same object) with this PSM or channel id; a miss logs
  // "No known channel matching peer %@ with psm %u" (or "... with cid %u").
  platform::Ref<LXL2CAPChannel> forPeerWithPsm(const platform::Ref<LXPeer>& peer, uint16_t psm) const;
  platform::Ref<LXL2CAPChannel> forPeerWithCID(const platform::Ref<LXPeer>& peer, uint16_t cid) const;

  // The channel a 28 or 32 names: by kLXMsgArgCID, then by kLXMsgArgPSM, among the channels
  // whose peer `match` accepts (`peerText` names them in the miss logs). None found logs "Cannot
  // find l2CAP channel closed with psm:%u cid:%u and result:%@" (or "... received Data ...").
  platform::Ref<LXL2CAPChannel> forReport(const PeerMatch& match, const std::string& peerText,
                                          const platform::Value::Dictionary& args, Report report) const;
  // Shorthand: the channels of `peer` itself.
  platform::Ref<LXL2CAPChannel> forReport(const platform::Ref<LXPeer>& peer, const platform::Value::Dictionary& args,
                                          Report report) const;

 private:
  enum class Key { Psm, Cid };
  platform::Ref<LXL2CAPChannel> find(const PeerMatch& match, const std::string& peerText, Key key,
                                     uint16_t value) const;

  platform::Guarded<std::vector<platform::Weak<LXL2CAPChannel>>> channels_;
};
