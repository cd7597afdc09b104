#include "daemon/world/LEWorld.h"

#include "core/LXManagerFrame.h"
#include "core/LXManagerProtocol.h"
#include "core/LXUUID.h"
#include "daemon/StandInDaemon.h"
#include "daemon/world/ManagerService.h"
#include "le/LXAttProtocol.h"
#include "le/LXCentralManagerConstants.h"
#include "platform/thread/Mutex.h"

namespace lxdaemon {

using platform::Data;
using platform::IpcValue;
using platform::Value;

namespace {

// Result codes the world answers with.
constexpr int64_t kResultSuccess = 0;
constexpr int64_t kResultDeviceInvalid = 8;
constexpr int64_t kResultInvalidHandle = 1001;

bool isPoweredOn(int64_t state) { return state == 5 || state == 10; }

platform::Uuid uuid(const char* text) { return *platform::Uuid::parse(text); }

Data bytes(std::initializer_list<uint8_t> list) { return Data(list); }

// The 128-bit form of UUID bytes (2, 4 or 16 of them), for comparing across widths.
std::optional<LXUUID::Bytes> fullUUID(const Data& data) {
  if (data.size() != 2 && data.size() != 4 && data.size() != 16) return std::nullopt;
  return LXUUID::UUIDWithData(data)->bytes();
}

std::optional<uint16_t> handleOf(const Value& v) {
  auto i = v.asInt64();
  if (!i || *i < 0 || *i > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(*i);
}

// Entries of a discovery answer whose UUIDs are in `filter` (all when it is empty).
bool wanted(const Data& uuid, const Value& filter) {
  const Value::Array* list = filter.array();
  if (!list || list->empty()) return true;
  auto mine = fullUUID(uuid);
  for (const Value& element : *list) {
    const Data* d = element.data();
    if (d && mine && fullUUID(*d) == mine) return true;
  }
  return false;
}

Value::Dictionary serviceDictionary(const SimulatedService& s) {
  return {{kLXMsgArgUUID, Value(s.uuid)},
          {kLXMsgArgType, Value(s.primary)},
          {kLXMsgArgServiceStartHandle, Value(s.startHandle)},
          {kLXMsgArgServiceEndHandle, Value(s.endHandle)}};
}

Value::Dictionary characteristicDictionary(const SimulatedCharacteristic& c) {
  return {{kLXMsgArgUUID, Value(c.uuid)},
          {kLXMsgArgCharacteristicProperties, Value(c.properties)},
          {kLXMsgArgCharacteristicHandle, Value(c.handle)},
          {kLXMsgArgCharacteristicValueHandle, Value(c.valueHandle)}};
}

Value::Dictionary descriptorDictionary(const SimulatedDescriptor& d) {
  return {{kLXMsgArgUUID, Value(d.uuid)}, {kLXMsgArgDescriptorHandle, Value(d.handle)}};
}

}  // namespace

std::vector<SimulatedPeripheral> LEWorld::defaultPeripherals() {
  std::vector<SimulatedPeripheral> list;

  SimulatedPeripheral heart;
  heart.identifier = uuid("5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E01");
  heart.name = "Pulse Strap";
  heart.rssi = -52;
  heart.serviceUUIDs = {bytes({0x18, 0x0D}), bytes({0x18, 0x0F})};
  heart.serviceData = {{bytes({0x18, 0x0F}), bytes({0x5A})}};
  heart.manufacturerData = bytes({0xFF, 0xFF, 0x01, 0x07});
  heart.txPowerLevel = 4;
  heart.services = {
      {bytes({0x18, 0x0D}), true, 0x0001, 0x0008, {}, {
           {bytes({0x2A, 0x37}), 0x10, 0x0002, 0x0003, {}, {{bytes({0x29, 0x02}), 0x0004, bytes({0x00, 0x00})}}},
           {bytes({0x2A, 0x38}), 0x02, 0x0005, 0x0006, bytes({0x01}), {}},
       }},
      {bytes({0x18, 0x0F}), true, 0x0009, 0x000C, {}, {
           {bytes({0x2A, 0x19}), 0x12, 0x000A, 0x000B, bytes({0x5A}), {{bytes({0x29, 0x02}), 0x000C, bytes({0x00, 0x00})}}},
       }},
  };
  list.push_back(heart);

  SimulatedPeripheral thermo;
  thermo.identifier = uuid("5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E02");
  thermo.name = "Kitchen Thermometer";
  thermo.rssi = -67;
  thermo.serviceUUIDs = {bytes({0x00, 0x01, 0x18, 0x09})};
  thermo.serviceData = {{bytes({0x00, 0x01, 0x18, 0x09}), bytes({0xE8, 0x03})}};
  thermo.txPowerLevel = -4;
  thermo.services = {
      {bytes({0x00, 0x01, 0x18, 0x09}), true, 0x0001, 0x0005, {}, {
           {bytes({0x2A, 0x1C}), 0x22, 0x0002, 0x0003, bytes({0xE8, 0x03, 0x00, 0x00}),
            {{bytes({0x29, 0x01}), 0x0004, bytes({'P', 'r', 'o', 'b', 'e'})}}},
       }},
  };
  list.push_back(thermo);

  const Data lampService = bytes({0x3E, 0x7A, 0x00, 0x01, 0x5C, 0x2B, 0x4F, 0x6A, 0x9D, 0x10, 0x42, 0x8E, 0x11, 0x5A, 0x0C, 0x01});
  const Data lampLevel = bytes({0x3E, 0x7A, 0x00, 0x02, 0x5C, 0x2B, 0x4F, 0x6A, 0x9D, 0x10, 0x42, 0x8E, 0x11, 0x5A, 0x0C, 0x01});
  SimulatedPeripheral lamp;
  lamp.identifier = uuid("5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E03");
  lamp.name = "Desk Lamp";
  lamp.rssi = -74;
  lamp.serviceUUIDs = {lampService};
  lamp.manufacturerData = bytes({0xFF, 0xFF, 0x4C, 0x41, 0x4D, 0x50});
  lamp.services = {
      {bytes({0x18, 0x0A}), true, 0x0001, 0x0003, {}, {
           {bytes({0x2A, 0x29}), 0x02, 0x0002, 0x0003, bytes({'L', 'u', 'x', 'w', 'i', 'r', 'e'}), {}},
       }},
      {lampService, true, 0x0004, 0x0007, {0x0001}, {
           {lampLevel, 0x0E, 0x0005, 0x0006, bytes({0x80}), {{bytes({0x29, 0x01}), 0x0007, bytes({'L', 'e', 'v', 'e', 'l'})}}},
       }},
  };
  list.push_back(lamp);

  SimulatedPeripheral beacon;
  beacon.identifier = uuid("5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E04");
  beacon.rssi = -81;
  beacon.connectable = false;
  beacon.manufacturerData = bytes({0xFF, 0xFF, 0x02, 0x15, 0x01, 0x02, 0x03, 0x04});
  beacon.txPowerLevel = -12;
  list.push_back(beacon);

  return list;
}

std::shared_ptr<LEWorld> LEWorld::make(std::vector<SimulatedPeripheral> peripherals, Options options) {
  return std::shared_ptr<LEWorld>(new LEWorld(std::move(peripherals), std::move(options)));
}

LEWorld::LEWorld(std::vector<SimulatedPeripheral> peripherals, Options options)
    : peripherals_(std::move(peripherals)),
      options_(std::move(options)),
      queue_(platform::Queue::makeSerial("lxdaemon.world.le")),
      powerState_(options_.powerState) {}

LEWorld::~LEWorld() {
  if (timer_) timer_->cancel();
}

IpcValue LEWorld::advertisementReport(const SimulatedPeripheral& p, int64_t rssi) {
  Value::Dictionary adv;
  if (p.name) adv.emplace(LXAdvertisementDataLocalNameKey, Value(*p.name));
  if (!p.serviceUUIDs.empty()) {
    Value::Array uuids;
    for (const Data& u : p.serviceUUIDs) uuids.emplace_back(u);
    adv.emplace(LXAdvertisementDataServiceUUIDsKey, Value(std::move(uuids)));
  }
  if (!p.serviceData.empty()) {
    Value::Array flat;
    for (const auto& [u, d] : p.serviceData) {
      flat.emplace_back(u);
      flat.emplace_back(d);
    }
    adv.emplace(LXAdvertisementDataServiceDataKey, Value(std::move(flat)));
  }
  if (!p.manufacturerData.empty()) adv.emplace(LXAdvertisementDataManufacturerDataKey, Value(p.manufacturerData));
  if (p.txPowerLevel) adv.emplace(LXAdvertisementDataTxPowerLevelKey, Value(*p.txPowerLevel));
  adv.emplace(LXAdvertisementDataIsConnectable, Value(p.connectable));

  Value::Dictionary args{{kLXMsgArgDeviceUUID, Value(p.identifier)},
                         {kLXMsgArgRssi, Value(rssi)},
                         {kLXMsgArgAdvertisementData, Value(std::move(adv))}};
  if (p.name) args.emplace(kLXMsgArgName, Value(*p.name));
  return LXManagerFrame::make(kLXMsgIdPeripheralDiscovered, Value(std::move(args)));
}

IpcValue LEWorld::stateMessage() const {
  platform::MutexLock lock(mutex_);
  return stateUpdate(powerState_, options_.localAddress, options_.localName);
}

int64_t LEWorld::powerState() const {
  platform::MutexLock lock(mutex_);
  return powerState_;
}

size_t LEWorld::scanningClientCount() const {
  platform::MutexLock lock(mutex_);
  size_t n = 0;
  for (const auto& [id, client] : clients_) n += client.scan ? 1 : 0;
  return n;
}

void LEWorld::setPowerState(int64_t state) {
  std::vector<uint64_t> targets;
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    powerState_ = state;
    for (auto& [id, client] : clients_) {
      if (!isPoweredOn(state)) client.scan.reset();
      if (client.checkedIn) targets.push_back(id);
    }
    daemon = daemon_.lock();
  }
  if (!daemon) return;
  const IpcValue message = stateMessage();
  for (uint64_t id : targets) daemon->push(id, message);
}

bool LEWorld::matchesFilter(const SimulatedPeripheral& p, const std::vector<Data>& filter) const {
  if (filter.empty()) return true;
  for (const Data& wantedUUID : filter) {
    auto w = fullUUID(wantedUUID);
    for (const Data& advertised : p.serviceUUIDs)
      if (w && fullUUID(advertised) == w) return true;
  }
  return false;
}

const SimulatedPeripheral* LEWorld::peripheralFor(const Value::Dictionary& args) const {
  const platform::Uuid* id = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  if (!id) return nullptr;
  for (const auto& p : peripherals_)
    if (p.identifier == *id) return &p;
  return nullptr;
}

const SimulatedService* LEWorld::serviceFor(const SimulatedPeripheral& p, const Value& startHandle) const {
  auto h = handleOf(startHandle);
  if (!h) return nullptr;
  for (const auto& s : p.services)
    if (s.startHandle == *h) return &s;
  return nullptr;
}

const SimulatedCharacteristic* LEWorld::characteristicFor(const SimulatedPeripheral& p, const Value& handle) const {
  auto h = handleOf(handle);
  if (!h) return nullptr;
  for (const auto& s : p.services)
    for (const auto& c : s.characteristics)
      if (c.handle == *h || c.valueHandle == *h) return &c;
  return nullptr;
}

bool LEWorld::handleFrame(StandInDaemon& daemon, const ReceivedFrame& received) {
  if (received.service != kLEAttributeService) return false;
  const uint16_t msgId = LXManagerFrame::msgId(received.message);
  const Value::Dictionary args = LXManagerFrame::argsDictionary(received.message);
  const uint64_t client = received.clientId;
  {
    platform::MutexLock lock(mutex_);
    if (daemon_.expired()) daemon_ = daemon.weak_from_this();
  }

  switch (msgId) {
    case kLXMsgIdCheckIn: {
      {
        platform::MutexLock lock(mutex_);
        clients_[client].checkedIn = true;
      }
      daemon.push(client, consentQuestion(options_.requiresConsent));
      daemon.push(client, stateMessage());
      return true;
    }
    case kLXMsgIdCheckOut: {
      platform::MutexLock lock(mutex_);
      clients_.erase(client);
      return true;
    }
    case kLXMsgIdConsentDone: return true;
    case kLXMsgIdLocalStateQuery: {
      const IpcValue state = stateMessage();
      if (received.wantsReply) daemon.reply(received, *LXManagerFrame::ipcArgs(state));
      return true;
    }
    case kLXMsgIdScanStart: {
      Scan scan;
      if (const Value::Array* uuids = LXArg(args, kLXMsgArgUUIDs).array())
        for (const Value& u : *uuids)
          if (const Data* d = u.data()) scan.serviceFilter.push_back(*d);
      scan.allowDuplicates =
          LXArg(args, kLXMsgArgOptions)[LXCentralManagerScanOptionAllowDuplicatesKey].asBool().value_or(false);
      {
        platform::MutexLock lock(mutex_);
        if (!isPoweredOn(powerState_)) return true;
        clients_[client].scan = std::move(scan);
      }
      ensureTimer();
      std::weak_ptr<LEWorld> weak = weak_from_this();
      queue_->async([weak] {
        if (auto world = weak.lock()) world->advertise();
      });
      return true;
    }
    case kLXMsgIdScanStop: {
      platform::MutexLock lock(mutex_);
      if (auto it = clients_.find(client); it != clients_.end()) it->second.scan.reset();
      return true;
    }
    case kLXMsgIdConnectPeripheral: {
      const SimulatedPeripheral* p = peripheralFor(args);
      Value::Dictionary answer{{kLXMsgArgDeviceUUID, LXArg(args, kLXMsgArgDeviceUUID)}};
      if (p && p->connectable) {
        answer.emplace(kLXMsgArgResult, Value(kResultSuccess));
        answer.emplace(kLXMsgArgATTMTU, Value(185));
        answer.emplace(kLXMsgArgIsLinkEncrypted, Value(false));
        answer.emplace(kLXMsgArgConnectionTransport, Value(0));
      } else {
        answer.emplace(kLXMsgArgResult, Value(kResultDeviceInvalid));
      }
      daemon.push(client, LXManagerFrame::make(kLXMsgIdPeripheralConnectionCompleted, Value(std::move(answer))));
      return true;
    }
    case kLXMsgIdCancelPeripheralConnection: {
      daemon.push(client, LXManagerFrame::make(kLXMsgIdPeripheralDisconnectionCompleted,
                                               Value::Dictionary{{kLXMsgArgDeviceUUID, LXArg(args, kLXMsgArgDeviceUUID)},
                                                                 {kLXMsgArgResult, Value(kResultSuccess)}}));
      return true;
    }
    case kLXMsgIdDiscoverServices:
    case kLXMsgIdDiscoverIncludedServices:
    case kLXMsgIdDiscoverCharacteristics:
    case kLXMsgIdReadCharacteristicValue:
    case kLXMsgIdDiscoverDescriptors:
    case kLXMsgIdReadDescriptorValue:
      answerAttributeRequest(daemon, client, msgId, args);
      return true;
    default:
      // Every request gets one answer, even one the world knows nothing about.
      if (received.wantsReply) {
        daemon.reply(received, IpcValue::makeDictionary());
        return true;
      }
      return false;
  }
}

void LEWorld::answerAttributeRequest(StandInDaemon& daemon, uint64_t client, uint16_t msgId,
                                     const Value::Dictionary& args) {
  const Value& device = LXArg(args, kLXMsgArgDeviceUUID);
  const SimulatedPeripheral* p = peripheralFor(args);
  auto answer = [&](uint16_t id, Value::Dictionary extra, int64_t result) {
    extra.emplace(kLXMsgArgDeviceUUID, device);
    extra.emplace(kLXMsgArgResult, Value(p ? result : kResultDeviceInvalid));
    daemon.push(client, LXManagerFrame::make(id, Value(std::move(extra))));
  };
  switch (msgId) {
    case kLXMsgIdDiscoverServices: {
      Value::Array list;
      if (p)
        for (const auto& s : p->services)
          if (s.primary && wanted(s.uuid, LXArg(args, kLXMsgArgUUIDs))) list.emplace_back(serviceDictionary(s));
      answer(kLXMsgIdPeripheralServicesDiscovered, {{kLXMsgArgServices, Value(std::move(list))}}, kResultSuccess);
      break;
    }
    case kLXMsgIdDiscoverIncludedServices:
    case kLXMsgIdDiscoverCharacteristics: {
      const SimulatedService* s = p ? serviceFor(*p, LXArg(args, kLXMsgArgServiceStartHandle)) : nullptr;
      Value::Dictionary extra{{kLXMsgArgServiceStartHandle, LXArg(args, kLXMsgArgServiceStartHandle)}};
      Value::Array list;
      if (s && msgId == kLXMsgIdDiscoverIncludedServices) {
        for (uint16_t start : s->includedServices)
          if (const SimulatedService* inc = serviceFor(*p, Value(start)))
            if (wanted(inc->uuid, LXArg(args, kLXMsgArgUUIDs))) list.emplace_back(serviceDictionary(*inc));
        extra.emplace(kLXMsgArgServices, Value(std::move(list)));
      } else if (s) {
        for (const auto& c : s->characteristics)
          if (wanted(c.uuid, LXArg(args, kLXMsgArgUUIDs))) list.emplace_back(characteristicDictionary(c));
        extra.emplace(kLXMsgArgCharacteristics, Value(std::move(list)));
      }
      answer(msgId == kLXMsgIdDiscoverIncludedServices ? kLXMsgIdIncludedServicesDiscovered : kLXMsgIdCharacteristicsDiscovered, std::move(extra),
             s ? kResultSuccess : kResultInvalidHandle);
      break;
    }
    case kLXMsgIdDiscoverDescriptors: {
      const Value& handle = LXArg(args, kLXMsgArgCharacteristicHandle);
      const SimulatedCharacteristic* c = p ? characteristicFor(*p, handle) : nullptr;
      Value::Array list;
      if (c)
        for (const auto& d : c->descriptors) list.emplace_back(descriptorDictionary(d));
      answer(kLXMsgIdDescriptorsDiscovered,
             {{kLXMsgArgCharacteristicHandle, handle}, {kLXMsgArgDescriptors, Value(std::move(list))}},
             c ? kResultSuccess : kResultInvalidHandle);
      break;
    }
    case kLXMsgIdReadCharacteristicValue: {
      const Value& handle = LXArg(args, kLXMsgArgCharacteristicHandle);
      const SimulatedCharacteristic* c = p ? characteristicFor(*p, handle) : nullptr;
      Value::Dictionary extra{{kLXMsgArgCharacteristicHandle, handle}};
      if (c) {
        extra.emplace(kLXMsgArgData, Value(c->value));
        uint64_t timestamp;
        {
          platform::MutexLock lock(mutex_);
          timestamp = ++tick_;
        }
        extra.emplace(kLXMsgArgTimestamp, Value(timestamp));
      }
      answer(kLXMsgIdCharacteristicValueUpdated, std::move(extra), c ? kResultSuccess : kResultInvalidHandle);
      break;
    }
    case kLXMsgIdReadDescriptorValue: {
      const Value& handle = LXArg(args, kLXMsgArgDescriptorHandle);
      const SimulatedDescriptor* found = nullptr;
      auto h = handleOf(handle);
      if (p && h)
        for (const auto& s : p->services)
          for (const auto& c : s.characteristics)
            for (const auto& d : c.descriptors)
              if (d.handle == *h) found = &d;
      Value::Dictionary extra{{kLXMsgArgDescriptorHandle, handle}};
      if (found) extra.emplace(kLXMsgArgData, Value(found->value));
      answer(kLXMsgIdDescriptorValueUpdated, std::move(extra), found ? kResultSuccess : kResultInvalidHandle);
      break;
    }
    default: break;
  }
}

void LEWorld::clientDisconnected(StandInDaemon&, const ClientInfo& client) {
  platform::MutexLock lock(mutex_);
  clients_.erase(client.id);
}

void LEWorld::ensureTimer() {
  platform::MutexLock lock(mutex_);
  if (timer_) return;
  timer_ = platform::Timer::make(queue_);
  std::weak_ptr<LEWorld> weak = weak_from_this();
  timer_->setHandler([weak] {
    if (auto world = weak.lock()) world->advertise();
  });
  timer_->schedule(options_.advertisingInterval, options_.advertisingInterval);
  timer_->resume();
}

void LEWorld::advertise() {
  std::vector<std::pair<uint64_t, IpcValue>> reports;
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    daemon = daemon_.lock();
    if (!daemon) return;
    const uint64_t tick = tick_++;
    for (auto& [id, client] : clients_) {
      if (!client.scan) continue;
      Scan& scan = *client.scan;
      for (size_t i = 0; i < peripherals_.size(); ++i) {
        const SimulatedPeripheral& p = peripherals_[i];
        if (!matchesFilter(p, scan.serviceFilter)) continue;
        if (!scan.allowDuplicates && scan.reported.count(i)) continue;
        scan.reported.insert(i);
        // A small, repeatable wobble, as a real signal has.
        reports.emplace_back(id, advertisementReport(p, p.rssi - static_cast<int64_t>((tick + i) % 4)));
      }
    }
  }
  for (const auto& [id, report] : reports) daemon->push(id, report);
}

}  // namespace lxdaemon
