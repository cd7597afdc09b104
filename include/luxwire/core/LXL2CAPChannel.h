#pragma once
// LXL2CAPChannel: an open L2CAP connection-oriented channel to one peer.
//
// The library never opens a channel by itself: the object that owns the peer (the remote
// peripheral, the peripheral manager, the classic peer) makes one from the daemon's
// information dictionary of message 27 and hands it to the caller. Data moves in one of two
// modes:
//   - socket mode: the daemon hands over a socket, which the channel owns; the caller reads
//     and writes the input and output streams on it and the daemon is not involved;
//   - packet mode (no socket): each outgoing packet is message 31 with a reply, and each
//     incoming packet (message 32) is passed in by the owner and kept in a bounded queue
//     until the caller reads it.
//
// Ownership: the caller keeps the channel; the channel keeps its peer strongly and its
// manager weakly. Releasing the channel is what closes it: the streams are closed (their
// descriptor watches removed) before the descriptor, a waiting reader is completed, and
// the peer's manager tells the daemon (message 30).
//
// Threads: received packets and reads run on the manager's queue, replies on its event
// queue. The packet queue and the waiting reader are one Guarded value, because release may
// happen on any thread; a reader is always called outside its lock.
#include <cstdint>
#include <atomic>
#include <functional>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/core/LXManager.h>
#include <luxwire/core/LXPeer.h>
#include <luxwire/core/LXUUID.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/stream/ByteStream.h>
#include <luxwire/platform/thread/Guarded.h>

// PSMs assigned to the maker's own services.
inline constexpr uint16_t LXAssignedL2CAPPSMForConcord = 0x81;
inline constexpr uint16_t LXAssignedL2CAPPSMForReadynest = 0x82;
inline constexpr uint16_t LXAssignedL2CAPPSMForOysterAutoUnlock = 0x83;
inline constexpr uint16_t LXAssignedL2CAPPSMForNearbyInvitation = 0x84;
inline constexpr uint16_t LXAssignedL2CAPPSMForRemotePairing = 0x85;
inline constexpr uint16_t LXAssignedL2CAPPSMForSoftwareUpdate = 0x86;
inline constexpr uint16_t LXAssignedL2CAPPSMForDCT = 0x87;

class LX_EXPORT LXL2CAPChannel : public platform::Object {
 public:
  // Error (or none), the bytes the daemon reports sent, and a third value that is always 0.
  using SendCompletion =
      std::function<void(const platform::Ref<platform::Error>& error, uint16_t bytesSent, uint16_t reserved)>;
  using PacketList = std::vector<platform::Data>;
  // The packets, oldest first, and an error or none.
  using ReadHandler = std::function<void(const PacketList& packets, const platform::Ref<platform::Error>& error)>;

  // The channel for an information dictionary (kLXMsgArgPSM, kLXMsgArgCID, kLXMsgArgOutMTU,
  // kLXMsgArgIsIncoming, kLXMsgArgMaxQueuedPacketLength, kLXMsgArgSocket). kLXMsgArgSocket
  // selects the mode: a received descriptor object (taken over here), or a number from an
  // in-process owner, 0 to INT32_MAX (taken over too), gives socket mode; -1 gives packet
  // mode. Anything else, or a descriptor that cannot be used, gives no channel and the error
  // log "Strata unsupported with le l2cap channels"; nothing is closed that was not taken.
  static platform::Ref<LXL2CAPChannel> initWithPeer(const platform::Ref<LXPeer>& peer,
                                                    const platform::Ref<LXManager>& manager,
                                                    const platform::Value::Dictionary& info);
  ~LXL2CAPChannel() override;

  // Packet mode: message 31 with the bytes. `completion` is required and runs once: with the
  // reply on the event queue, or, when the send is refused (no manager or the send gate),
  // asynchronously with the error of result 12 ("Invalid state") and 0, 0.
  void sendData(const platform::Data& data, SendCompletion completion);
  // Packet mode: the queued packets, or the next ones to arrive. A second read while one
  // waits gets no packets and "Operation is not allowed". With the manager gone the handler
  // runs at once on a global queue with no packets and "Invalid state".
  void readPacketsWithCompletionHandler(ReadHandler handler);
  // Called by the owner for each message 32: the packet is the bytes under kLXMsgArgData.
  void handleDataReceived(const platform::Value::Dictionary& args);
  // Called by the owner for message 28: a waiting reader gets the queued packets.
  void handleChannelClosed(const platform::Value::Dictionary& args);
  // Adds kLXMsgArgPSM and hands the message to the manager's gated send with reply; false
  // when the manager is gone or the gate refused it.
  bool sendMsg(uint16_t msgId, const platform::Value& args, LXManager::ReplyBlock reply);

  const platform::Ref<LXPeer>& peer() const { return peer_; }
  uint16_t PSM() const { return psm_; }
  uint16_t cid() const { return cid_.load(); }
  void setCid(uint16_t cid) { cid_.store(cid); }
  uint16_t outgoingMTU() const { return outgoingMTU_.load(); }
  void setOutgoingMTU(uint16_t mtu) { outgoingMTU_.store(mtu); }
  bool isIncoming() const { return isIncoming_.load(); }
  void setIsIncoming(bool incoming) { isIncoming_.store(incoming); }
  bool isPacketBased() const { return isPacketBased_.load(); }
  void setIsPacketBased(bool packetBased) { isPacketBased_.store(packetBased); }
  // The owned socket, or -1.
  int32_t socketFD() const { return socketFD_; }
  // Socket mode only; null in packet mode.
  const platform::Ref<platform::InputStream>& inputStream() const { return streams_.input; }
  const platform::Ref<platform::OutputStream>& outputStream() const { return streams_.output; }
  platform::Ref<LXUUID> serviceUUID() const;
  void setServiceUUID(platform::Ref<LXUUID> uuid);
  platform::Ref<LXManager> manager() const;
  void setManager(const platform::Ref<LXManager>& manager);
  // The daemon reported the channel closed (message 28): the release then closes the socket
  // but sends no message 30, which could close a newer channel on the same PSM.
  void markClosedByDaemon() { closedByDaemon_.store(true); }
  bool closedByDaemon() const { return closedByDaemon_.load(); }
  // The byte limit of the incoming packet queue.
  uint16_t maxQueuePayloadSize() const { return maxQueuePayloadSize_; }

  std::string className() const override { return "LXL2CAPChannel"; }
  // "<LXL2CAPChannel: 0x... peer = ..., psm = 128>"
  std::string description() const override;

 private:
  LXL2CAPChannel(const platform::Ref<LXPeer>& peer, const platform::Ref<LXManager>& manager,
                 const platform::Value::Dictionary& info, int32_t socketFD, platform::StreamPair streams);

  // Appends, trims to the queue limit, and completes a waiting reader.
  void _enqueuePacket(platform::Data packet);
  // The waiting reader and the queued packets, both taken away.
  std::pair<ReadHandler, PacketList> _takeReaderAndPackets();

  const platform::Ref<LXPeer> peer_;
  const uint16_t psm_;
  std::atomic<uint16_t> cid_;
  std::atomic<uint16_t> outgoingMTU_;
  std::atomic<bool> isIncoming_;
  std::atomic<bool> isPacketBased_;
  std::atomic<bool> closedByDaemon_{false};
  const uint16_t maxQueuePayloadSize_;
  int32_t socketFD_;  // owned; closed on release
  const platform::StreamPair streams_;

  platform::Guarded<platform::Weak<LXManager>> manager_;
  platform::Guarded<platform::Ref<LXUUID>> serviceUUID_;
  // The packet queue and the waiting reader change together.
  struct Incoming {
    PacketList packets;
    ReadHandler reader;
  };
  platform::Guarded<Incoming> incoming_;
};
