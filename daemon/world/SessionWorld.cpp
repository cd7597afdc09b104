/*
 * Answers the IPC frames of discovery, advertiser, controller, connection, ranging and subscriber
 * clients from state held in memory, as if a radio with simulated devices stood behind it.
 * handleFrame picks a handler by message type; the handler decodes the frame, changes the
 * per-client maps under mutex_, and replies and pushes events once the lock is released. Helpers
 * such as visibleDevices, spatialVisible, advanceScene and those ending in Locked take no lock
 * themselves and count on a caller that holds mutex_. A decoded discovery frame starts the timer,
 * whose ticks run churn and so change what the discoveries see. clientDisconnected drops the state
 * kept per connection, while subscribers are kept under their own IDs and outlive it.
 */
#include "daemon/world/SessionWorld.h"

#include <algorithm>

#include "daemon/StandInDaemon.h"
#include <luxwire/services/LXController.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include <luxwire/services/LXConnection.h>
#include <luxwire/tolvane/TolvaneError.h>
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/platform/format/Format.h>
#include "tolvane/Packora.h"

using platform::Data;
using platform::IpcValue;
using platform::Ref;

namespace lxdaemon {

namespace {

// Builds a fresh dictionary on each call, so a caller may add keys to the result without touching
// the device or an earlier message.
IpcValue encoded(const LXDevice& device) {
  IpcValue dict = IpcValue::makeDictionary();
  device.encodeWithIPCObject(dict);
  return dict;
}

// An event is the device's own dictionary with the message type set beside the device keys, not a
// device nested under a key of its own.
IpcValue event(std::string_view type, const LXDevice& device) {
  IpcValue dict = encoded(device);
  dict.set(kLXSessionKeyMessageType, IpcValue::string(std::string(type)));
  return dict;
}

}  // namespace

// The index only feeds the last address byte: index 0 gives 00 1B DC 10 00 01 and index 9 ends in
// 0A. The byte is cut to 8 bits, so addresses are distinct for the first 256 devices. A peripheral
// without a name leaves the device's name unset.
Ref<LXDevice> SessionWorld::deviceFor(const SimulatedPeripheral& peripheral, size_t index) {
  Ref<LXDevice> device = LXDevice::init();
  device->setIdentifier(peripheral.identifier.string());
  device->setBtAddressData(platform::Data{0x00, 0x1B, 0xDC, 0x10, 0x00, static_cast<uint8_t>(index + 1)});
  if (peripheral.name) device->setName(*peripheral.name);
  device->setBleRSSI(static_cast<int32_t>(peripheral.rssi));
  device->setDiscoveryFlags(kDeviceDiscoveryFlags);
  LXDiscoveryTypesAddType(device->discoveryTypesInternalPtr(), kDeviceDiscoveryType);
  return device;
}

std::shared_ptr<SessionWorld> SessionWorld::make(const std::vector<SimulatedPeripheral>& peripherals,
                                                 Options options) {
  std::vector<Ref<LXDevice>> devices;
  for (size_t i = 0; i < peripherals.size(); ++i) devices.push_back(deviceFor(peripherals[i], i));
  // The world has to live in a shared_ptr, because ensureTimer calls weak_from_this.
  return std::shared_ptr<SessionWorld>(new SessionWorld(std::move(devices), options));
}

// Members are initialised in the order the class declares them, not in the order written here.
// devices_ must be declared before present_ and controller_, which read it, and options_ before
// the three states and scene_. The parameter has been moved from by then, so present_ takes its
// size from the member.
SessionWorld::SessionWorld(std::vector<Ref<LXDevice>> devices, Options options)
    : devices_(std::move(devices)),
      options_(options),
      queue_(platform::Queue::makeSerial("com.vantor.luxwired.stand-in.session-world")),
      present_(devices_.size(), true),
      powerState_(options_.powerState),
      discoverableState_(options_.discoverableState),
      inquiryState_(options_.inquiryState),
      controller_(ControllerData::make(devices_)),
      scene_(options_.advertisingScene ? std::make_unique<AdvertisingScene>() : nullptr) {}

// The timer exists only if ensureTimer made one. Its handler holds a weak reference, so a tick
// that is already queued finds no world and does nothing.
SessionWorld::~SessionWorld() {
  if (timer_) timer_->cancel();
}

// Returns false for a frame with no string type and for a type that no handler takes, so the
// caller can tell an unknown frame from a handled one.
bool SessionWorld::handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) {
  const std::string* type = frame.message[kLXSessionKeyMessageType].asString();
  if (!type) return false;
  {
    // The daemon is kept weakly for calls that arrive without a frame, such as churn or
    // setPowerState. Until the first typed frame there is nothing to push through and those pushes
    // are dropped. The block ends the lock early because the handlers below take mutex_
    // themselves.
    std::lock_guard lock(mutex_);
    daemon_ = daemon.weak_from_this();
  }
  if (*type == kLXAdvertiserMsgActivate || *type == kLXAdvertiserMsgUpdate) {
    return handleAdvertiserFrame(daemon, frame, *type);
  }
  if (*type == kLXControllerMsgActivate) return handleControllerFrame(daemon, frame);
  // A false result only means that the type is not a controller request, and the checks go on
  // below.
  if (handleControllerRequest(daemon, frame, *type)) return true;
  if (*type == kLXSpatialMsgActivate || *type == kLXSpatialMsgUpdate || *type == kLXSpatialMsgAddToken ||
      *type == kLXSpatialMsgRemoveToken) {
    return handleSpatialFrame(daemon, frame, *type);
  }
  if (*type == kSubscriberRegisterType) {
    const uint64_t id = frame.message[kSubscriberKeyID].integerAsUInt64().value_or(0);
    const uint64_t mask = registerSubscriber(id, frame.message[kSubscriberKeyForm]);
    if (frame.wantsReply) {
      // The form is read back from the stored subscriber, so the reply shows the state after the
      // merge and not just what this frame carried.
      auto kept = subscriber(id);
      daemon.reply(frame, IpcValue::makeDictionary({{kSubscriberKeyForm, kept ? kept->first : IpcValue::makeDictionary()},
                                                    {kSubscriberKeyMask, IpcValue::uint64(mask)}}));
    }
    return true;
  }
  if (*type == kLXDiscoveryMsgActivate || *type == kLXDiscoveryMsgUpdate) {
    return handleDiscoveryFrame(daemon, frame, *type);
  }
  if (*type == kLXDiscoveryMsgFinish) {
    double seconds = 0;
    {
      // The session's age is measured on the steady clock, so a change of the wall clock cannot
      // distort it. A finish from a client with no session still gets its reply, with a duration
      // of 0.
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(frame.clientId);
      if (it != sessions_.end()) {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - it->second.started).count();
        sessions_.erase(it);
      }
    }
    IpcValue summary = IpcValue::makeDictionary();
    tolvane::encodeDoubleNonZero(summary, "scTm", seconds);
    if (frame.wantsReply) daemon.reply(frame, IpcValue::makeDictionary({{kLXDiscoveryKeySummary, summary}}));
    return true;
  }
  if (*type == kLXDiscoveryMsgGetDevices) {
    uint64_t flags = 0;
    tolvane::decodeUInt(frame.message, kLXDiscoveryKeyDiscoveryFlags, flags, nullptr);
    IpcValue array = IpcValue::makeArray();
    {
      std::lock_guard lock(mutex_);
      // Flags of 0 mean no filter, so each present device is listed. Otherwise one shared bit is
      // enough: flags 0x6 match a device that has 0x2.
      for (size_t i = 0; i < devices_.size(); ++i)
        if (present_[i] && (flags == 0 || (devices_[i]->discoveryFlags() & flags))) array.append(encoded(*devices_[i]));
      // Connected devices come from the controller's own list and are asked for by this bit alone.
      // A request with flags 0 therefore never gets here.
      if (flags & kConnectionsDiscoveryFlag) {
        for (const auto& device : controller_.devices)
          if (device->connectedServices() != 0) array.append(encoded(*device));
      }
    }
    if (frame.wantsReply) daemon.reply(frame, IpcValue::makeDictionary({{kLXSessionKeyDevices, array}}));
    return true;
  }
  if (*type == kLXDiscoveryMsgClearDuplicateFilter) return true;
  // Must stay last: it returns false for the types it does not know, and that becomes the answer
  // for the whole frame.
  return handleConnectionFrame(daemon, frame, *type);
}

// "DscA" keeps the decoded discovery; "DscU" merges the newer copy into it, and a merge that
// changed something re-matches: what now matches is reported found, what no longer does lost.
bool SessionWorld::handleDiscoveryFrame(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type) {
  Ref<platform::Error> error;
  Ref<LXDiscovery> discovery = LXDiscovery::initWithIPCObject(frame.message, &error);
  IpcValue reply = IpcValue::makeDictionary();
  std::vector<IpcValue> events;
  // A frame that does not decode leaves the client's earlier discovery as it was and starts no
  // timer; the client only gets the error.
  if (!discovery) {
    tolvane::encodeError(reply, error);
  } else {
    std::lock_guard lock(mutex_);
    // This is the one place that creates a session, and a discovery is stored in it before the
    // lock is released. advanceScene and churn rely on that when they use session.discovery
    // without a null check.
    Session& session = sessions_[frame.clientId];
    // An update from a client with no session yet falls to the other branch and acts as an
    // activation.
    if (type == kLXDiscoveryMsgUpdate && session.discovery) {
      // Taken before the merge, because updateWithLXDiscovery changes the stored discovery in
      // place and the old matches could not be worked out afterwards. With A and B before and B
      // and C after, C is reported found, A lost, and B is not mentioned.
      const std::map<std::string, Ref<LXDevice>> before = visibleDevices(*session.discovery, frame.clientId);
      if (session.discovery->updateWithLXDiscovery(discovery)) {
        const std::map<std::string, Ref<LXDevice>> after = visibleDevices(*session.discovery, frame.clientId);
        for (const auto& [id, device] : after)
          if (!before.count(id)) events.push_back(event(kLXDiscoveryMsgDeviceFound, *device));
        for (const auto& [id, device] : before)
          if (!after.count(id)) events.push_back(event(kLXDiscoveryMsgDeviceLost, *device));
      }
    } else {
      // A repeated activation replaces the discovery but keeps the first start time, so the
      // duration given at finish covers the whole session.
      if (!session.discovery) session.started = std::chrono::steady_clock::now();
      session.discovery = discovery;
    }
    reply.set(kLXSessionKeyPowerState, IpcValue::int64(options_.powerState));
    IpcValue devices = IpcValue::makeArray();
    for (const auto& [id, device] : visibleDevices(*session.discovery, frame.clientId)) devices.append(encoded(*device));
    sceneDevicesFor(session, devices);
    reply.set(kLXSessionKeyDevices, std::move(devices));
  }
  // The reply goes out before the events, so the client has its device list before it hears of
  // changes to it.
  if (frame.wantsReply) daemon.reply(frame, reply);
  for (const IpcValue& message : events) daemon.push(frame.clientId, message);
  if (discovery) ensureTimer();
  return true;
}

// The radio's devices for a discovery that scans, and the other clients' advertisers it may
// see (one that needs identifying only by a discovery that identifies).
std::map<std::string, Ref<LXDevice>> SessionWorld::visibleDevices(const LXDiscovery& discovery, uint64_t clientId) const {
  // Keyed by identifier, which lets callers compare two results or look up one device. A discovery
  // that needs no BLE scan sees nothing here, not even other clients' advertisers.
  std::map<std::string, Ref<LXDevice>> out;
  if (!discovery.needsBLEScan()) return out;
  for (size_t i = 0; i < devices_.size(); ++i)
    if (present_[i] && devices_[i]->discoveryTypesContainLXDiscovery(discovery)) out[*devices_[i]->identifier()] = devices_[i];
  for (const auto& [client, entry] : advertisers_) {
    // A client never sees its own advertiser. One that has only sent updates is not activated and
    // has no device yet, so it is skipped too.
    if (client == clientId || !entry.activated || !entry.device) continue;
    if (entry.advertiser->needsIdentify() && !discovery.needsIdentify()) continue;
    if (entry.device->discoveryTypesContainLXDiscovery(discovery)) out[*entry.device->identifier()] = entry.device;
  }
  return out;
}

// An advertising client as the world's radio hears it.
Ref<LXDevice> SessionWorld::advertiserDevice(uint64_t clientId, uint32_t generation, const LXAdvertiser& advertiser) {
  Ref<LXDevice> device = LXDevice::init();
  // The identifier depends on the client ID alone, so client 7 stays "advertiser-7" through each
  // rebuild and address generation. Discoveries can then match a loss to the device they were told
  // of.
  device->setIdentifier(platform::format("advertiser-%llu", static_cast<unsigned long long>(clientId)));
  device->setBtAddressData(advertisingAddress(clientId, generation, 1));
  device->setDiscoveryFlags(kDeviceDiscoveryFlags);
  LXDiscoveryTypesAddType(device->discoveryTypesInternalPtr(), kDeviceDiscoveryType);
  device->setNearbyActionType(advertiser.nearbyActionType());
  device->setNearbyInfoFlags(advertiser.nearbyInfoFlags());
  return device;
}

// Pushes `type` with the device of `clientId`'s advertiser to every other discovery that sees
// it (call it for a loss before the advertiser leaves the map).
void SessionWorld::reportAdvertiserLocked(uint64_t clientId, std::string_view type,
                                          std::vector<std::pair<uint64_t, IpcValue>>& events) const {
  // An unknown client, or an advertiser that was never activated, has no device and so nothing to
  // report.
  auto it = advertisers_.find(clientId);
  if (it == advertisers_.end() || !it->second.device) return;
  const std::string& id = *it->second.device->identifier();
  for (const auto& [client, session] : sessions_) {
    if (client == clientId || !session.discovery) continue;
    if (visibleDevices(*session.discovery, client).count(id))
      events.emplace_back(client, event(type, *it->second.device));
  }
}

bool SessionWorld::handleConnectionFrame(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type) {
  // The relay is copied out under the lock and called without it. The copy keeps the relay alive
  // even if setHostRelay swaps it in the meantime.
  std::shared_ptr<HostRelay> relay;
  {
    std::lock_guard lock(mutex_);
    relay = relay_;
  }
  // Forwarded frames go to the relay undecoded, hence the null connection. Without a relay this
  // type fails the next check and is reported as not handled.
  if (relay && type == kLXConnectionMsgForward) return relay->handleConnectionFrame(daemon, frame, type, nullptr);
  if (type != kLXConnectionMsgActivate && type != kLXConnectionMsgDisconnect) return false;
  Ref<platform::Error> error;
  Ref<LXConnection> connection = LXConnection::initWithIPCObject(frame.message, &error);
  // Connections through another host, and those carried there, are the relay's.
  if (relay && connection && relay->handleConnectionFrame(daemon, frame, type, connection.get())) return true;
  // After a failed decode there is no peer and the identifier stays empty; the error from decoding
  // is what gets sent back.
  Ref<LXDevice> peer = connection ? connection->peerDevice() : nullptr;
  const std::string identifier = peer && peer->identifier() ? *peer->identifier() : std::string();
  {
    std::lock_guard lock(mutex_);
    // One client may hold links to several peers, so its range is searched for this peer. The
    // iterator is used further down, which is fine only because the lock is held throughout.
    auto range = links_.equal_range(frame.clientId);
    auto linked = std::find_if(range.first, range.second, [&](const auto& link) { return link.second == identifier; });
    // The order of the cases decides the result. A failed decode changes nothing, a disconnect
    // works even while a refusal is set, and a refusal comes before the peer lookup. Disconnecting
    // a peer that is not linked is no error.
    if (!connection) {
    } else if (type == kLXConnectionMsgDisconnect) {
      if (linked != range.second) links_.erase(linked);
    } else if (refusal_) {
      error = refusal_;
    } else if (std::none_of(devices_.begin(), devices_.end(),
                            [&](const Ref<LXDevice>& d) { return d->identifier() && *d->identifier() == identifier; })) {
      error = tolvane::errorF(tolvane::kTolvaneNotFoundErr, "Peer not found: %s", identifier);
    } else if (linked == range.second) {
      // Reached only when no such link exists, so activating twice to the same peer succeeds both
      // times and leaves a single entry.
      links_.emplace(frame.clientId, identifier);
    }
  }
  IpcValue reply = IpcValue::makeDictionary();
  if (error) tolvane::encodeError(reply, error);
  if (frame.wantsReply) daemon.reply(frame, reply);
  return true;
}

std::multimap<uint64_t, std::string> SessionWorld::linkedPeers() const {
  std::lock_guard lock(mutex_);
  return links_;
}

void SessionWorld::setHostRelay(std::shared_ptr<HostRelay> relay) {
  std::lock_guard lock(mutex_);
  relay_ = std::move(relay);
}

// A null error lifts the refusal. Links made earlier stay, since the refusal is only looked at
// when a connection is activated.
void SessionWorld::setConnectionRefusal(Ref<platform::Error> error) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(error);
}

// Packs a fixed first byte, the address kind and the low 16 bits of generation and client ID. Kind
// 1, generation 3 and client 0x0102 give C0 01 00 03 01 02, so raising the generation changes all
// of a client's addresses and keeps them apart from its neighbour's.
Data SessionWorld::advertisingAddress(uint64_t clientId, uint32_t generation, uint8_t which) {
  return Data{0xC0, which, static_cast<uint8_t>(generation >> 8), static_cast<uint8_t>(generation),
              static_cast<uint8_t>(clientId >> 8), static_cast<uint8_t>(clientId)};
}

// The kind numbers 1, 2 and 3 must stay different, or two of the addresses would be equal.
// advertiserDevice uses kind 1 as well, so other clients see the advertiser under its connectable
// address.
IpcValue SessionWorld::addresses(uint64_t clientId, uint32_t generation) const {
  return IpcValue::makeDictionary({
      {kLXAdvertiserKeyAddressConnectable, IpcValue::data(advertisingAddress(clientId, generation, 1))},
      {kLXAdvertiserKeyAddressNonConnectable, IpcValue::data(advertisingAddress(clientId, generation, 2))},
      {kLXAdvertiserKeyAddressNonConnectableSecondary, IpcValue::data(advertisingAddress(clientId, generation, 3))},
  });
}

// "AdvA" keeps the decoded advertiser; "AdvU" merges the newer copy into it (also on a
// connection that never carried "AdvA"). The discoveries that see an activated advertiser
// learn of it at activation and again after each merge that changed something.
bool SessionWorld::handleAdvertiserFrame(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type) {
  Ref<platform::Error> error;
  Ref<LXAdvertiser> advertiser = LXAdvertiser::initWithIPCObject(frame.message, &error);
  const bool activation = type == kLXAdvertiserMsgActivate;
  IpcValue reply = IpcValue::makeDictionary();
  std::vector<std::pair<uint64_t, IpcValue>> events;
  if (!advertiser) {
    tolvane::encodeError(reply, error);
  } else {
    std::lock_guard lock(mutex_);
    Advertiser& entry = advertisers_[frame.clientId];
    // Stays true when the advertiser is stored whole; only a merge can find that nothing changed
    // and so suppress the report.
    bool changed = true;
    if (!activation && entry.advertiser) changed = entry.advertiser->updateWithLXAdvertiser(advertiser);
    else entry.advertiser = advertiser;
    if (activation) {
      entry.activated = true;
      reply = addresses(frame.clientId, entry.generation);
      reply.set(kLXAdvertiserKeySoftwareUpdateLimit, IpcValue::int64(options_.softwareUpdateLimit));
      reply.set(kLXSessionKeyPowerState, IpcValue::int64(options_.powerState));
    }
    // Updates before activation are merged silently. Afterwards the device is built anew from the
    // merged advertiser, and discoveries that see it get another found event, which also serves as
    // the change notice.
    if (entry.activated && changed) {
      entry.device = advertiserDevice(frame.clientId, entry.generation, *entry.advertiser);
      reportAdvertiserLocked(frame.clientId, kLXDiscoveryMsgDeviceFound, events);
    }
  }
  // Only an activation is answered, whether it succeeded or failed to decode.
  if (activation && frame.wantsReply) daemon.reply(frame, reply);
  for (const auto& [client, message] : events) daemon.push(client, message);
  return true;
}

Ref<LXAdvertiser> SessionWorld::advertiser(uint64_t clientId) const {
  std::lock_guard lock(mutex_);
  auto it = advertisers_.find(clientId);
  return it == advertisers_.end() ? nullptr : it->second.advertiser;
}

void SessionWorld::rotateAdvertisingAddresses() {
  std::vector<std::pair<uint64_t, IpcValue>> events;
  std::shared_ptr<StandInDaemon> daemon;
  {
    std::lock_guard lock(mutex_);
    daemon = daemon_.lock();
    // Without a daemon nobody could be told, so the method leaves before any generation is raised.
    if (!daemon) return;
    for (auto& [client, entry] : advertisers_) {
      if (!entry.activated) continue;
      // The generation is raised before the addresses are built, so the message carries the new
      // ones: going from 4 to 5 sends addresses that contain 00 05.
      IpcValue message = addresses(client, ++entry.generation);
      message.set(kLXSessionKeyMessageType, IpcValue::string(std::string(kLXAdvertiserMsgAddressChanged)));
      events.emplace_back(client, std::move(message));
    }
  }
  for (const auto& [client, message] : events) daemon->push(client, message);
}

// Adds the scene's matching devices to a reply and marks them as found, so that the next
// advanceScene does not announce them as new. The session must already hold its discovery.
void SessionWorld::sceneDevicesFor(Session& session, IpcValue& array) {
  if (!scene_) return;
  for (const Ref<LXDevice>& device : scene_->presentDevices()) {
    if (!device->discoveryTypesContainLXDiscovery(*session.discovery)) continue;
    array.append(encoded(*device));
    session.sceneFound.insert(*device->identifier());
  }
}

// One tick of the scene: a device a discovery wants is told when it is new to it or when
// what changed is of interest to it; a removed device is told to those that had it.
void SessionWorld::advanceScene(std::vector<std::pair<uint64_t, IpcValue>>& events) {
  // The callback runs per reported device and compares it with each session. It only collects
  // events, since mutex_ is held here; churn pushes them later.
  scene_->advance([&](const LXDevice& device, bool, bool lost) {
    const std::string& id = *device.identifier();
    for (auto& [client, session] : sessions_) {
      if (lost) {
        // erase returns how many entries it removed, so a loss is sent only to sessions that had
        // been told of the device, and only once.
        if (session.sceneFound.erase(id)) events.emplace_back(client, event(kLXDiscoveryMsgDeviceLost, device));
        continue;
      }
      if (!device.discoveryTypesContainLXDiscovery(*session.discovery)) continue;
      const bool told = session.sceneFound.contains(id);
      // A device that is already known is repeated only if its change matters to this discovery.
      // One that is new to the session is told whatever changed.
      if (told && !device.changedTypesContainLXDiscovery(*session.discovery)) continue;
      session.sceneFound.insert(id);
      events.emplace_back(client, event(kLXDiscoveryMsgDeviceFound, device));
    }
  });
}

void SessionWorld::clientDisconnected(StandInDaemon& daemon, const ClientInfo& client) {
  std::vector<std::pair<uint64_t, IpcValue>> events;
  std::shared_ptr<HostRelay> relay;
  {
    std::lock_guard lock(mutex_);
    sessions_.erase(client.id);
    links_.erase(client.id);
    // Has to come before the advertiser is erased, because the lookup needs its device. The
    // client's own session is already gone and gets no event.
    reportAdvertiserLocked(client.id, kLXDiscoveryMsgDeviceLost, events);
    advertisers_.erase(client.id);
    controllers_.erase(client.id);
    ranging_.erase(client.id);
    controller_.clientUids.erase(client.id);
    relay = relay_;
  }
  // Called after the lock is released, like the other calls into the relay.
  if (relay) relay->clientDisconnected(client.id);
  for (const auto& [to, message] : events) daemon.push(to, message);
}

bool SessionWorld::handleControllerFrame(StandInDaemon& daemon, const ReceivedFrame& frame) {
  Ref<platform::Error> error;
  Ref<LXController> controller = LXController::initWithIPCObject(frame.message, &error);
  IpcValue reply = IpcValue::makeDictionary();
  if (!controller) {
    tolvane::encodeError(reply, error);
  } else {
    std::lock_guard lock(mutex_);
    // A client has one entry, so a second activation replaces its flags and leaves controllerCount
    // unchanged, while controllerFrames_ counts each decoded activation.
    controllers_[frame.clientId] = Controller{controller->assertionFlags(), controller->internalFlags()};
    ++controllerFrames_;
    reply.set(kLXSessionKeyPowerState, IpcValue::int64(powerState_));
    reply.set(kLXControllerKeyDiscoverableState, IpcValue::int64(discoverableState_));
    reply.set(kLXControllerKeyInquiryState, IpcValue::int64(inquiryState_));
  }
  if (frame.wantsReply) daemon.reply(frame, reply);
  return true;
}

// Combines the flags of the connected controllers: 0x1 and 0x4 give 0x5. With no controller the
// result is 0, and a client's bits go away when it disconnects.
uint32_t SessionWorld::controllerAssertionFlags() const {
  std::lock_guard lock(mutex_);
  uint32_t flags = 0;
  for (const auto& [client, controller] : controllers_) flags |= controller.assertionFlags;
  return flags;
}

size_t SessionWorld::controllerCount() const {
  std::lock_guard lock(mutex_);
  return controllers_.size();
}

uint64_t SessionWorld::controllerFrameCount() const {
  std::lock_guard lock(mutex_);
  return controllerFrames_;
}

// A flag of 0 reaches each controller; any other value only those whose internal flags share a bit
// with it. Clients are collected under the lock and pushed to after it.
void SessionWorld::pushToControllers(uint32_t flag, const IpcValue& message) {
  std::vector<uint64_t> clients;
  std::shared_ptr<StandInDaemon> daemon;
  {
    std::lock_guard lock(mutex_);
    daemon = daemon_.lock();
    for (const auto& [client, controller] : controllers_)
      if (flag == 0 || (controller.internalFlags & flag)) clients.push_back(client);
  }
  if (!daemon) return;
  for (uint64_t client : clients) daemon->push(client, message);
}

// The new state is stored first, so a controller that activates later gets it in its reply even if
// it missed the push. The inner block matters because pushToControllers locks mutex_ itself.
void SessionWorld::setPowerState(int64_t state) {
  {
    std::lock_guard lock(mutex_);
    powerState_ = state;
  }
  pushToControllers(0x1, IpcValue::makeDictionary({{kLXSessionKeyMessageType, IpcValue::string(std::string(kLXSessionMsgPowerChanged))},
                                                   {kLXSessionKeyPowerState, IpcValue::int64(state)}}));
}

void SessionWorld::setDiscoverableState(int32_t state) {
  {
    std::lock_guard lock(mutex_);
    discoverableState_ = state;
  }
  pushToControllers(0, IpcValue::makeDictionary(
                           {{kLXSessionKeyMessageType, IpcValue::string(std::string(kLXControllerMsgDiscoverableChanged))},
                            {kLXControllerKeyDiscoverableState, IpcValue::int64(state)}}));
}

void SessionWorld::setInquiryState(int32_t state) {
  {
    std::lock_guard lock(mutex_);
    inquiryState_ = state;
  }
  pushToControllers(0, IpcValue::makeDictionary(
                           {{kLXSessionKeyMessageType, IpcValue::string(std::string(kLXControllerMsgInquiryChanged))},
                            {kLXControllerKeyInquiryState, IpcValue::int64(state)}}));
}

void SessionWorld::sendRelayMessage(const LXDevice& conduit, const LXDevice& source, uint8_t type,
                                    const platform::Data& data) {
  IpcValue message = IpcValue::makeDictionary({
      {kLXSessionKeyMessageType, IpcValue::string(std::string(kLXControllerMsgRelayMessage))},
      {kLXControllerKeyConduitDevice, encoded(conduit)},
      {kLXControllerKeySourceDevice, encoded(source)},
      {kLXControllerKeyRelayMessageData, IpcValue::data(data)},
  });
  tolvane::encodeUIntNonZero(message, kLXControllerKeyRelayMessageType, type);
  pushToControllers(kLXControllerInternalFlagRelayMessages, message);
}

void SessionWorld::sendTipiChanged(const LXDevice& device) {
  pushToControllers(kLXControllerInternalFlagTipiChanges,
                    IpcValue::makeDictionary({{kLXSessionKeyMessageType, IpcValue::string(std::string(kLXControllerMsgTipiChanged))},
                                              {kLXControllerKeyDevice, encoded(device)}}));
}

// ---- Ranging ----

Data SessionWorld::spatialTokenFor(uint64_t clientId) {
  Data token;
  platform::Value::Dictionary dict{{"3", platform::Value::fromUnsigned(1)},
                                   {"c", platform::Value::fromUnsigned(clientId)}};
  tolvane::packoraEncode(platform::Value(dict), token);
  return token;
}

// Maps each visible peer to its peer ID, where 0 means it was matched by its device flags and not
// by a token. The result points into spatialPeers_, so it must be used before the lock is
// released.
std::map<std::string, std::pair<const SessionWorld::SpatialPeer*, uint32_t>> SessionWorld::spatialVisible(
    const Ranging& ranging) const {
  std::map<std::string, std::pair<const SpatialPeer*, uint32_t>> out;
  if (!ranging.session) return out;
  for (const SpatialPeer& peer : spatialPeers_) {
    auto present = spatialPresent_.find(peer.identifier);
    // Only an explicit false hides a peer; one with no presence entry counts as present.
    if (present != spatialPresent_.end() && !present->second) continue;
    uint32_t peerID = 0;
    for (const auto& [id, token] : ranging.tokens)
      if (token == peer.token) peerID = id;
    // A token match wins and skips the flag test, so a peer whose token was added is visible even
    // if the session's own criteria would not match it.
    if (peerID) {
      out[peer.identifier] = {&peer, peerID};
      continue;
    }
    auto device = LXDevice::init();
    device->setDeviceFlags(peer.deviceFlags);
    if (ranging.session->matchesWithDevice(*device)) out[peer.identifier] = {&peer, 0};
  }
  return out;
}

namespace {

Ref<LXDevice> spatialDevice(const SessionWorld::SpatialPeer& peer, uint32_t peerID) {
  Ref<LXDevice> device = LXDevice::init();
  device->setIdentifier(peer.identifier);
  device->setDeviceFlags(peer.deviceFlags);
  device->setSpatialInteractionPeerID(peerID);
  return device;
}

}  // namespace

void SessionWorld::spatialRematchLocked(uint64_t clientId, Ranging& ranging,
                                        std::vector<std::pair<uint64_t, IpcValue>>& events) {
  // Compares what is visible now with what the client was last told. A changed peer ID counts as
  // found again: if seen holds A with 0 and a token then gives it ID 4, A is sent again with 4.
  // Without a session nothing is visible, so whatever was seen is reported lost.
  const auto now = spatialVisible(ranging);
  for (const auto& [id, entry] : now) {
    auto seen = ranging.seen.find(id);
    if (seen != ranging.seen.end() && seen->second == entry.second) continue;
    events.emplace_back(clientId, event(kLXDiscoveryMsgDeviceFound, *spatialDevice(*entry.first, entry.second)));
  }
  for (const auto& [id, peerID] : ranging.seen) {
    if (now.count(id)) continue;
    // A loss carries just the identifier.
    auto lost = LXDevice::init();
    lost->setIdentifier(id);
    events.emplace_back(clientId, event(kLXDiscoveryMsgDeviceLost, *lost));
  }
  ranging.seen.clear();
  for (const auto& [id, entry] : now) ranging.seen[id] = entry.second;
}

bool SessionWorld::handleSpatialFrame(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type) {
  IpcValue reply = IpcValue::makeDictionary();
  std::vector<std::pair<uint64_t, IpcValue>> events;
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    // Read under the lock but used after it. Holding suppresses only the reply, which is not
    // queued for later; the state still changes and the events still go out.
    held = spatialHeld_;
    Ranging& ranging = ranging_[frame.clientId];
    if (type == kLXSpatialMsgActivate || type == kLXSpatialMsgUpdate) {
      Ref<platform::Error> error;
      Ref<LXSpatialInteractionSession> session = LXSpatialInteractionSession::initWithIPCObject(frame.message, &error);
      if (!session) {
        tolvane::encodeError(reply, error);
      } else if (type == kLXSpatialMsgActivate && spatialRefusal_) {
        // A refusal stops activations and, further down, token frames, but an update is still
        // merged.
        tolvane::encodeError(reply, spatialRefusal_);
      } else {
        bool changed = true;
        if (type == kLXSpatialMsgUpdate && ranging.session) changed = ranging.session->updateWithSession(session);
        else ranging.session = session;
        if (type == kLXSpatialMsgActivate) {
          // Activation starts from an empty record and fills it with the peers listed in the
          // reply, so a later rematch sends only differences. Tokens added before are kept and
          // already count here.
          ranging.seen.clear();
          reply.set(kLXAdvertiserKeyAddressNonConnectable,
                    IpcValue::data(advertisingAddress(frame.clientId, ranging.generation, 2)));
          reply.set(kLXSessionKeyPowerState, IpcValue::int64(powerState_));
          reply.set(kLXSpatialKeyToken, IpcValue::data(spatialTokenFor(frame.clientId)));
          IpcValue devices = IpcValue::makeArray();
          for (const auto& [id, entry] : spatialVisible(ranging)) {
            devices.append(encoded(*spatialDevice(*entry.first, entry.second)));
            ranging.seen[id] = entry.second;
          }
          reply.set(kLXSessionKeyDevices, std::move(devices));
        } else if (changed) {
          spatialRematchLocked(frame.clientId, ranging, events);
        }
      }
    } else {
      const Data* token = frame.message[kLXSpatialKeyToken].asData();
      const uint32_t peerID = static_cast<uint32_t>(frame.message[kLXSpatialKeyPeerID].integerAsUInt64().value_or(0));
      // Recorded before the refusal check, so spatialTokenFrames also shows refused frames and
      // those without a token, which appear with empty data.
      if (type == kLXSpatialMsgAddToken) spatialTokenFrames_.push_back({frame.clientId, peerID, token ? *token : Data{}});
      if (spatialRefusal_) {
        tolvane::encodeError(reply, spatialRefusal_);
      } else if (type == kLXSpatialMsgAddToken) {
        // Peer ID 0 is not stored, because spatialVisible uses 0 for a peer without a token match.
        // Adding under an ID in use replaces its token.
        if (token && peerID) ranging.tokens[peerID] = *token;
      } else {
        // Removal goes by the token's bytes and ignores the peer ID. The loop must stop after
        // erase, which makes the iterator invalid.
        for (auto it = ranging.tokens.begin(); it != ranging.tokens.end(); ++it) {
          if (token && it->second == *token) {
            ranging.tokens.erase(it);
            break;
          }
        }
      }
      if (!spatialRefusal_) spatialRematchLocked(frame.clientId, ranging, events);
    }
  }
  if (frame.wantsReply && !held) daemon.reply(frame, reply);
  for (const auto& [client, message] : events) daemon.push(client, message);
  return true;
}

// Running sessions are not told at once; they learn of the peer at their next rematch. The
// identifier is read before the peer is moved into the list.
void SessionWorld::addSpatialPeer(SpatialPeer peer) {
  std::lock_guard lock(mutex_);
  spatialPresent_[peer.identifier] = true;
  spatialPeers_.push_back(std::move(peer));
}

void SessionWorld::setSpatialPeerPresent(const std::string& identifier, bool present) {
  std::vector<std::pair<uint64_t, IpcValue>> events;
  std::shared_ptr<StandInDaemon> daemon;
  {
    std::lock_guard lock(mutex_);
    daemon = daemon_.lock();
    spatialPresent_[identifier] = present;
    // Each client is compared separately, so a change of presence reaches only those whose view it
    // alters, and setting the same presence twice sends nothing new.
    for (auto& [client, ranging] : ranging_) spatialRematchLocked(client, ranging, events);
  }
  if (!daemon) return;
  for (const auto& [client, message] : events) daemon->push(client, message);
}

void SessionWorld::setSpatialRefusal(Ref<platform::Error> error) {
  std::lock_guard lock(mutex_);
  spatialRefusal_ = std::move(error);
}

void SessionWorld::setSpatialRepliesHeld(bool held) {
  std::lock_guard lock(mutex_);
  spatialHeld_ = held;
}

std::vector<SessionWorld::SpatialTokenFrame> SessionWorld::spatialTokenFrames() const {
  std::lock_guard lock(mutex_);
  return spatialTokenFrames_;
}

void SessionWorld::pushToRanging(const IpcValue& message) {
  std::vector<uint64_t> clients;
  std::shared_ptr<StandInDaemon> daemon;
  {
    std::lock_guard lock(mutex_);
    daemon = daemon_.lock();
    // A ranging entry may exist without a session, for instance after a refused activation or a
    // lone token frame; such clients are left out.
    for (const auto& [client, ranging] : ranging_)
      if (ranging.session) clients.push_back(client);
  }
  if (!daemon) return;
  for (uint64_t client : clients) daemon->push(client, message);
}

void SessionWorld::rotateSpatialAddresses() {
  std::vector<std::pair<uint64_t, IpcValue>> events;
  std::shared_ptr<StandInDaemon> daemon;
  {
    std::lock_guard lock(mutex_);
    daemon = daemon_.lock();
    for (auto& [client, ranging] : ranging_) {
      if (!ranging.session) continue;
      // Raises the generation first and sends kind 2, the same kind the activation reply gave. The
      // ranging generation is separate from the advertiser's for the same client.
      events.emplace_back(client, IpcValue::makeDictionary({
                                      {kLXSessionKeyMessageType, IpcValue::string(std::string(kLXAdvertiserMsgAddressChanged))},
                                      {kLXAdvertiserKeyAddressNonConnectable,
                                       IpcValue::data(advertisingAddress(client, ++ranging.generation, 2))},
                                  }));
    }
  }
  if (!daemon) return;
  for (const auto& [client, message] : events) daemon->push(client, message);
}

void SessionWorld::sendIdlecoreData(const Data& data) {
  pushToRanging(IpcValue::makeDictionary({{kLXSessionKeyMessageType, IpcValue::string(std::string(kLXSpatialMsgIdlecoreData))},
                                          {kLXSpatialKeyIdlecoreData, IpcValue::data(data)}}));
}

void SessionWorld::sendSpatialSystemOverride(int32_t scanRateOverride, uint32_t flags) {
  pushToRanging(IpcValue::makeDictionary(
      {{kLXSessionKeyMessageType, IpcValue::string(std::string(kLXDiscoveryMsgSystemOverrideChanged))},
       {kLXDiscoveryKeyScanRateOverride, IpcValue::int64(scanRateOverride)},
       {kLXDiscoveryKeySystemOverrideFlags, IpcValue::uint64(flags)}}));
}

// The first registration starts from an empty discovery and later ones merge into it. Only the
// mask of the latest merge is kept, so it tells what the last form did and not the sum of them
// all.
uint64_t SessionWorld::registerSubscriber(uint64_t subscriberId, const IpcValue& form) {
  std::lock_guard lock(mutex_);
  Subscriber& entry = subscribers_[subscriberId];
  if (!entry.discovery) entry.discovery = LXDiscovery::init();
  entry.lastMask = entry.discovery->updateWithIPCSubscriberInfo(form);
  return entry.lastMask;
}

std::optional<std::pair<IpcValue, uint64_t>> SessionWorld::subscriber(uint64_t subscriberId) const {
  std::lock_guard lock(mutex_);
  auto it = subscribers_.find(subscriberId);
  if (it == subscribers_.end()) return std::nullopt;
  // No null check is needed, as registerSubscriber gives an entry its discovery before it releases
  // the lock.
  return std::make_pair(it->second.discovery->ipcSubscriberRepresentation(), it->second.lastMask);
}

bool SessionWorld::scanNeeded() const {
  std::lock_guard lock(mutex_);
  // Sessions take precedence: once there is one, subscribers are not asked. A session that needs
  // no scan beside a subscriber that does gives false.
  if (!sessions_.empty()) {
    return std::any_of(sessions_.begin(), sessions_.end(),
                       [](const auto& s) { return s.second.discovery && s.second.discovery->needsBLEScan(); });
  }
  return std::any_of(subscribers_.begin(), subscribers_.end(),
                     [](const auto& s) { return s.second.discovery->needsBLEScan(); });
}

// Covers only the configured devices; scene devices and advertising clients are not included.
std::map<std::string, Ref<LXDevice>> SessionWorld::presentDevices() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, Ref<LXDevice>> out;
  for (size_t i = 0; i < devices_.size(); ++i)
    if (present_[i]) out[*devices_[i]->identifier()] = devices_[i];
  return out;
}

size_t SessionWorld::discoveryCount() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void SessionWorld::ensureTimer() {
  std::lock_guard lock(mutex_);
  // May be called for each discovery frame: an existing timer is kept. No timer is made for an
  // interval of zero or less, or when there is neither a device nor a scene to change.
  if (timer_ || options_.churnInterval.count() <= 0 || (devices_.empty() && !scene_)) return;
  timer_ = platform::Timer::make(queue_);
  // The world owns the timer and the timer its handler, so a strong reference here would keep the
  // world alive for good.
  std::weak_ptr<SessionWorld> weak = weak_from_this();
  timer_->setHandler([weak] {
    if (auto world = weak.lock()) world->churn();
  });
  timer_->schedule(options_.churnInterval, options_.churnInterval);
  timer_->resume();
}

// Every tick one device changes presence, in turn: the first half of the cycle makes
// each vanish, the second half brings each back.
void SessionWorld::churn() {
  std::vector<std::pair<uint64_t, IpcValue>> events;
  std::shared_ptr<StandInDaemon> daemon;
  {
    std::lock_guard lock(mutex_);
    daemon = daemon_.lock();
    // Leaves before tick_ moves on, so the cycle pauses while no discovery is open and resumes at
    // the same device.
    if (!daemon || sessions_.empty()) return;
    if (scene_) advanceScene(events);
    if (!devices_.empty()) {
      // With three devices, ticks 0 to 2 hide devices 0, 1 and 2, and ticks 3 to 5 show them again
      // in the same order.
      const size_t index = tick_++ % devices_.size();
      present_[index] = !present_[index];
      const LXDevice& device = *devices_[index];
      // Applies the same two tests as visibleDevices, so a client hears only of devices that its
      // reply could have listed.
      for (const auto& [client, session] : sessions_)
        if (session.discovery->needsBLEScan() && device.discoveryTypesContainLXDiscovery(*session.discovery))
          events.emplace_back(client,
                              event(present_[index] ? kLXDiscoveryMsgDeviceFound : kLXDiscoveryMsgDeviceLost, device));
    }
  }
  for (const auto& [client, message] : events) daemon->push(client, message);
}

}  // namespace lxdaemon
