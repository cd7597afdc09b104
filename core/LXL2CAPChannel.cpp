#include <luxwire/core/LXL2CAPChannel.h>

#include <unistd.h>

#include <climits>
#include <optional>

#include <luxwire/core/LXError.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManagerProtocol.h>
#include "platform/assert/Assert.h"

using platform::Data;
using platform::Ref;
using platform::Value;

namespace {

uint16_t low16(const Value& value) { return static_cast<uint16_t>(LXIntegerBits(value) & 0xFFFF); }

// What kLXMsgArgSocket selects: packet mode (-1), a descriptor now owned by the channel, or
// nothing usable (none).
std::optional<int32_t> takeSocket(const Value& value) {
  if (value.object<LXIpcFileDescriptor>()) {
    // A descriptor the daemon passed: ours once taken; taken already means unusable.
    const int fd = LXIpcTakeFileDescriptor(value);
    if (fd < 0) return std::nullopt;
    return fd;
  }
  if (!value.number()) return std::nullopt;
  const std::optional<int64_t> n = value.asInt64();
  if (!n) return std::nullopt;
  if (*n == -1) return -1;
  if (*n < 0 || *n > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*n);
}

}  // namespace

Ref<LXL2CAPChannel> LXL2CAPChannel::initWithPeer(const Ref<LXPeer>& peer, const Ref<LXManager>& manager,
                                                 const Value::Dictionary& info) {
  const auto& log = LXLogComponent();
  log.debug("Init LXL2CAPChannel with psm : %u", static_cast<unsigned>(low16(LXArg(info, kLXMsgArgPSM))));
  const std::optional<int32_t> socket = takeSocket(LXArg(info, kLXMsgArgSocket));
  if (!socket) {
    log.error("Strata unsupported with le l2cap channels");
    return nullptr;
  }
  platform::StreamPair streams;
  if (*socket >= 0) {
    streams = platform::makeStreamPairWithSocket(*socket);
    if (!streams.input) {
      // Not an open descriptor: there is nothing to close, and nothing to read or write.
      log.error("Strata unsupported with le l2cap channels");
      return nullptr;
    }
  }
  return Ref<LXL2CAPChannel>(new LXL2CAPChannel(peer, manager, info, *socket, std::move(streams)));
}

LXL2CAPChannel::LXL2CAPChannel(const Ref<LXPeer>& peer, const Ref<LXManager>& manager, const Value::Dictionary& info,
                               int32_t socketFD, platform::StreamPair streams)
    : peer_(peer),
      psm_(low16(LXArg(info, kLXMsgArgPSM))),
      cid_(low16(LXArg(info, kLXMsgArgCID))),
      outgoingMTU_(low16(LXArg(info, kLXMsgArgOutMTU))),
      isIncoming_(LXIntegerBits(LXArg(info, kLXMsgArgIsIncoming)) != 0),
      isPacketBased_(socketFD == -1),
      maxQueuePayloadSize_(low16(LXArg(info, kLXMsgArgMaxQueuedPacketLength))),
      socketFD_(socketFD),
      streams_(std::move(streams)),
      manager_(platform::Weak<LXManager>(manager)) {}

LXL2CAPChannel::~LXL2CAPChannel() {
  // The streams stop watching the descriptor before it is closed, so no source ever sees a
  // closed (or already reused) number.
  if (streams_.input) streams_.input->close();
  if (streams_.output) streams_.output->close();
  if (socketFD_ >= 0) {
    ::close(socketFD_);
    socketFD_ = -1;
  }
  Ref<LXManager> owner = manager();
  auto [reader, packets] = _takeReaderAndPackets();
  if (reader) {
    Ref<platform::Queue> queue = owner ? owner->getCurrentQueue() : platform::Queue::global();
    queue->async([reader = std::move(reader), packets = std::move(packets)] { reader(packets, nullptr); });
  }
  if (peer_ && !closedByDaemon())
    if (Ref<LXManager> peerManager = peer_->manager()) peerManager->closeL2CAPChannelForPeerUUID(peer_->identifier(), psm_);
}

// ---- Fields ---------------------------------------------------------------------------------

Ref<LXUUID> LXL2CAPChannel::serviceUUID() const { return serviceUUID_.read(); }

void LXL2CAPChannel::setServiceUUID(Ref<LXUUID> uuid) { serviceUUID_.write(std::move(uuid)); }

Ref<LXManager> LXL2CAPChannel::manager() const { return manager_.read().lock(); }

void LXL2CAPChannel::setManager(const Ref<LXManager>& manager) { manager_.write(manager); }

std::string LXL2CAPChannel::description() const {
  return platform::format("<%@: %p peer = %@, psm = %d>", className(), this, peer_, static_cast<int>(psm_));
}

// ---- Packet queue ---------------------------------------------------------------------------

std::pair<LXL2CAPChannel::ReadHandler, LXL2CAPChannel::PacketList> LXL2CAPChannel::_takeReaderAndPackets() {
  return incoming_.update([](Incoming& in) -> std::pair<ReadHandler, PacketList> {
    if (!in.reader) return {};
    return {std::exchange(in.reader, nullptr), std::exchange(in.packets, {})};
  });
}

void LXL2CAPChannel::_enqueuePacket(Data packet) {
  const uint16_t limit = maxQueuePayloadSize_;
  auto [reader, ready] = incoming_.update([&](Incoming& in) -> std::pair<ReadHandler, PacketList> {
    PacketList& packets = in.packets;
    packets.push_back(std::move(packet));
    // From the newest back, keep packets while their running total stays below the limit;
    // the newest is kept whatever its length.
    size_t keepFrom = packets.size() - 1;
    uint64_t total = packets.back().size();
    while (keepFrom > 0) {
      total += packets[keepFrom - 1].size();
      if (total >= limit) break;
      --keepFrom;
    }
    packets.erase(packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(keepFrom));
    if (!in.reader) return {};
    return {std::exchange(in.reader, nullptr), std::exchange(in.packets, {})};
  });
  if (reader) reader(ready, nullptr);
}

void LXL2CAPChannel::handleDataReceived(const Value::Dictionary& args) {
  const Data* bytes = LXArg(args, kLXMsgArgData).data();
  if (!bytes) {
    LXLogComponent().debug("Dropping L2CAP data without bytes for %@", this);
    return;
  }
  Ref<LXManager> owner = manager();
  if (!owner) {
    LXLogComponent().debug("Dropping L2CAP packet of %zu bytes: %@ has no manager", bytes->size(), this);
    return;
  }
  platform::Weak<LXL2CAPChannel> weak = weakSelf<LXL2CAPChannel>();
  owner->getCurrentQueue()->async([weak, packet = *bytes]() mutable {
    if (auto self = weak.lock()) self->_enqueuePacket(std::move(packet));
  });
}

void LXL2CAPChannel::readPacketsWithCompletionHandler(ReadHandler handler) {
  if (!LX_ASSERT_MSG(static_cast<bool>(handler), "Invalid parameter not satisfying: %s", "handler != nil")) return;
  Ref<LXManager> owner = manager();
  if (!owner) {
    platform::Queue::global()->async([handler = std::move(handler)] { handler({}, LXError::errorWithResult(kLXResultInvalidState)); });
    return;
  }
  platform::Weak<LXL2CAPChannel> weak = weakSelf<LXL2CAPChannel>();
  owner->getCurrentQueue()->async([weak, handler = std::move(handler)]() mutable {
    auto self = weak.lock();
    if (!self) {
      handler({}, nullptr);
      return;
    }
    enum class Outcome { Refused, Waiting, Delivered };
    PacketList packets;
    const Outcome outcome = self->incoming_.update([&](Incoming& in) {
      if (in.reader) return Outcome::Refused;
      if (in.packets.empty()) {
        in.reader = std::move(handler);
        return Outcome::Waiting;
      }
      packets.swap(in.packets);
      return Outcome::Delivered;
    });
    if (outcome == Outcome::Refused) handler({}, LXError::errorWithResult(kLXResultNotAllowed));
    else if (outcome == Outcome::Delivered) handler(packets, nullptr);
  });
}

void LXL2CAPChannel::handleChannelClosed(const Value::Dictionary&) {
  auto [reader, packets] = _takeReaderAndPackets();
  if (reader) reader(packets, nullptr);
}

// ---- Sending --------------------------------------------------------------------------------

bool LXL2CAPChannel::sendMsg(uint16_t msgId, const Value& args, LXManager::ReplyBlock reply) {
  Ref<LXManager> owner = manager();
  if (!owner) return false;
  const Value::Dictionary* given = args.dictionary();
  Value::Dictionary withPSM = given ? *given : Value::Dictionary{};
  withPSM.insert_or_assign(kLXMsgArgPSM, Value(psm_));
  return owner->sendMsg(msgId, Value(std::move(withPSM)), std::move(reply));
}

void LXL2CAPChannel::sendData(const Data& data, SendCompletion completion) {
  if (!LX_ASSERT_MSG(static_cast<bool>(completion), "Invalid parameter not satisfying: %s", "completion != nil")) return;
  Value::Dictionary args{{kLXMsgArgData, Value(data)}, {kLXMsgArgDeviceUUID, Value(peer_->identifier())}};
  auto shared = std::make_shared<SendCompletion>(std::move(completion));
  const bool sent = sendMsg(kLXMsgIdL2CAPSendData, Value(std::move(args)),
                            [shared](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
                              if (error) {
                                (*shared)(error, 0, 0);
                                return;
                              }
                              (*shared)(LXError::errorWithInfo(reply),
                                        static_cast<uint16_t>(LXIntegerBits(LXArg(reply, kLXMsgArgDataLength)) & 0xFFFF),
                                        0);
                            });
  if (sent) return;
  LXLogComponent().error("Failed to send sendData ipc message, invalid manager set");
  // Refused: the completion still runs, once and never inside this call.
  Ref<LXManager> owner = manager();
  Ref<LXIpcConnection> link = owner ? owner->connection() : nullptr;
  Ref<platform::Queue> queue = link ? link->getEventQueue() : owner ? owner->getCurrentQueue() : platform::Queue::global();
  queue->async([shared] { (*shared)(LXError::errorWithResult(kLXResultInvalidState), 0, 0); });
}
