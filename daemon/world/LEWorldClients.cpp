// Clients of the LE world meeting each other: a peripheral-manager client that advertises is a
// host that scanning central clients find, connect to, pair with (both clients asked about one
// value) and open published PSMs on. A channel between two clients is two records, one per
// client end, each naming the other's CID; the world keeps no descriptor of its own: in stream
// mode the two ends of one socketpair go to the two clients, in packet mode each 31 from one end
// arrives at the other as 32.
#include <sys/socket.h>

#include <algorithm>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXPairingAgent.h>
#include <luxwire/le/LXCentralManagerConstants.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "daemon/world/LEWorldChannel.h"
#include "le/LXAttProtocol.h"

namespace lxdaemon {

using platform::Data;
using platform::IpcValue;
using platform::Value;

namespace {

// The first half of the identifiers of clients; the second half is the client's number.
constexpr std::array<uint8_t, 8> kHostPrefix{0x48, 0x4F, 0x53, 0x54, 0x2D, 0x4C, 0x45, 0x00};
constexpr std::array<uint8_t, 8> kCentralPrefix{0x43, 0x45, 0x4E, 0x54, 0x2D, 0x4C, 0x45, 0x00};

constexpr int64_t kResultComparisonFailed = 174;
constexpr int64_t kResultEncryptionInsufficient = 1015;
constexpr uint16_t kClientChannelMTU = 512;

platform::Uuid identifierWith(const std::array<uint8_t, 8>& prefix, uint64_t client) {
  platform::Uuid::Bytes bytes{};
  std::copy(prefix.begin(), prefix.end(), bytes.begin());
  for (size_t i = 0; i < 8; ++i) bytes[8 + i] = static_cast<uint8_t>(client >> (56 - 8 * i));
  return platform::Uuid(bytes);
}

std::optional<uint64_t> clientNumber(const std::array<uint8_t, 8>& prefix, const platform::Uuid& identifier) {
  const auto& bytes = identifier.bytes();
  if (!std::equal(prefix.begin(), prefix.end(), bytes.begin())) return std::nullopt;
  uint64_t client = 0;
  for (size_t i = 0; i < 8; ++i) client = (client << 8) | bytes[8 + i];
  return client;
}

bool asksForPackets(const Value::Dictionary* options) {
  return options && LXArg(*options, kLXManagerRequiresPacketBasedLEL2CAPInterface).asBool().value_or(false);
}

// Room for a few packets of the size the end takes, or the most a channel queues.
uint16_t queuedPacketRoom(const Value::Dictionary* options) {
  if (options)
    if (const Value& limit = LXArg(*options, kLXL2CAPChannelMaxIncomingPayloadSize); limit.number())
      return static_cast<uint16_t>(std::min<uint64_t>(LXIntegerBits(limit) * 8, 0xFFFF));
  return 0xFFFF;
}

IpcValue channelClosed(const platform::Uuid& peer, uint16_t psm, uint16_t cid) {
  return LXManagerFrame::make(kLXMsgIdL2CAPChannelClosed,
                              Value::Dictionary{{kLXMsgArgDeviceUUID, Value(peer)},
                                                {kLXMsgArgPSM, Value(psm)},
                                                {kLXMsgArgCID, Value(cid)},
                                                {kLXMsgArgResult, Value(kLXResultSuccess)}});
}

}  // namespace

platform::Uuid LEWorld::hostIdentifier(uint64_t client) { return identifierWith(kHostPrefix, client); }
platform::Uuid LEWorld::centralIdentifier(uint64_t client) { return identifierWith(kCentralPrefix, client); }

std::optional<uint64_t> LEWorld::clientBehind(const platform::Uuid& identifier) const {
  // A host is a peripheral-manager client (session type 1), a central client has type 0.
  for (auto [prefix, sessionType] : {std::pair{&kHostPrefix, int64_t{1}}, std::pair{&kCentralPrefix, int64_t{0}}}) {
    const std::optional<uint64_t> id = clientNumber(*prefix, identifier);
    if (!id) continue;
    auto it = clients_.find(*id);
    if (it == clients_.end() || !it->second.checkedIn || it->second.sessionType != sessionType) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

platform::Uuid LEWorld::identityOf(uint64_t other) const {
  auto it = clients_.find(other);
  return it != clients_.end() && it->second.sessionType == 1 ? hostIdentifier(other) : centralIdentifier(other);
}

bool LEWorld::encryptionAllows(const Client& publisher, const platform::Uuid& central, bool holdsKey) {
  return publisher.paired.count(central) > 0 || (publisher.temporaryLTK.has_value() && holdsKey);
}

uint64_t LEWorld::relayedPackets() const {
  platform::MutexLock lock(mutex_);
  return relayedPackets_;
}

// ---- Scanning -------------------------------------------------------------------------------

void LEWorld::reportHosts(uint64_t scanner, Scan& scan, int64_t rssi, std::vector<std::pair<uint64_t, IpcValue>>& out) {
  for (const auto& [id, host] : clients_) {
    if (id == scanner || !host.checkedIn || host.sessionType != 1 || !host.advertising || !host.advertisement) continue;
    if (!scan.allowDuplicates && scan.reportedHosts.count(id)) continue;
    SimulatedPeripheral seen;
    seen.identifier = hostIdentifier(id);
    if (const std::string* name = LXArg(*host.advertisement, LXAdvertisementDataLocalNameKey).string())
      seen.name = *name;
    if (const Value::Array* uuids = LXArg(*host.advertisement, LXAdvertisementDataServiceUUIDsKey).array())
      for (const Value& u : *uuids)
        if (const Data* d = u.data()) seen.serviceUUIDs.push_back(*d);
    if (!matchesFilter(seen, scan.serviceFilter)) continue;
    scan.reportedHosts.insert(id);
    out.emplace_back(scanner, advertisementReport(seen, rssi));
  }
}

// ---- Connections and channels ---------------------------------------------------------------

bool LEWorld::handleFrameNamingClient(StandInDaemon& daemon, const ReceivedFrame& frame, uint16_t msgId,
                                      const Value::Dictionary& args) {
  if (msgId != kLXMsgIdConnectPeripheral && msgId != kLXMsgIdCancelPeripheralConnection && msgId != kLXMsgIdL2CAPOpen &&
      msgId != kLXMsgIdL2CAPSendData)
    return false;
  const platform::Uuid* named = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  if (!named) return false;
  const uint64_t client = frame.clientId;
  std::optional<uint64_t> other;
  bool toHost = false;
  {
    platform::MutexLock lock(mutex_);
    other = clientBehind(*named);
    toHost = other && clients_[*other].sessionType == 1;
  }
  if (!other || *other == client) return false;
  // Only packets go both ways; connecting and opening are a central client's, to a host.
  if (msgId != kLXMsgIdL2CAPSendData && !toHost) return false;
  const platform::Uuid me = centralIdentifier(client);

  switch (msgId) {
    case kLXMsgIdConnectPeripheral: {
      // The connect's temporary key, if it offered one, decides encrypted PSMs later.
      const Data* key = LXArg(args, kLXMsgArgOptions)[LXConnectPeripheralOptionUseTempLTK].data();
      {
        platform::MutexLock lock(mutex_);
        clients_[client].connectedHosts[*other] = key ? *key : Data{};
      }
      daemon.push(client, LXManagerFrame::make(kLXMsgIdPeripheralConnectionCompleted,
                                               Value::Dictionary{{kLXMsgArgDeviceUUID, Value(*named)},
                                                                 {kLXMsgArgResult, Value(kLXResultSuccess)},
                                                                 {kLXMsgArgATTMTU, Value(185)},
                                                                 {kLXMsgArgIsLinkEncrypted, Value(false)},
                                                                 {kLXMsgArgConnectionTransport, Value(0)}}));
      connectCentral(*other, SimulatedCentral{me, 185}, {});
      return true;
    }
    case kLXMsgIdCancelPeripheralConnection: {
      {
        platform::MutexLock lock(mutex_);
        clients_[client].connectedHosts.erase(*other);
      }
      // The link's channels close on both ends.
      const uint64_t host = *other;
      const platform::Uuid hostId = *named;
      auto closed = takeChannels([&](const Channel& c) {
        return (c.client == client && c.identifier == hostId) || (c.client == host && c.identifier == me);
      });
      for (const auto& c : closed) daemon.push(c->client, channelClosed(c->identifier, c->psm, c->cid));
      daemon.push(client, LXManagerFrame::make(kLXMsgIdPeripheralDisconnectionCompleted,
                                               Value::Dictionary{{kLXMsgArgDeviceUUID, Value(*named)},
                                                                 {kLXMsgArgResult, Value(kLXResultSuccess)}}));
      disconnectCentral(host, SimulatedCentral{me, 185});
      return true;
    }
    case kLXMsgIdL2CAPOpen: {
      const auto psm = static_cast<uint16_t>(LXIntegerBits(LXArg(args, kLXMsgArgPSM)));
      const Value::Dictionary* options = LXArg(args, kLXMsgArgOptions).dictionary();
      Value::Dictionary opened{{kLXMsgArgDeviceUUID, Value(*named)}, {kLXMsgArgPSM, Value(psm)}};
      int64_t refusal = kLXResultSuccess;
      bool packet = asksForPackets(options);
      Value::Dictionary publishOptions;
      {
        platform::MutexLock lock(mutex_);
        const Client& opener = clients_[client];
        auto link = opener.connectedHosts.find(*other);
        auto published = published_.find(psm);
        if (link == opener.connectedHosts.end()) {
          refusal = kLXResultNotConnected;
        } else if (published == published_.end() || published->second.client != *other) {
          refusal = kLXResultL2CAPInvalidPSM;
        } else {
          const Client& publisher = clients_[*other];
          const bool holdsKey = !link->second.empty() && publisher.temporaryLTK == link->second;
          if (published->second.requiresEncryption && !encryptionAllows(publisher, me, holdsKey))
            refusal = kResultEncryptionInsufficient;
          publishOptions = published->second.options;
          packet = packet || asksForPackets(&publishOptions);
        }
      }
      if (refusal != kLXResultSuccess) {
        opened.emplace(kLXMsgArgResult, Value(refusal));
        daemon.push(client, LXManagerFrame::make(kLXMsgIdL2CAPChannelOpened, Value(std::move(opened))));
        return true;
      }
      int ends[2] = {-1, -1};
      if (!packet && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        opened.emplace(kLXMsgArgResult, Value(kLXResultL2CAPSocketFailed));
        daemon.push(client, LXManagerFrame::make(kLXMsgIdL2CAPChannelOpened, Value(std::move(opened))));
        return true;
      }
      auto openerEnd = std::make_shared<Channel>();
      auto publisherEnd = std::make_shared<Channel>();
      for (const auto& end : {openerEnd, publisherEnd}) {
        end->device = SIZE_MAX;  // another client, not a simulated device
        end->psm = psm;
        end->behaviour = L2CAPBehaviour::Peer;
        end->packet = packet;
      }
      openerEnd->client = client;
      openerEnd->identifier = *named;
      publisherEnd->client = *other;
      publisherEnd->identifier = me;
      {
        platform::MutexLock lock(mutex_);
        openerEnd->cid = nextCid_++;
        publisherEnd->cid = nextCid_++;
        openerEnd->partnerCid = publisherEnd->cid;
        publisherEnd->partnerCid = openerEnd->cid;
        channels_[openerEnd->cid] = openerEnd;
        channels_[publisherEnd->cid] = publisherEnd;
      }
      const auto message = [&](const Channel& end, bool incoming, const Value::Dictionary* endOptions, int fd) {
        Value::Dictionary info{{kLXMsgArgDeviceUUID, Value(end.identifier)},
                               {kLXMsgArgPSM, Value(psm)},
                               {kLXMsgArgCID, Value(end.cid)},
                               {kLXMsgArgOutMTU, Value(kClientChannelMTU)},
                               {kLXMsgArgIsIncoming, Value(incoming ? 1 : 0)},
                               {kLXMsgArgResult, Value(kLXResultSuccess)}};
        if (packet) {
          info.emplace(kLXMsgArgMaxQueuedPacketLength, Value(queuedPacketRoom(endOptions)));
          info.emplace(kLXMsgArgSocket, Value(-1));
          return LXManagerFrame::make(kLXMsgIdL2CAPChannelOpened, Value(std::move(info)));
        }
        IpcValue m = LXManagerFrame::make(kLXMsgIdL2CAPChannelOpened, Value(std::move(info)));
        m.getMutable(kLXMsgArgs)->set(kLXMsgArgSocket, IpcValue::adoptFd(fd));
        return m;
      };
      // The publisher hears first, so its channel exists before the opener's first bytes.
      daemon.push(*other, message(*publisherEnd, true, &publishOptions, ends[1]));
      daemon.push(client, message(*openerEnd, false, options, ends[0]));
      return true;
    }
    case kLXMsgIdL2CAPSendData: {
      // Either end may name the other: a central client its host, a host its central client.
      const auto psm = static_cast<uint16_t>(LXIntegerBits(LXArg(args, kLXMsgArgPSM)));
      const Data* data = LXArg(args, kLXMsgArgData).data();
      std::shared_ptr<Channel> partner;
      {
        platform::MutexLock lock(mutex_);
        for (const auto& [cid, c] : channels_) {
          if (c->client != client || c->identifier != *named || c->psm != psm || !c->partnerCid || !c->packet) continue;
          if (auto it = channels_.find(c->partnerCid); it != channels_.end()) partner = it->second;
        }
        if (partner && data) ++relayedPackets_;
      }
      if (!partner || !data) {
        replyLater(daemon, frame,
                   {{kLXMsgArgResult, Value(partner ? kLXResultInvalidParameters : kLXResultL2CAPNoConnection)}});
        return true;
      }
      daemon.push(partner->client,
                  LXManagerFrame::make(kLXMsgIdL2CAPDataReceived,
                                       Value::Dictionary{{kLXMsgArgDeviceUUID, Value(partner->identifier)},
                                                         {kLXMsgArgPSM, Value(psm)},
                                                         {kLXMsgArgCID, Value(partner->cid)},
                                                         {kLXMsgArgData, Value(*data)}}));
      // Answered at once on the daemon's queue: a packet costs no hop through the world's queue.
      daemon.reply(frame, IpcValue::makeDictionary(
                              {{kLXMsgArgResult, IpcValue::int64(kLXResultSuccess)},
                               {kLXMsgArgDataLength, IpcValue::int64(static_cast<int64_t>(data->size()))}}));
      return true;
    }
    default: return false;
  }
}

void LEWorld::closePartners(const std::vector<std::shared_ptr<Channel>>& closed) {
  std::set<uint16_t> partners;
  for (const auto& c : closed)
    if (c->partnerCid) partners.insert(c->partnerCid);
  if (partners.empty()) return;
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    daemon = daemon_.lock();
  }
  auto taken = takeChannels([&](const Channel& c) { return partners.count(c.cid) > 0; });
  if (!daemon) return;
  for (const auto& c : taken) daemon->push(c->client, channelClosed(c->identifier, c->psm, c->cid));
}

void LEWorld::closeClientChannels() {
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    daemon = daemon_.lock();
  }
  auto taken = takeChannels([](const Channel& c) { return c.partnerCid != 0; });
  if (!daemon) return;
  for (const auto& c : taken) daemon->push(c->client, channelClosed(c->identifier, c->psm, c->cid));
}

// ---- Pairing between two clients ------------------------------------------------------------

bool LEWorld::startJointPairing(StandInDaemon& daemon, uint64_t client, const platform::Uuid& otherIdentifier) {
  JointPairing pairing;
  std::vector<std::pair<uint64_t, platform::Uuid>> asked;  // who is asked, about whom
  {
    platform::MutexLock lock(mutex_);
    const auto other = clientBehind(otherIdentifier);
    if (!other || *other == client) return false;
    pairing.first = client;
    pairing.second = *other;
    pairing.passkey = freshPasskey();
    // A client that does not pair itself has the system prompt answer for it.
    for (auto [side, answer] : {std::pair{client, &pairing.firstAccepts}, std::pair{*other, &pairing.secondAccepts}}) {
      if (clients_[side].programmaticPairing)
        asked.emplace_back(side, identityOf(side == client ? *other : client));
      else
        *answer = systemPromptAnswer_;
    }
    // A new request between the same two replaces one still waiting.
    std::erase_if(jointPairings_, [&](const JointPairing& p) {
      return (p.first == client && p.second == *other) || (p.first == *other && p.second == client);
    });
    if (!asked.empty()) jointPairings_.push_back(pairing);
  }
  // Both sides see the same value to compare.
  for (const auto& [side, about] : asked)
    daemon.push(side,
                LXManagerFrame::make(kLXMsgIdPairingRequested,
                                     Value::Dictionary{{kLXMsgArgDeviceUUID, Value(about)},
                                                       {kLXMsgArgPairingType, Value(int64_t{LXPairingTypeComparison})},
                                                       {kLXMsgArgPairingPasskey, Value(int64_t{pairing.passkey})}}));
  if (asked.empty()) finishJointPairing(daemon, pairing);
  return true;
}

bool LEWorld::answerJointPairing(StandInDaemon& daemon, uint64_t client, const platform::Uuid& otherIdentifier,
                                 bool accept) {
  std::optional<JointPairing> finished;
  {
    platform::MutexLock lock(mutex_);
    const auto other = clientBehind(otherIdentifier);
    if (!other) return false;
    auto it = std::find_if(jointPairings_.begin(), jointPairings_.end(), [&](const JointPairing& p) {
      return (p.first == client && p.second == *other) || (p.first == *other && p.second == client);
    });
    if (it == jointPairings_.end()) return false;
    (it->first == client ? it->firstAccepts : it->secondAccepts) = accept;
    // A refusal ends it at once; otherwise it waits for both answers.
    if (!accept || (it->firstAccepts && it->secondAccepts)) {
      finished = *it;
      jointPairings_.erase(it);
    }
  }
  if (finished) finishJointPairing(daemon, *finished);
  return true;
}

void LEWorld::finishJointPairing(StandInDaemon& daemon, const JointPairing& pairing) {
  const bool paired = pairing.firstAccepts.value_or(false) && pairing.secondAccepts.value_or(false);
  std::vector<std::pair<uint64_t, platform::Uuid>> told;
  {
    platform::MutexLock lock(mutex_);
    for (auto [side, other] : {std::pair{pairing.first, pairing.second}, std::pair{pairing.second, pairing.first}}) {
      const platform::Uuid about = identityOf(other);
      if (paired) clients_[side].paired[about] = LXPairingStatePaired;
      told.emplace_back(side, about);
    }
  }
  for (const auto& [side, about] : told) {
    Value::Dictionary reply{{kLXMsgArgDeviceUUID, Value(about)},
                            {kLXMsgArgResult, Value(paired ? kLXResultSuccess : kResultComparisonFailed)}};
    if (paired) reply.emplace(kLXMsgArgPairingState, Value(int64_t{LXPairingStatePaired}));
    daemon.push(side, LXManagerFrame::make(kLXMsgIdPairingCompleted, Value(std::move(reply))));
  }
}

}  // namespace lxdaemon
