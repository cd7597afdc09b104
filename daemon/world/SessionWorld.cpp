#include "daemon/world/SessionWorld.h"

#include <algorithm>

#include "daemon/StandInDaemon.h"
#include <luxwire/services/LXController.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include <luxwire/services/LXConnection.h>
#include <luxwire/tolvane/TolvaneError.h>
#include <luxwire/tolvane/IpcCodec.h>

using platform::Data;
using platform::IpcValue;
using platform::Ref;

namespace lxdaemon {

namespace {

IpcValue encoded(const LXDevice& device) {
  IpcValue dict = IpcValue::makeDictionary();
  device.encodeWithIPCObject(dict);
  return dict;
}

IpcValue event(std::string_view type, const LXDevice& device) {
  IpcValue dict = encoded(device);
  dict.set(kLXSessionKeyMessageType, IpcValue::string(std::string(type)));
  return dict;
}

}  // namespace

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
  return std::shared_ptr<SessionWorld>(new SessionWorld(std::move(devices), options));
}

SessionWorld::SessionWorld(std::vector<Ref<LXDevice>> devices, Options options)
    : devices_(std::move(devices)),
      options_(options),
      queue_(platform::Queue::makeSerial("com.vantor.luxwired.stand-in.session-world")),
      present_(devices_.size(), true),
      powerState_(options_.powerState),
      discoverableState_(options_.discoverableState),
      inquiryState_(options_.inquiryState) {}

SessionWorld::~SessionWorld() {
  if (timer_) timer_->cancel();
}

IpcValue SessionWorld::matchingDevices(const LXDiscovery& discovery) const {
  IpcValue array = IpcValue::makeArray();
  for (size_t i = 0; i < devices_.size(); ++i)
    if (present_[i] && devices_[i]->discoveryTypesContainLXDiscovery(discovery)) array.append(encoded(*devices_[i]));
  return array;
}

bool SessionWorld::handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) {
  const std::string* type = frame.message[kLXSessionKeyMessageType].asString();
  if (!type) return false;
  {
    std::lock_guard lock(mutex_);
    daemon_ = daemon.weak_from_this();
  }
  if (*type == kLXAdvertiserMsgActivate || *type == kLXAdvertiserMsgUpdate) {
    return handleAdvertiserFrame(daemon, frame, *type);
  }
  if (*type == kLXControllerMsgActivate) return handleControllerFrame(daemon, frame);
  if (*type == kLXDiscoveryMsgActivate || *type == kLXDiscoveryMsgUpdate) {
    Ref<platform::Error> error;
    Ref<LXDiscovery> discovery = LXDiscovery::initWithIPCObject(frame.message, &error);
    IpcValue reply = IpcValue::makeDictionary();
    if (!discovery) {
      tolvane::encodeError(reply, error);
    } else {
      std::lock_guard lock(mutex_);
      Session& session = sessions_[frame.clientId];
      if (!session.discovery) session.started = std::chrono::steady_clock::now();
      session.discovery = discovery;
      reply.set(kLXSessionKeyPowerState, IpcValue::int64(options_.powerState));
      reply.set(kLXSessionKeyDevices, matchingDevices(*discovery));
    }
    if (frame.wantsReply) daemon.reply(frame, reply);
    if (discovery) ensureTimer();
    return true;
  }
  if (*type == kLXDiscoveryMsgFinish) {
    double seconds = 0;
    {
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
      for (size_t i = 0; i < devices_.size(); ++i)
        if (present_[i] && (flags == 0 || (devices_[i]->discoveryFlags() & flags))) array.append(encoded(*devices_[i]));
    }
    if (frame.wantsReply) daemon.reply(frame, IpcValue::makeDictionary({{kLXSessionKeyDevices, array}}));
    return true;
  }
  if (*type == kLXDiscoveryMsgClearDuplicateFilter) return true;
  return handleConnectionFrame(daemon, frame, *type);
}

bool SessionWorld::handleConnectionFrame(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type) {
  if (type != kLXConnectionMsgActivate && type != kLXConnectionMsgDisconnect) return false;
  Ref<platform::Error> error;
  Ref<LXConnection> connection = LXConnection::initWithIPCObject(frame.message, &error);
  Ref<LXDevice> peer = connection ? connection->peerDevice() : nullptr;
  const std::string identifier = peer && peer->identifier() ? *peer->identifier() : std::string();
  {
    std::lock_guard lock(mutex_);
    auto range = links_.equal_range(frame.clientId);
    auto linked = std::find_if(range.first, range.second, [&](const auto& link) { return link.second == identifier; });
    if (!connection) {
    } else if (type == kLXConnectionMsgDisconnect) {
      if (linked != range.second) links_.erase(linked);
    } else if (refusal_) {
      error = refusal_;
    } else if (std::none_of(devices_.begin(), devices_.end(),
                            [&](const Ref<LXDevice>& d) { return d->identifier() && *d->identifier() == identifier; })) {
      error = tolvane::errorF(tolvane::kTolvaneNotFoundErr, "Peer not found: %s", identifier);
    } else if (linked == range.second) {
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

void SessionWorld::setConnectionRefusal(Ref<platform::Error> error) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(error);
}

Data SessionWorld::advertisingAddress(uint64_t clientId, uint32_t generation, uint8_t which) {
  return Data{0xC0, which, static_cast<uint8_t>(generation >> 8), static_cast<uint8_t>(generation),
              static_cast<uint8_t>(clientId >> 8), static_cast<uint8_t>(clientId)};
}

IpcValue SessionWorld::addresses(uint64_t clientId, uint32_t generation) const {
  return IpcValue::makeDictionary({
      {kLXAdvertiserKeyAddressConnectable, IpcValue::data(advertisingAddress(clientId, generation, 1))},
      {kLXAdvertiserKeyAddressNonConnectable, IpcValue::data(advertisingAddress(clientId, generation, 2))},
      {kLXAdvertiserKeyAddressNonConnectableSecondary, IpcValue::data(advertisingAddress(clientId, generation, 3))},
  });
}

bool SessionWorld::handleAdvertiserFrame(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type) {
  Ref<platform::Error> error;
  Ref<LXAdvertiser> advertiser = LXAdvertiser::initWithIPCObject(frame.message, &error);
  const bool activation = type == kLXAdvertiserMsgActivate;
  IpcValue reply = IpcValue::makeDictionary();
  if (!advertiser) {
    tolvane::encodeError(reply, error);
  } else {
    std::lock_guard lock(mutex_);
    Advertiser& entry = advertisers_[frame.clientId];
    entry.advertiser = advertiser;
    if (activation) {
      entry.activated = true;
      reply = addresses(frame.clientId, entry.generation);
      reply.set(kLXAdvertiserKeySoftwareUpdateLimit, IpcValue::int64(options_.softwareUpdateLimit));
      reply.set(kLXSessionKeyPowerState, IpcValue::int64(options_.powerState));
    }
  }
  if (activation && frame.wantsReply) daemon.reply(frame, reply);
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
    if (!daemon) return;
    for (auto& [client, entry] : advertisers_) {
      if (!entry.activated) continue;
      IpcValue message = addresses(client, ++entry.generation);
      message.set(kLXSessionKeyMessageType, IpcValue::string(std::string(kLXAdvertiserMsgAddressChanged)));
      events.emplace_back(client, std::move(message));
    }
  }
  for (const auto& [client, message] : events) daemon->push(client, message);
}

void SessionWorld::clientDisconnected(StandInDaemon&, const ClientInfo& client) {
  std::lock_guard lock(mutex_);
  sessions_.erase(client.id);
  links_.erase(client.id);
  advertisers_.erase(client.id);
  controllers_.erase(client.id);
}

bool SessionWorld::handleControllerFrame(StandInDaemon& daemon, const ReceivedFrame& frame) {
  Ref<platform::Error> error;
  Ref<LXController> controller = LXController::initWithIPCObject(frame.message, &error);
  IpcValue reply = IpcValue::makeDictionary();
  if (!controller) {
    tolvane::encodeError(reply, error);
  } else {
    std::lock_guard lock(mutex_);
    controllers_[frame.clientId] = Controller{controller->assertionFlags(), controller->internalFlags()};
    ++controllerFrames_;
    reply.set(kLXSessionKeyPowerState, IpcValue::int64(powerState_));
    reply.set(kLXControllerKeyDiscoverableState, IpcValue::int64(discoverableState_));
    reply.set(kLXControllerKeyInquiryState, IpcValue::int64(inquiryState_));
  }
  if (frame.wantsReply) daemon.reply(frame, reply);
  return true;
}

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
  if (timer_ || options_.churnInterval.count() <= 0 || devices_.empty()) return;
  timer_ = platform::Timer::make(queue_);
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
    if (!daemon || sessions_.empty()) return;
    const size_t index = tick_++ % devices_.size();
    present_[index] = !present_[index];
    const LXDevice& device = *devices_[index];
    for (const auto& [client, session] : sessions_)
      if (device.discoveryTypesContainLXDiscovery(*session.discovery))
        events.emplace_back(client, event(present_[index] ? kLXDiscoveryMsgDeviceFound : kLXDiscoveryMsgDeviceLost, device));
  }
  for (const auto& [client, message] : events) daemon->push(client, message);
}

}  // namespace lxdaemon
