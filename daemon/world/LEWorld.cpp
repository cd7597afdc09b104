/*
 * Plays the Bluetooth LE daemon for a set of simulated peripherals. Client frames enter
 * handleFrame, which tries the peripheral and pairing handlers first, then session, scan and
 * connection messages, then the central-side requests; answers go back as pushes or deferred
 * replies. Two timers on one serial queue send advertisement reports and, per tick, notifications
 * and write-buffer updates. Per-client state, channels and written values sit behind one mutex:
 * methods change or copy state under it and talk to the daemon after releasing it. Helpers that
 * take the mutex themselves must therefore be called without it. Socket channels run on queues of
 * their own.
 */
#include "daemon/world/LEWorld.h"
#include "daemon/world/LEWorldChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <luxwire/core/LXError.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXUUID.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/RestoreForms.h"
#include "daemon/world/WorldValues.h"
#include "daemon/world/ManagerService.h"
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCentralManagerConstants.h>
#include <luxwire/platform/thread/Mutex.h>

namespace lxdaemon {

using platform::Data;
using platform::IpcValue;
using platform::Value;

namespace {

// Result codes the world answers with.
constexpr int64_t kResultSuccess = kLXResultSuccess;
constexpr int64_t kResultDeviceInvalid = kLXResultDeviceInvalid;
constexpr int64_t kResultInvalidHandle = 1001;

// Two state values count as on. With any other, setPowerState clears scans and subscriptions, and
// a scan start is accepted but does nothing.
bool isPoweredOn(int64_t state) { return state == 5 || state == 10; }

using world::bytes;
using world::fullUUID;
using world::uuid;

// The range check comes before the narrowing cast: 0x10000 gives no handle, where a bare cast
// would turn it into handle 0 and might hit a real entry.
std::optional<uint16_t> handleOf(const Value& v) {
  auto i = v.asInt64();
  if (!i || *i < 0 || *i > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(*i);
}

// Entries of a discovery answer whose UUIDs are in `filter` (all when it is empty).
bool wanted(const Data& uuid, const Value& filter) {
  // A filter that is missing or not an array counts as empty, so it lets everything through.
  const Value::Array* list = filter.array();
  if (!list || list->empty()) return true;
  // UUIDs are compared in their full form, not byte for byte. The test of `mine` below matters:
  // two UUIDs without a full form would otherwise compare equal as empty optionals.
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

namespace {
// Closes a descriptor when the last source that watched it has let go.
struct DescriptorCloser {
  explicit DescriptorCloser(int f) : fd(f) {}
  ~DescriptorCloser() { ::close(fd); }
  int fd;
};
}  // namespace

// The default devices differ on purpose-relevant points: UUID widths of two, four and sixteen
// bytes, socket services on one, an included service on another, and one that can't be connected.
// Handles must be unique within a peripheral, because characteristicFor() and attributeValue()
// return the first entry that matches a declaration, value or descriptor handle.
std::vector<SimulatedPeripheral> LEWorld::defaultPeripherals() {
  std::vector<SimulatedPeripheral> list;

  SimulatedPeripheral heart;
  heart.identifier = uuid("5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E01");
  heart.name = "Pulse Strap";
  heart.address = "C4:7A:10:00:00:01";
  // The other default devices offer no L2CAP service, so openChannel() answers kResultInvalidPSM
  // for a PSM on them.
  heart.l2capServices = {{0x0080, L2CAPBehaviour::Echo}, {0x0081, L2CAPBehaviour::Sink}, {0x0082, L2CAPBehaviour::Source}};
  heart.rssi = -52;
  heart.serviceUUIDs = {bytes({0x18, 0x0D}), bytes({0x18, 0x0F})};
  heart.serviceData = {{bytes({0x18, 0x0F}), bytes({0x5A})}};
  heart.manufacturerData = bytes({0xFF, 0xFF, 0x01, 0x07});
  heart.txPowerLevel = 4;
  // A service row reads UUID, primary, start handle, end handle, included services,
  // characteristics; a characteristic row reads UUID, properties, declaration handle, value
  // handle, value, descriptors. The 0x2A37 entry has an empty value because tick() makes up its
  // measurements.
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
  thermo.address = "C4:7A:10:00:00:02";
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
  lamp.address = "C4:7A:10:00:00:03";
  lamp.rssi = -74;
  lamp.serviceUUIDs = {lampService};
  lamp.manufacturerData = bytes({0xFF, 0xFF, 0x4C, 0x41, 0x4D, 0x50});
  // The second service includes the one that starts at 0x0001, so a search for its included
  // services finds 0x180A. The level's properties, 0x0E, contain both 0x04 and 0x08, which lets
  // writeCharacteristic() take writes with and without a response.
  lamp.services = {
      {bytes({0x18, 0x0A}), true, 0x0001, 0x0003, {}, {
           {bytes({0x2A, 0x29}), 0x02, 0x0002, 0x0003, bytes({'L', 'u', 'x', 'w', 'i', 'r', 'e'}), {}},
       }},
      {lampService, true, 0x0004, 0x0007, {0x0001}, {
           {lampLevel, 0x0E, 0x0005, 0x0006, bytes({0x80}), {{bytes({0x29, 0x01}), 0x0007, bytes({'L', 'e', 'v', 'e', 'l'})}}},
       }},
  };
  list.push_back(lamp);

  // Without a name, the report leaves the name out both in the advertisement and beside it. A
  // connection request for this device is answered with kResultDeviceInvalid, since it isn't
  // connectable.
  SimulatedPeripheral beacon;
  beacon.identifier = uuid("5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E04");
  beacon.address = "C4:7A:10:00:00:04";
  beacon.rssi = -81;
  beacon.connectable = false;
  beacon.manufacturerData = bytes({0xFF, 0xFF, 0x02, 0x15, 0x01, 0x02, 0x03, 0x04});
  beacon.txPowerLevel = -12;
  list.push_back(beacon);

  return list;
}

// The world has to be held by a shared_ptr: timers and queued work reach it through
// weak_from_this(), which gives an empty pointer for an object held in another way, and their
// handlers would then do nothing.
std::shared_ptr<LEWorld> LEWorld::make(std::vector<SimulatedPeripheral> peripherals, Options options) {
  return std::shared_ptr<LEWorld>(new LEWorld(std::move(peripherals), std::move(options)));
}

// The later initialisers read options_, because the parameter has been moved from by then.
// options_ must therefore stay declared ahead of powerState_ and updateTransmitTime_.
LEWorld::LEWorld(std::vector<SimulatedPeripheral> peripherals, Options options)
    : peripherals_(std::move(peripherals)),
      options_(std::move(options)),
      queue_(platform::Queue::makeSerial("lxdaemon.world.le")),
      centralQueue_(platform::Queue::makeSerial("lxdaemon.world.le.centrals")),
      powerState_(options_.powerState),
      updateTransmitTime_(options_.updateTransmitTime) {}

// Timer handlers hold the world weakly, so one that still fires during destruction finds no world
// and returns. The match that accepts everything closes the channels that are left.
LEWorld::~LEWorld() {
  if (timer_) timer_->cancel();
  if (tickTimer_) tickTimer_->cancel();
  takeChannels([](const Channel&) { return true; });
}

// Builds the discovery message for one device. Optional fields are left out when the device lacks
// them, while the connectable flag is present in each report. The signal strength is passed in,
// since the caller varies it from round to round.
IpcValue LEWorld::advertisementReport(const SimulatedPeripheral& p, int64_t rssi) {
  Value::Dictionary adv;
  if (p.name) adv.emplace(LXAdvertisementDataLocalNameKey, Value(*p.name));
  if (!p.serviceUUIDs.empty()) {
    Value::Array uuids;
    for (const Data& u : p.serviceUUIDs) uuids.emplace_back(u);
    adv.emplace(LXAdvertisementDataServiceUUIDsKey, Value(std::move(uuids)));
  }
  if (!p.serviceData.empty()) {
    // UUIDs and their data alternate in one flat array: the strap's single entry becomes two
    // elements, 0x180F and then 0x5A. Both have to be added together, or the pairs after them
    // would shift.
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

// Takes mutex_, so callers must have released it. The state is read when the message is built, not
// when the change was made.
IpcValue LEWorld::stateMessage() const {
  platform::MutexLock lock(mutex_);
  return stateUpdate(powerState_, options_.localAddress, options_.localName);
}

int64_t LEWorld::powerState() const {
  platform::MutexLock lock(mutex_);
  return powerState_;
}

// A client whose reports are paused still counts, because pausing leaves its scan in place.
size_t LEWorld::scanningClientCount() const {
  platform::MutexLock lock(mutex_);
  size_t n = 0;
  for (const auto& [id, client] : clients_) n += client.scan ? 1 : 0;
  return n;
}

// Applies the new state to the clients under the lock, then closes client-to-client channels, then
// tells the clients. Clients that haven't checked in have their state changed as well but hear
// nothing. Values other than the on states clear scans, subscriptions and connected centrals;
// state 1 also empties local databases and published PSMs.
void LEWorld::setPowerState(int64_t state) {
  std::vector<uint64_t> targets;
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    powerState_ = state;
    for (auto& [id, client] : clients_) {
      if (!isPoweredOn(state)) {
        client.scan.reset();
        client.subscriptions.clear();
        client.connectedCentrals.clear();
        client.connectedHosts.clear();
      }
      // A reset forgets every local database, as the daemon's restart would.
      if (state == 1) client.database.clear();
      if (client.checkedIn) targets.push_back(id);
    }
    if (state == 1) published_.clear();
    if (!isPoweredOn(state)) scenarioConnected_.clear();
    daemon = daemon_.lock();
  }
  // Power off closes every channel between two clients; each end's client hears it before the
  // state, while its peer is still connected. Channels to the world's own devices keep their
  // ends, as they always did: the in-process connection reports a power loss from the state.
  if (!isPoweredOn(state)) closeClientChannels();
  if (!daemon) return;
  const IpcValue message = stateMessage();
  for (uint64_t id : targets) daemon->push(id, message);
}

// Looks at advertised UUIDs, not at the service table. The default lamp holds 0x180A in its table
// but advertises just its own service, so a scan filtered on 0x180A doesn't report it. offersAny()
// looks at both.
bool LEWorld::matchesFilter(const SimulatedPeripheral& p, const std::vector<Data>& filter) const {
  if (filter.empty()) return true;
  for (const Data& wantedUUID : filter) {
    auto w = fullUUID(wantedUUID);
    for (const Data& advertised : p.serviceUUIDs)
      if (w && fullUUID(advertised) == w) return true;
  }
  return false;
}

// The result points into peripherals_. The connect case relies on that when it turns the pointer
// into an index by subtracting the array's start.
const SimulatedPeripheral* LEWorld::peripheralFor(const Value::Dictionary& args) const {
  const platform::Uuid* id = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  if (!id) return nullptr;
  for (const auto& p : peripherals_)
    if (p.identifier == *id) return &p;
  return nullptr;
}

// A handle inside a service's range is not enough: for the strap 0x0001 finds the first service,
// 0x0002 finds nothing.
const SimulatedService* LEWorld::serviceFor(const SimulatedPeripheral& p, const Value& startHandle) const {
  auto h = handleOf(startHandle);
  if (!h) return nullptr;
  for (const auto& s : p.services)
    if (s.startHandle == *h) return &s;
  return nullptr;
}

// Clients may name a characteristic by its declaration or its value handle: 0x0002 and 0x0003 both
// lead to the strap's 0x2A37. Callers that store or look up state use the handles of the result,
// not the one they were given, so both spellings share one entry.
const SimulatedCharacteristic* LEWorld::characteristicFor(const SimulatedPeripheral& p, const Value& handle) const {
  auto h = handleOf(handle);
  if (!h) return nullptr;
  for (const auto& s : p.services)
    for (const auto& c : s.characteristics)
      if (c.handle == *h || c.valueHandle == *h) return &c;
  return nullptr;
}

// Takes a frame through the handlers in a fixed order: peripheral side, pairing when the option is
// on, frames that name another client, the switch below, and last handleCentralFrame(). The first
// that returns true ends the search. Frames of another service are turned away before anything is
// recorded.
bool LEWorld::handleFrame(StandInDaemon& daemon, const ReceivedFrame& received) {
  if (received.service != kLEAttributeService) return false;
  const uint16_t msgId = LXManagerFrame::msgId(received.message);
  {
    platform::MutexLock lock(mutex_);
    // The daemon is held weakly and replaced once it has gone, so a world that outlives its daemon
    // goes on with the next one that delivers a frame.
    if (daemon_.expired()) daemon_ = daemon.weak_from_this();
  }
  // The peripheral side reads its frames in their IPC form (a cached value may be null).
  bool handled = handlePeripheralFrame(daemon, received, msgId);
  const Value::Dictionary args = LXManagerFrame::argsDictionary(received.message);
  const uint64_t client = received.clientId;
  if (!handled && options_.pairing) handled = handlePairingFrame(daemon, received, msgId, args);
  // Counted once handled, so a test that waited for the frame sees the state it left.
  {
    platform::MutexLock lock(mutex_);
    // operator[] makes a record for a client at its first frame, before it has checked in. The
    // checkedIn flag, not the presence of a record, tells whether it gets state changes and
    // events.
    Client& c = clients_[received.clientId];
    ++c.framesHandled[msgId];
    c.frameArgs[msgId].push_back(received.message[kLXMsgArgs]);
  }
  changed_.notify_all();
  if (handled) return true;
  if (handleFrameNamingClient(daemon, received, msgId, args)) return true;

  switch (msgId) {
    case kLXMsgIdCheckIn: {
      std::optional<IpcValue> restoration;
      // A daemon that restarted and kept this world lost its clients without telling it: a
      // restoring client the daemon no longer has leaves its state as if it had checked out.
      std::set<uint64_t> live;
      // The daemon is asked before mutex_ is taken, so it isn't called with the world's lock held.
      for (const ClientInfo& info : daemon.clients(kLEAttributeService)) live.insert(info.id);
      {
        platform::MutexLock lock(mutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
          // The client that is checking in is left out: its own record was made a moment ago and
          // must survive this sweep. Clients without a restore identifier have nothing to keep and
          // are not touched here.
          if (it->first != client && it->second.restoreIdentifier && !live.count(it->first)) {
            keepForRestoration(it->second);
            it = clients_.erase(it);
          } else {
            ++it;
          }
        }
        Client& c = clients_[client];
        c.checkedIn = true;
        // A session type of 1 is the peripheral side; a missing type counts as 0.
        c.sessionType = LXArg(args, kLXMsgArgType).asInt64().value_or(0);
        if (const Value::Dictionary* options = LXArg(args, kLXMsgArgOptions).dictionary())
          if (const std::string* id = LXArg(*options, "kLXInitOptionRestoreIdentifier").string())
            c.restoreIdentifier = *id;
        if (c.restoreIdentifier) {
          // The key joins session type and identifier, so a central and a peripheral session that
          // use the same identifier keep separate states.
          auto it = kept_.find({c.sessionType, *c.restoreIdentifier});
          if (it != kept_.end()) {
            // The kept state becomes this client's: the scan reports again, links, notifications,
            // database and subscriptions go on.
            Client restored = std::move(it->second);
            // Kept state is handed out once. A second client with the same key starts with an
            // empty record.
            kept_.erase(it);
            restored.checkedIn = true;
            // The frame records come from the new client, because this check-in has already been
            // counted there and the kept copy had its own cleared. Overwriting them would make a
            // test that waits for the check-in miss it.
            restored.framesHandled = std::move(c.framesHandled);
            restored.frameArgs = std::move(c.frameArgs);
            if (restored.scan) restored.scan->reported.clear();
            c = std::move(restored);
            const bool peripheral = c.sessionType == 1;
            restoration = LXManagerFrame::make(peripheral ? kLXMsgIdRestoreState : kLXMsgIdRestoringState,
                                               Value(peripheral ? peripheralRestoration(c) : centralRestoration(c)));
          }
        }
      }
      changed_.notify_all();
      // The restoration goes out ahead of the state, so a restoring client gets its earlier links
      // or services before the state message that tells it whether it can work with them.
      daemon.push(client, consentQuestion(options_.requiresConsent));
      if (restoration) daemon.push(client, *restoration);
      daemon.push(client, stateMessage());
      // A restored scan needs the advertising timer. No scan start frame will come for it, and
      // that is the other place that starts the timer.
      if (restoration) ensureTimer();
      return true;
    }
    case kLXMsgIdCheckOut: {
      {
        platform::MutexLock lock(mutex_);
        // The copy has to be made before the erase. keepForRestoration() itself decides whether
        // the client qualifies.
        if (auto it = clients_.find(client); it != clients_.end()) keepForRestoration(it->second);
        clients_.erase(client);
      }
      changed_.notify_all();
      return true;
    }
    case kLXMsgIdConsentDone: return true;
    case kLXMsgIdLocalStateQuery: {
      const IpcValue state = stateMessage();
      // The reply carries the arguments of the state message alone, without the message around
      // them.
      if (received.wantsReply) daemon.reply(received, *LXManagerFrame::ipcArgs(state));
      return true;
    }
    case kLXMsgIdScanStart: {
      // Filter elements that aren't data are skipped. If none is left the filter is empty, and the
      // scan then reports all devices.
      Scan scan;
      if (const Value::Array* uuids = LXArg(args, kLXMsgArgUUIDs).array())
        for (const Value& u : *uuids)
          if (const Data* d = u.data()) scan.serviceFilter.push_back(*d);
      scan.allowDuplicates =
          LXArg(args, kLXMsgArgOptions)[LXCentralManagerScanOptionAllowDuplicatesKey].asBool().value_or(false);
      {
        platform::MutexLock lock(mutex_);
        if (!isPoweredOn(powerState_)) return true;
        // A new scan replaces the old one together with its set of reported devices, so a client
        // that scans again hears of devices it has already seen.
        clients_[client].scan = std::move(scan);
      }
      ensureTimer();
      std::weak_ptr<LEWorld> weak = weak_from_this();
      // One round runs at once, so the first reports don't wait for a full advertising interval.
      // It goes through queue_, which keeps it from running at the same time as a timer round.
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
      // Four outcomes: a device scripted as Never gets no answer at all, one scripted as Fails
      // gets its failure result, a connectable one is linked, and an unknown or unconnectable one
      // gets kResultDeviceInvalid. The scripts are consulted for connectable devices alone.
      const SimulatedPeripheral* p = peripheralFor(args);
      Value::Dictionary answer{{kLXMsgArgDeviceUUID, LXArg(args, kLXMsgArgDeviceUUID)}};
      if (p && p->connectable && p->connectOutcome == ConnectOutcome::Never) return true;
      // A failure result of 0 means that none was scripted, and kResultDeviceInvalid takes its
      // place.
      if (p && p->connectable && p->connectOutcome == ConnectOutcome::Fails) {
        answer.emplace(kLXMsgArgResult,
                       Value(p->connectFailureResult != 0 ? p->connectFailureResult : kResultDeviceInvalid));
      } else if (p && p->connectable) {
        {
          platform::MutexLock lock(mutex_);
          clients_[client].connected.insert(static_cast<size_t>(p - peripherals_.data()));
        }
        // From now on the client may buffer writes, and tick() is what empties the buffer and
        // sends notifications.
        ensureTickTimer();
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
      // The disconnection is confirmed below whether or not there was a link, so a client that
      // cancels twice gets an answer both times.
      if (auto index = deviceIndex(LXArg(args, kLXMsgArgDeviceUUID))) {
        platform::MutexLock lock(mutex_);
        if (auto it = clients_.find(client); it != clients_.end()) forgetLink(it->second, *index);
      }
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
      if (handleCentralFrame(daemon, received, msgId, args)) return true;
      // Every request gets one answer, even one the world knows nothing about.
      if (received.wantsReply) {
        daemon.reply(received, IpcValue::makeDictionary());
        return true;
      }
      return false;
  }
}

// Answers discovery and read requests from the device table. An answer repeats the handle the
// client asked about, which lets it match the answer to its request, and carries a result even
// when nothing was found.
void LEWorld::answerAttributeRequest(StandInDaemon& daemon, uint64_t client, uint16_t msgId,
                                     const Value::Dictionary& args) {
  const Value& device = LXArg(args, kLXMsgArgDeviceUUID);
  const SimulatedPeripheral* p = peripheralFor(args);
  // An unknown device overrides the caller's result with kResultDeviceInvalid. The cases below
  // therefore need to tell apart just a found and a missing handle.
  auto answer = [&](uint16_t id, Value::Dictionary extra, int64_t result) {
    extra.emplace(kLXMsgArgDeviceUUID, device);
    extra.emplace(kLXMsgArgResult, Value(p ? result : kResultDeviceInvalid));
    daemon.push(client, LXManagerFrame::make(id, Value(std::move(extra))));
  };
  switch (msgId) {
    case kLXMsgIdDiscoverServices: {
      Value::Array list;
      // Secondary services are left out of the main discovery. They can still be found as included
      // services of another one.
      if (p)
        for (const auto& s : p->services)
          if (s.primary && wanted(s.uuid, LXArg(args, kLXMsgArgUUIDs))) list.emplace_back(serviceDictionary(s));
      answer(kLXMsgIdPeripheralServicesDiscovered, {{kLXMsgArgServices, Value(std::move(list))}}, kResultSuccess);
      break;
    }
    case kLXMsgIdDiscoverIncludedServices:
    case kLXMsgIdDiscoverCharacteristics: {
      // With an unknown start handle the answer has no list at all and the result
      // kResultInvalidHandle. A known service without matching entries gives an empty list and
      // success.
      const SimulatedService* s = p ? serviceFor(*p, LXArg(args, kLXMsgArgServiceStartHandle)) : nullptr;
      Value::Dictionary extra{{kLXMsgArgServiceStartHandle, LXArg(args, kLXMsgArgServiceStartHandle)}};
      Value::Array list;
      if (s && msgId == kLXMsgIdDiscoverIncludedServices) {
        // Included services are stored as start handles and resolved here; a handle that starts no
        // service of this device is passed over.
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
        // The value is looked up by the value handle, the key that writeCharacteristic() stores
        // under, so a read after a write returns the written bytes whichever of the two handles
        // the client used.
        extra.emplace(kLXMsgArgData, Value(attributeValue(p->identifier, c->valueHandle)));
        uint64_t timestamp;
        {
          platform::MutexLock lock(mutex_);
          // Reads draw on the same counter as the timer rounds. The lock is taken just for this
          // step, because attributeValue() above takes it too.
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
      // Descriptor values also come through attributeValue(), so a value the client wrote earlier
      // replaces the one in the table.
      if (found) extra.emplace(kLXMsgArgData, Value(attributeValue(p->identifier, found->handle)));
      answer(kLXMsgIdDescriptorValueUpdated, std::move(extra), found ? kResultSuccess : kResultInvalidHandle);
      break;
    }
    default: break;
  }
}

// Ends what the client leaves behind: its record, published PSMs and joint pairings under the
// lock, then its channels. The channels come after the block because takeChannels() takes mutex_
// itself.
void LEWorld::clientDisconnected(StandInDaemon&, const ClientInfo& client) {
  {
    platform::MutexLock lock(mutex_);
    // After an orderly check-out the record is gone, so nothing happens here and the state kept at
    // that time stays. A record made by a later frame isn't checked in and is refused by
    // keepForRestoration().
    if (auto it = clients_.find(client.id); it != clients_.end()) keepForRestoration(it->second);
    clients_.erase(client.id);
    std::erase_if(published_, [&](const auto& entry) { return entry.second.client == client.id; });
    std::erase_if(jointPairings_, [&](const JointPairing& p) { return p.first == client.id || p.second == client.id; });
  }
  changed_.notify_all();
  const uint64_t id = client.id;
  closePartners(takeChannels([id](const Channel& c) { return c.client == id; }));
}

// The timer is made at the first need and runs until the world goes; later calls return early.
// Test and creation share one lock, so two clients that start scans together can't make two
// timers.
void LEWorld::ensureTimer() {
  platform::MutexLock lock(mutex_);
  if (timer_) return;
  timer_ = platform::Timer::make(queue_);
  // The world owns the timer and the timer its handler. A strong pointer here would close that
  // circle and the world would never be destroyed.
  std::weak_ptr<LEWorld> weak = weak_from_this();
  timer_->setHandler([weak] {
    if (auto world = weak.lock()) world->advertise();
  });
  timer_->schedule(options_.advertisingInterval, options_.advertisingInterval);
  timer_->resume();
}

// One advertising round. Reports for the scanning clients are built under the lock and sent after
// it. Without a daemon the round ends before the tick counter moves.
void LEWorld::advertise() {
  std::vector<std::pair<uint64_t, IpcValue>> reports;
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    daemon = daemon_.lock();
    if (!daemon) return;
    const uint64_t tick = tick_++;
    for (auto& [id, client] : clients_) {
      // A paused scan is passed over before its devices are marked as reported, so those it hasn't
      // seen yet are still reported after a resume.
      if (!client.scan || client.scanReportsPaused) continue;
      Scan& scan = *client.scan;
      for (size_t i = 0; i < peripherals_.size(); ++i) {
        // The signal strength falls by (tick + i) % 4 from its base: in round 6 the strap, index 0
        // at -52, is reported with -54.
        const SimulatedPeripheral& p = peripherals_[i];
        if (!matchesFilter(p, scan.serviceFilter)) continue;
        // Without the duplicates option a device is reported once per scan. The set holds device
        // indices and is emptied by a new scan or a restoration.
        if (!scan.allowDuplicates && scan.reported.count(i)) continue;
        scan.reported.insert(i);
        // A small, repeatable wobble, as a real signal has.
        const int64_t rssi = p.rssi - static_cast<int64_t>((tick + i) % 4);
        // A new name is kept outside the device list, so the report is built from a renamed copy.
        // The name applies for all clients, not just for the one that set it.
        if (auto renamed = renamed_.find(i); renamed != renamed_.end()) {
          SimulatedPeripheral named = p;
          named.name = renamed->second;
          reports.emplace_back(id, advertisementReport(named, rssi));
        } else {
          reports.emplace_back(id, advertisementReport(p, rssi));
        }
      }
      reportHosts(id, scan, -55 - static_cast<int64_t>(tick % 4), reports);
    }
  }
  // Each client's reports of this round go out together.
  for (size_t first = 0; first < reports.size();) {
    // Batches are formed from neighbouring reports with the same client. That works because the
    // loop above finishes one client before it starts the next: client ids 3, 3, 5 give a batch of
    // two and a batch of one.
    size_t last = first;
    std::vector<IpcValue> batch;
    while (last < reports.size() && reports[last].first == reports[first].first) batch.push_back(reports[last++].second);
    daemon->pushBatch(reports[first].first, batch);
    first = last;
  }
}

// ---- Connections, retrievals, GATT and channels ------------------------------------------

namespace {

constexpr int64_t kResultNotConnected = kLXResultNotConnected;
constexpr int64_t kResultInvalidPSM = kLXResultL2CAPInvalidPSM;
// These results are 1000 plus the ATT error code: Write Not Permitted, 0x03, becomes 1003 and
// Request Not Supported, 0x06, becomes 1006.
constexpr int64_t kATTWriteNotPermitted = 1003;
constexpr int64_t kATTRequestNotSupported = 1006;
constexpr uint64_t kPropertyWriteWithoutResponse = 0x04;
constexpr uint64_t kPropertyWrite = 0x08;
// A mask of two bits, 0x10 and 0x20. Either of them is enough for SetNotifyValue to accept a
// characteristic.
constexpr uint64_t kPropertyNotifyOrIndicate = 0x30;
constexpr uint16_t kChannelMTU = 512;
const Data kHeartRateMeasurement{0x2A, 0x37};

// "C4:7A:10:00:00:01" as six bytes.
std::optional<Data> addressBytes(const std::string& text) {
  // The loose parse into unsigned values is followed by a count: fewer than six converted fields
  // give no address, which then compares unequal to any bytes.
  Data out;
  unsigned b[6];
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return std::nullopt;
  for (unsigned v : b) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Whether a device has a service (or advertises one) of the list; every device for none.
bool offersAny(const SimulatedPeripheral& p, const Value& list) {
  const Value::Array* wanted = list.array();
  if (!wanted || wanted->empty()) return true;
  for (const Value& u : *wanted) {
    const Data* d = u.data();
    auto full = d ? fullUUID(*d) : std::nullopt;
    // An element without a usable UUID is skipped. A list made up of such elements offers no
    // match, unlike an empty list, which matches each device.
    if (!full) continue;
    for (const auto& s : p.services)
      if (fullUUID(s.uuid) == full) return true;
    for (const auto& a : p.serviceUUIDs)
      if (fullUUID(a) == full) return true;
  }
  return false;
}

}  // namespace

// The position in peripherals_ serves as the device's key in links, notifications, new names,
// written values and channels. The device list must not be reordered while those exist.
std::optional<size_t> LEWorld::deviceIndex(const Value& identifier) const {
  const platform::Uuid* id = identifier.uuid();
  if (!id) return std::nullopt;
  for (size_t i = 0; i < peripherals_.size(); ++i)
    if (peripherals_[i].identifier == *id) return i;
  return std::nullopt;
}

// Takes mutex_ to look up a new name, so it can't be used where the lock is held. The index must
// be valid. A name set by a client wins over the device's own; with neither, the key is left out.
Value::Dictionary LEWorld::deviceInfo(size_t index) const {
  const SimulatedPeripheral& p = peripherals_[index];
  Value::Dictionary info{{kLXMsgArgDeviceUUID, Value(p.identifier)}};
  std::optional<std::string> name = p.name;
  {
    platform::MutexLock lock(mutex_);
    if (auto it = renamed_.find(index); it != renamed_.end()) name = it->second;
  }
  if (name) info.emplace(kLXMsgArgName, Value(*name));
  return info;
}

// A written value wins over the one in the table. Written values are stored by device and handle
// without the client, so one client reads what another wrote. An unknown device or handle gives
// empty data. Takes mutex_ itself.
Data LEWorld::attributeValue(const platform::Uuid& device, uint16_t handle) const {
  auto index = deviceIndex(Value(device));
  if (!index) return {};
  {
    platform::MutexLock lock(mutex_);
    if (auto it = writtenValues_.find({*index, handle}); it != writtenValues_.end()) return it->second;
  }
  for (const auto& s : peripherals_[*index].services)
    for (const auto& c : s.characteristics) {
      if (c.valueHandle == handle || c.handle == handle) return c.value;
      for (const auto& d : c.descriptors)
        if (d.handle == handle) return d.value;
    }
  return {};
}

// Marks the reply as deferred during the handler and sends it from the world's queue. The serial
// queue keeps replies in the order of their requests, and the strong daemon pointer keeps the
// daemon until the reply is out. Frames that want no reply are dropped at the start.
void LEWorld::replyLater(StandInDaemon& daemon, const ReceivedFrame& frame, const Value::Dictionary& reply) {
  if (!frame.wantsReply) return;
  frame.deferReply();
  std::shared_ptr<StandInDaemon> d = daemon.shared_from_this();
  IpcValue answer = LXIpcCreateIPCDictionaryWithObDictionary(reply);
  queue_->async([d, frame, answer] { d->reply(frame, answer); });
}

// Callers hold mutex_. Link and notifications have to go together: tick() sends to the entries of
// `notifying` without looking at `connected`, so one left behind would go on sending values after
// the disconnection.
void LEWorld::forgetLink(Client& client, size_t device) {
  client.connected.erase(device);
  std::erase_if(client.notifying, [device](const auto& entry) { return entry.first == device; });
}

// Handles the requests of a central: retrievals, GATT operations, controller commands and L2CAP. A
// message it doesn't know returns false, and handleFrame() then gives the default reply. `index`
// is empty when the frame names no known device, so the cases test it before use.
bool LEWorld::handleCentralFrame(StandInDaemon& daemon, const ReceivedFrame& frame, uint16_t msgId,
                                 const Value::Dictionary& args) {
  const uint64_t client = frame.clientId;
  const Value& device = LXArg(args, kLXMsgArgDeviceUUID);
  const std::optional<size_t> index = deviceIndex(device);
  // Takes mutex_, so it has to be called outside the locked blocks below.
  auto connected = [&] {
    platform::MutexLock lock(mutex_);
    auto it = clients_.find(client);
    return index && it != clients_.end() && it->second.connected.count(*index) > 0;
  };
  // deviceInfo() locks for each device, so `keep` has to work on copies taken earlier and the
  // caller must not hold the lock. The result follows the order of the device list, not that of
  // the request.
  auto list = [&](const std::function<bool(size_t)>& keep) {
    Value::Array devices;
    for (size_t i = 0; i < peripherals_.size(); ++i)
      if (keep(i)) devices.emplace_back(deviceInfo(i));
    return Value(std::move(devices));
  };
  auto push = [&](uint16_t id, Value::Dictionary extra) {
    extra.emplace(kLXMsgArgDeviceUUID, device);
    daemon.push(client, LXManagerFrame::make(id, Value(std::move(extra))));
  };

  switch (msgId) {
    // ---- Retrievals ----
    case kLXMsgIdRetrievePeripherals: {
      std::set<platform::Uuid> wanted;
      if (const Value::Array* ids = LXArg(args, kLXMsgArgUUIDs).array())
        for (const Value& id : *ids)
          if (const platform::Uuid* u = id.uuid()) wanted.insert(*u);
      // Identifiers the world doesn't know are missing from the list without an error.
      replyLater(daemon, frame, {{kLXMsgArgDevices, list([&](size_t i) { return wanted.count(peripherals_[i].identifier) > 0; })}});
      return true;
    }
    case kLXMsgIdRetrieveConnectionHandle: {
      const std::optional<size_t> target = deviceIndex(LXArg(args, kLXMsgArgUUID));
      bool linked = false;
      {
        platform::MutexLock lock(mutex_);
        auto it = clients_.find(client);
        linked = target && it != clients_.end() && it->second.connected.count(*target);
      }
      // The handle is made from the device's index: the lamp, index 2, has 0x42. It is the same
      // for all clients linked to the device.
      if (linked) replyLater(daemon, frame, {{kLXMsgArgConnectionHandle, Value(static_cast<uint16_t>(0x40 + *target))}});
      else replyLater(daemon, frame, {{kLXMsgArgResult, Value(kResultNotConnected)}});
      return true;
    }
    case kLXMsgIdRetrievePeripheralsWithTags:
    case kLXMsgIdRetrievePeripheralsWithCustomProperties:
    case kLXMsgIdRetrievePeripheralsWithTrovaraSerialNumbers:
    case kLXMsgIdRetrievePeripheralsWithTrovaraIds:
    case kLXMsgIdRetrieveConnectingPeripherals:
      // The world keeps no tags, properties or tracking devices, and connects at once.
      replyLater(daemon, frame, {{kLXMsgArgDevices, Value(Value::Array{})}});
      return true;
    case kLXMsgIdRetrieveConnectedPeripherals: {
      // The links are copied under the lock, because list() takes it again through deviceInfo().
      // An unknown client leaves the set empty and gets an empty list.
      std::set<size_t> linked;
      {
        platform::MutexLock lock(mutex_);
        if (auto it = clients_.find(client); it != clients_.end()) linked = it->second.connected;
      }
      const Value& services = LXArg(args, kLXMsgArgUUIDs);
      replyLater(daemon, frame,
                 {{kLXMsgArgDevices, list([&](size_t i) { return linked.count(i) && offersAny(peripherals_[i], services); })}});
      return true;
    }
    case kLXMsgIdRetrievePeripheralWithAddress: {
      const std::string* text = LXArg(args, kLXMsgArgAddressString).string();
      Value::Dictionary reply;
      // The text has to match exactly, including the case of the hex digits. Without a match the
      // reply is an empty dictionary, not an error.
      for (size_t i = 0; text && i < peripherals_.size(); ++i)
        if (peripherals_[i].address == *text) reply.emplace(kLXMsgArgDevices, Value(deviceInfo(i)));
      replyLater(daemon, frame, reply);
      return true;
    }
    case kLXMsgIdCreatePeripheralWithAddress: {
      const Data* bytes = LXArg(args, kLXAdvOptionInstanceRandomAddressBytes).data();
      Value::Dictionary reply;
      // Compared as bytes here, so the spelling of the stored address plays no part.
      for (size_t i = 0; bytes && i < peripherals_.size(); ++i)
        if (addressBytes(peripherals_[i].address) == *bytes) reply.emplace(kLXMsgArgDevices, Value(deviceInfo(i)));
      // For an address the world doesn't know, the identifier the client sent along comes back as
      // the device, without a name. Without an identifier the reply stays empty.
      if (reply.empty() && device.uuid())
        reply.emplace(kLXMsgArgDevices, Value(Value::Dictionary{{kLXMsgArgDeviceUUID, device}}));
      replyLater(daemon, frame, reply);
      return true;
    }
    case kLXMsgIdCreatePeripheralFromIdentifier: {
      Value::Dictionary reply;
      if (index) reply.emplace(kLXMsgArgDevices, Value(deviceInfo(*index)));
      replyLater(daemon, frame, reply);
      return true;
    }
    case kLXMsgIdRetrievePairingInfo:
      replyLater(daemon, frame, {{kLXMsgArgDeviceUUID, device}, {kLXMsgArgPairingState, Value(0)}});
      return true;
    case kLXMsgIdRetrieveAddress: {
      Value::Dictionary reply;
      if (index) reply.emplace(kLXMsgArgAddressString, Value(peripherals_[*index].address));
      replyLater(daemon, frame, reply);
      return true;
    }
    case kLXMsgIdDeleteDevice: {
      platform::MutexLock lock(mutex_);
      // Drops the client's link and notifications but sends no disconnection message, unlike a
      // cancelled connection.
      if (auto it = clients_.find(client); it != clients_.end() && index) forgetLink(it->second, *index);
      return true;
    }

    // ---- GATT ----
    case kLXMsgIdReadRSSI: {
      // Reports the base value without the wobble of the advertising rounds. For an unknown device
      // the value is 0, and the result tells it apart from a real reading.
      const int64_t rssi = index ? peripherals_[*index].rssi : 0;
      push(kLXMsgIdPeripheralRSSIUpdated,
           {{kLXMsgArgData, Value(rssi)}, {kLXMsgArgResult, Value(index ? kResultSuccess : kResultDeviceInvalid)}});
      return true;
    }
    case kLXMsgIdSetPeripheralName: {
      const std::string* name = LXArg(args, kLXMsgArgName).string();
      if (index && name) {
        platform::MutexLock lock(mutex_);
        // The name is stored apart from the device and read by advertise(), deviceInfo() and
        // centralRestoration(), which would otherwise show different names for one device.
        renamed_[*index] = *name;
      }
      return true;
    }
    case kLXMsgIdWriteCharacteristicValue:
      writeCharacteristic(daemon, client, args);
      return true;
    case kLXMsgIdSetNotifyValue: {
      const Value& handle = LXArg(args, kLXMsgArgCharacteristicHandle);
      const SimulatedCharacteristic* c = index ? characteristicFor(peripherals_[*index], handle) : nullptr;
      const bool enable = LXArg(args, kLXMsgArgState).asBool().value_or(false);
      int64_t result = kResultSuccess;
      // The first failure decides: an unknown handle, then a characteristic without the notify or
      // indicate bits. A request to switch off goes through the same checks.
      if (!c) result = kResultInvalidHandle;
      else if (!(c->properties & kPropertyNotifyOrIndicate)) result = kATTRequestNotSupported;
      if (result == kResultSuccess) {
        platform::MutexLock lock(mutex_);
        // Stored under the declaration handle of the characteristic that was found. Switching on
        // by value handle and off by declaration handle therefore reaches the same entry, and a
        // repeated switch-on adds nothing.
        auto& notifying = clients_[client].notifying;
        if (enable) notifying.insert({*index, c->handle});
        else notifying.erase({*index, c->handle});
      }
      if (result == kResultSuccess && enable) ensureTickTimer();
      push(kLXMsgIdCharacteristicValueNotifying, {{kLXMsgArgCharacteristicHandle, handle},
                                                   {kLXMsgArgState, Value(enable && result == kResultSuccess)},
                                                   {kLXMsgArgResult, Value(result)}});
      return true;
    }
    case kLXMsgIdWriteDescriptorValue: {
      const Value& handle = LXArg(args, kLXMsgArgDescriptorHandle);
      auto h = handleOf(handle);
      const Data* data = LXArg(args, kLXMsgArgData).data();
      bool found = false;
      if (index && h)
        for (const auto& s : peripherals_[*index].services)
          for (const auto& c : s.characteristics)
            for (const auto& d : c.descriptors) found = found || d.handle == *h;
      // Stored in the same map as characteristic values, which works because handles don't repeat
      // within a device. attributeValue() then returns this value for later reads.
      if (found && data) {
        platform::MutexLock lock(mutex_);
        writtenValues_[{*index, *h}] = *data;
      }
      push(kLXMsgIdDescriptorValueWritten,
           {{kLXMsgArgDescriptorHandle, handle}, {kLXMsgArgResult, Value(found ? kResultSuccess : kResultInvalidHandle)}});
      return true;
    }
    case kLXMsgIdGetTimeSyncData:
      push(kLXMsgIdPeripheralTimeSyncResponse, {{kLXMsgArgResult, Value(kResultSuccess)}});
      return true;

    // ---- Controller commands ----
    case kLXMsgIdIsApplicationConnectedToAnyPeripherals:
    case kLXMsgIdRetrieveMaxConnectionForUsecase:
    case kLXMsgIdReadLocalFastLeConnectionCachedControllerInfo:
    case kLXMsgIdRetrieveBTDeviceCacheInfo:
    case kLXMsgIdAdvancedMatchingRules:
    case kLXMsgIdCSReadLocalSupportedCapabilities:
    case kLXMsgIdCSReadLocalFAETable:
    case kLXMsgIdStartConnectionEventCounter:
    case kLXMsgIdStopConnectionEventCounter:
    case kLXMsgIdSetDesiredConnectionLatency:
    case kLXMsgIdRetrieveState:
    case kLXMsgIdGetLPEMData:
    case kLXMsgIdSetLePowerControl:
      if (frame.wantsReply) replyLater(daemon, frame, commandReply(client, msgId));
      return true;
    case kLXMsgIdPauseScans:
    case kLXMsgIdResumeScans: {
      platform::MutexLock lock(mutex_);
      // The scan itself stays, so a resume needs no new scan start. The flag belongs to the client
      // and may be set before it scans.
      clients_[client].scanReportsPaused = msgId == kLXMsgIdPauseScans;
      return true;
    }
    case kLXMsgIdSendDataToPeripheral:
      push(kLXMsgIdDidSendBytesToPeripheral, {{kLXMsgArgResult, Value(index ? kResultSuccess : kResultDeviceInvalid)}});
      return true;

    // ---- L2CAP ----
    case kLXMsgIdL2CAPOpen:
      // openChannel() dereferences the device's index without a test. connected() is true just for
      // a known device, so this check also guards that step.
      if (!connected()) {
        push(kLXMsgIdL2CAPChannelOpened,
             {{kLXMsgArgPSM, LXArg(args, kLXMsgArgPSM)}, {kLXMsgArgResult, Value(kResultNotConnected)}});
        return true;
      }
      openChannel(daemon, client, args);
      return true;
    case kLXMsgIdL2CAPClose: {
      const auto psm = static_cast<uint16_t>(LXIntegerBits(LXArg(args, kLXMsgArgPSM)));
      const platform::Uuid* id = device.uuid();
      // A channel belongs to the client that opened it, so a close can't reach another client's
      // channel to the same device and PSM.
      auto matches = [&](const Channel& c) { return c.client == client && id && c.identifier == *id && c.psm == psm; };
      // Two channels may share the peer and PSM: the one whose client end has closed goes,
      // else the newest (the client's own end may still be in flight).
      std::set<uint16_t> closing;
      {
        platform::MutexLock lock(mutex_);
        for (const auto& [cid, c] : channels_)
          if (matches(*c) && c->clientClosed()) closing.insert(cid);
        // Channel ids count up and the map is ordered by them, so walking it backwards meets the
        // newest first. With channels 5 and 7 open to the same PSM and neither end closed, 7 goes.
        if (closing.empty())
          for (auto it = channels_.rbegin(); it != channels_.rend(); ++it)
            if (matches(*it->second)) {
              closing.insert(it->first);
              break;
            }
      }
      // The ids were gathered under the lock and the channels are taken after it, because
      // takeChannels() takes mutex_ itself.
      closePartners(takeChannels([&](const Channel& c) { return closing.count(c.cid) > 0; }));
      return true;
    }
    case kLXMsgIdL2CAPSendData: {
      const auto psm = static_cast<uint16_t>(LXIntegerBits(LXArg(args, kLXMsgArgPSM)));
      const Data* data = LXArg(args, kLXMsgArgData).data();
      std::shared_ptr<Channel> channel;
      {
        platform::MutexLock lock(mutex_);
        // Data frames belong to packet channels, which have no socket and so a negative
        // descriptor. A socket channel with the same PSM isn't a match, since its data runs over
        // the socket.
        for (auto& [cid, c] : channels_)
          if (c->client == client && c->psm == psm && c->fd < 0 && index && c->device == *index) channel = c;
      }
      if (!channel || !data) {
        replyLater(daemon, frame, {{kLXMsgArgResult, Value(channel ? kResultSuccess : kLXResultL2CAPNoConnection)}});
        return true;
      }
      replyLater(daemon, frame, {{kLXMsgArgResult, Value(kResultSuccess)}, {kLXMsgArgDataLength, Value(data->size())}});
      // Echo sends the data back as a message, Sink adds its length to the shared byte count. This
      // is the packet form of what startChannelIO() does for sockets.
      if (channel->behaviour == L2CAPBehaviour::Echo)
        push(kLXMsgIdL2CAPDataReceived,
             {{kLXMsgArgPSM, Value(psm)}, {kLXMsgArgCID, Value(channel->cid)}, {kLXMsgArgData, Value(*data)}});
      else if (channel->behaviour == L2CAPBehaviour::Sink)
        *sinkBytes_ += data->size();
      return true;
    }
    case kLXMsgIdWhbRouteRequest:
    case kLXMsgIdWhbRetrievePeripheral: return handleWhbFrame(daemon, frame, msgId, args);
    default:
      return false;
  }
}

// ---- Restoration ------------------------------------------------------------------------------

void LEWorld::keepForRestoration(const Client& client) {
  // Callers hold mutex_ and erase the client's record afterwards, hence the copy. The client must
  // have a restore identifier and be checked in. A later copy under the same key replaces the
  // earlier one. Frame records are left out, since they belong to the connection that ended.
  if (!client.restoreIdentifier || !client.checkedIn) return;
  Client kept = client;
  kept.checkedIn = false;
  kept.framesHandled.clear();
  kept.frameArgs.clear();
  kept_[{client.sessionType, *client.restoreIdentifier}] = std::move(kept);
}

// Returns as soon as state is kept under the identifier, for whichever session type. It is woken
// through changed_, which check-in, check-out and disconnection signal after they have changed the
// kept states.
bool LEWorld::waitForKeptState(const std::string& restoreIdentifier, Duration timeout) const {
  platform::UniqueLock lock(mutex_);
  return platform::waitFor(changed_, lock, timeout, [&]() LX_REQUIRES(mutex_) {
    for (const auto& [key, client] : kept_)
      if (key.second == restoreIdentifier) return true;
    return false;
  });
}

// Rebuilds the central's scan and linked devices in the form a restoring client reads. It runs
// with mutex_ held by the check-in, so it may not call helpers that take it.
Value::Dictionary LEWorld::centralRestoration(const Client& client) const {
  namespace r = restore;
  std::optional<Value::Dictionary> scan;
  if (client.scan) scan = r::scan(client.scan->serviceFilter, {}, client.scan->allowDuplicates);
  std::vector<Value::Dictionary> devices;
  for (size_t index : client.connected) {
    const SimulatedPeripheral& p = peripherals_[index];
    std::vector<Value::Dictionary> services;
    for (const SimulatedService& s : p.services) {
      std::vector<Value::Dictionary> characteristics;
      for (const SimulatedCharacteristic& c : s.characteristics) {
        std::vector<Value::Dictionary> descriptors;
        for (const SimulatedDescriptor& d : c.descriptors) descriptors.push_back(r::descriptor(d.uuid, d.handle));
        characteristics.push_back(r::characteristic(c.uuid, c.properties, c.handle, c.valueHandle, std::move(descriptors)));
      }
      std::vector<Value::Dictionary> included;
      // Included services are written as references with UUID and handle range, not with their
      // characteristics. For the lamp, the start handle 0x0001 resolves to the service 0x180A.
      for (uint16_t start : s.includedServices)
        for (const SimulatedService& other : p.services)
          if (other.startHandle == start)
            included.push_back(r::serviceRef(other.uuid, other.startHandle, other.endHandle, other.primary));
      services.push_back(r::service(s.uuid, s.primary, s.startHandle, s.endHandle, std::move(characteristics),
                                    std::move(included)));
    }
    // `notifying` mixes all devices of the client. The handles are picked out per device, and they
    // are declaration handles, as SetNotifyValue stored them.
    std::vector<uint64_t> notifying;
    for (const auto& [device, handle] : client.notifying)
      if (device == index) notifying.push_back(handle);
    // deviceInfo() takes the lock this runs under: the name is read here.
    Value::Dictionary info;
    auto renamed = renamed_.find(index);
    if (renamed != renamed_.end()) info.emplace(kLXMsgArgName, Value(renamed->second));
    else if (p.name) info.emplace(kLXMsgArgName, Value(*p.name));
    devices.push_back(r::device(p.identifier, true, std::move(services), std::move(notifying), std::move(info)));
  }
  return r::centralState(std::move(scan), std::move(devices));
}

// Rebuilds the services, subscriptions and advertisement that a peripheral session had. Service
// and characteristic ids are passed on as the client chose them, so its later requests still fit.
// Descriptors have no stored id here and get new ones.
Value::Dictionary LEWorld::peripheralRestoration(const Client& client) const {
  namespace r = restore;
  // Descriptor IDs are the world's own choosing, far from the client's.
  uint64_t descriptorID = 0x10000;
  std::vector<Value::Dictionary> services;
  for (const LocalService& s : client.database) {
    std::vector<Value::Dictionary> characteristics;
    for (const LocalCharacteristic& c : s.characteristics) {
      std::vector<Value::Dictionary> descriptors;
      for (const LocalDescriptor& d : c.descriptors) descriptors.push_back(r::localDescriptor(d.uuid, d.value, descriptorID++));
      characteristics.push_back(r::localCharacteristic(c.uuid, c.properties, c.permissions,
                                                       c.value ? Value(*c.value) : Value(), c.id, std::move(descriptors)));
    }
    services.push_back(r::localService(s.uuid, s.primary, s.id, std::move(characteristics), s.includedServices));
  }
  std::vector<Value::Dictionary> subscriptions;
  // One entry per pair of central and characteristic: a central subscribed to the ids 3 and 5
  // gives two entries.
  for (const auto& [central, ids] : client.subscriptions)
    for (uint64_t id : ids) subscriptions.push_back(r::subscription(central, id));
  std::optional<Value::Dictionary> advertisement;
  // An advertising client without recorded data gives an empty dictionary, which differs from no
  // dictionary at all, the sign that it wasn't advertising.
  if (client.advertising) advertisement = client.advertisement.value_or(Value::Dictionary{});
  return r::peripheralState(std::move(advertisement), std::move(services), std::move(subscriptions));
}

// Scripts the reply for one message id, for all clients. An empty optional removes the script, and
// commandReply() goes back to its built-in answer.
void LEWorld::setCommandReply(uint16_t msgId, std::optional<Value::Dictionary> reply) {
  platform::MutexLock lock(mutex_);
  if (reply) commandReplies_[msgId] = std::move(*reply);
  else commandReplies_.erase(msgId);
}

bool LEWorld::scanReportsPaused(uint64_t client) const {
  platform::MutexLock lock(mutex_);
  auto it = clients_.find(client);
  return it != clients_.end() && it->second.scanReportsPaused;
}

// A scripted reply comes first, then the built-in one for the message, then a plain result of 0.
// The lock is held throughout, which is why powerState_ is read directly. A client without a
// record counts as having no connections.
Value::Dictionary LEWorld::commandReply(uint64_t client, uint16_t msgId) const {
  platform::MutexLock lock(mutex_);
  if (auto it = commandReplies_.find(msgId); it != commandReplies_.end()) return it->second;
  const auto found = clients_.find(client);
  const bool anyConnected = found != clients_.end() && !found->second.connected.empty();
  switch (msgId) {
    case kLXMsgIdIsApplicationConnectedToAnyPeripherals:
      // Scoped to the asking client, whatever application value it named.
      return {{kLXMsgArgAnyConnectedPeripheralsPerApp, Value(anyConnected)}};
    case kLXMsgIdRetrieveMaxConnectionForUsecase: return {{kLXMsgArgUsecaseCount, Value(4)}};
    case kLXMsgIdReadLocalFastLeConnectionCachedControllerInfo:
      return {{kLXMsgArgResult, Value(0)}, {kLXFastLeConnectionInfoData, Value(Data{0xFA, 0x57, 0x01})}};
    case kLXMsgIdRetrieveBTDeviceCacheInfo:
      return {{"kLXMsgArgResultDeviceCount", Value(static_cast<int64_t>(peripherals_.size()))}};
    case kLXMsgIdAdvancedMatchingRules:
      return {{kLXScanOptionTotalAdvMatchingRules, Value(16)}, {kLXScanOptionRemainingAdvMatchingRules, Value(12)}};
    case kLXMsgIdRetrieveState: return {{kLXMsgArgs, Value({{kLXMsgArgState, Value(powerState_)}})}};
    case kLXMsgIdGetLPEMData: return {{kLXMsgArgResult, Value(0)}, {kLXMsgArgLPEMData, Value(Data{0x1E, 0x9D})}};
    default: return {{kLXMsgArgResult, Value(0)}};
  }
}

// Two ways of writing. With a response the client gets one answer with a result. Without a
// response (type 1) it gets none: a write that isn't permitted just ends, and an accepted one
// takes a place in the client's buffer until the next tick.
void LEWorld::writeCharacteristic(StandInDaemon& daemon, uint64_t client, const Value::Dictionary& args) {
  const Value& device = LXArg(args, kLXMsgArgDeviceUUID);
  const std::optional<size_t> index = deviceIndex(device);
  const Value& handle = LXArg(args, kLXMsgArgCharacteristicHandle);
  const SimulatedCharacteristic* c = index ? characteristicFor(peripherals_[*index], handle) : nullptr;
  const Data* data = LXArg(args, kLXMsgArgData).data();
  const bool withoutResponse = LXArg(args, kLXMsgArgType).asInt64() == 1;
  if (withoutResponse) {
    // Into the controller's buffer; a full buffer refuses the write, as a radio would.
    if (!c || !data || !(c->properties & kPropertyWriteWithoutResponse)) return;
    platform::MutexLock lock(mutex_);
    Client& state = clients_[client];
    // With two slots, a third write before the next tick is dropped and counted. The tick then
    // empties the buffer and tells the client that it may write again.
    if (state.bufferedWrites >= options_.writeBufferSlots) {
      ++droppedWrites_;
      return;
    }
    ++state.bufferedWrites;
    // The value is readable at once, not when the tick empties the buffer; the buffer is a count
    // and holds no data.
    writtenValues_[{*index, c->valueHandle}] = *data;
    return;
  }
  int64_t result = kResultSuccess;
  // A missing handle or missing data is reported before the permission check, which needs the
  // characteristic. For an unknown device the answer below replaces either result.
  if (!c || !data) result = kResultInvalidHandle;
  else if (!(c->properties & kPropertyWrite)) result = kATTWriteNotPermitted;
  if (result == kResultSuccess) {
    platform::MutexLock lock(mutex_);
    writtenValues_[{*index, c->valueHandle}] = *data;
  }
  Value::Dictionary answer{{kLXMsgArgDeviceUUID, device},
                           {kLXMsgArgCharacteristicHandle, handle},
                           {kLXMsgArgResult, Value(index ? result : kResultDeviceInvalid)}};
  daemon.push(client, LXManagerFrame::make(kLXMsgIdCharacteristicValueWritten, Value(std::move(answer))));
}

// The device must be known: its index is dereferenced untested, and the L2CAP open case sees to
// that with connected(). A PSM the device doesn't offer and a service scripted to refuse end here
// with a result; the rest goes on to openChannelWith().
void LEWorld::openChannel(StandInDaemon& daemon, uint64_t client, const Value::Dictionary& args) {
  const Value& device = LXArg(args, kLXMsgArgDeviceUUID);
  const size_t index = *deviceIndex(device);
  const auto psm = static_cast<uint16_t>(LXIntegerBits(LXArg(args, kLXMsgArgPSM)));
  const SimulatedL2CAPService* service = nullptr;
  for (const auto& offered : peripherals_[index].l2capServices)
    if (offered.psm == psm) service = &offered;
  if (!service || service->openResult != 0) {
    Value::Dictionary info{{kLXMsgArgDeviceUUID, device}, {kLXMsgArgPSM, Value(psm)}};
    info.emplace(kLXMsgArgResult, Value(service ? service->openResult : kResultInvalidPSM));
    daemon.push(client, LXManagerFrame::make(kLXMsgIdL2CAPChannelOpened, Value(std::move(info))));
    return;
  }
  openChannelWith(daemon, client, args, *service);
}

// Opens a channel in one of two forms. A packet channel has no socket, and its data travels in
// messages. Otherwise a socket pair is made: one end stays with the channel, the other goes to the
// client inside the message. The device must be known here too. openExtraChannel() comes in
// directly, with a service the device need not offer.
void LEWorld::openChannelWith(StandInDaemon& daemon, uint64_t client, const Value::Dictionary& args,
                              const SimulatedL2CAPService& offered) {
  const SimulatedL2CAPService* service = &offered;
  const Value& device = LXArg(args, kLXMsgArgDeviceUUID);
  const size_t index = *deviceIndex(device);
  const auto psm = static_cast<uint16_t>(LXIntegerBits(LXArg(args, kLXMsgArgPSM)));
  const Value::Dictionary* options = LXArg(args, kLXMsgArgOptions).dictionary();
  const bool packet = options && LXArg(*options, kLXManagerRequiresPacketBasedLEL2CAPInterface).asBool().value_or(false);
  Value::Dictionary info{{kLXMsgArgDeviceUUID, device}, {kLXMsgArgPSM, Value(psm)}};
  auto channel = std::make_shared<Channel>();
  channel->client = client;
  channel->device = index;
  channel->identifier = peripherals_[index].identifier;
  channel->psm = psm;
  channel->behaviour = service->behaviour;
  // Both ends start at -1 and stay so for a packet channel. The send case recognises such a
  // channel by its negative descriptor.
  int ends[2] = {-1, -1};
  if (!packet && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    info.emplace(kLXMsgArgResult, Value(1802));
    daemon.push(client, LXManagerFrame::make(kLXMsgIdL2CAPChannelOpened, Value(std::move(info))));
    return;
  }
  {
    // The channel is entered before the client is told of it, so a frame the client sends in
    // return finds it. Ids come from one counter for all devices and clients.
    platform::MutexLock lock(mutex_);
    channel->cid = nextCid_++;
    channel->fd = ends[0];
    channels_[channel->cid] = channel;
  }
  info.emplace(kLXMsgArgCID, Value(channel->cid));
  info.emplace(kLXMsgArgOutMTU, Value(kChannelMTU));
  info.emplace(kLXMsgArgIsIncoming, Value(0));
  info.emplace(kLXMsgArgResult, Value(kResultSuccess));
  if (packet) {
    // A limit of 512 gives 4096. A limit of 10000 would give 80000, which doesn't fit the 16-bit
    // field and is capped at 65535. Without a numeric limit the field is left out.
    if (options)
      if (const Value& limit = LXArg(*options, kLXL2CAPChannelMaxIncomingPayloadSize); limit.number())
        // Room for a few packets of the size the client takes.
        info.emplace(kLXMsgArgMaxQueuedPacketLength,
                     Value(static_cast<uint16_t>(std::min<uint64_t>(LXIntegerBits(limit) * 8, 0xFFFF))));
    info.emplace(kLXMsgArgSocket, Value(-1));
    daemon.push(client, LXManagerFrame::make(kLXMsgIdL2CAPChannelOpened, Value(std::move(info))));
    return;
  }
  IpcValue message = LXManagerFrame::make(kLXMsgIdL2CAPChannelOpened, Value(std::move(info)));
  // The client's end travels as a descriptor; the daemon's copy closes with the message.
  message.getMutable(kLXMsgArgs)->set(kLXMsgArgSocket, IpcValue::adoptFd(ends[1]));
  // A Peer channel gets no handlers: its other end is taken with takeChannelEnd(), and a reader
  // here would steal its bytes.
  if (channel->behaviour != L2CAPBehaviour::Peer) startChannelIO(channel);
  daemon.push(client, message);
}

// Gives a socket channel its behaviour through a read and a write source. Both run on a serial
// queue of the channel's own, so their handlers don't overlap and the backlog needs no lock. A
// Source channel starts with its writer, the others with their reader. Echo then switches between
// the two, so one of them runs at a time.
void LEWorld::startChannelIO(const std::shared_ptr<Channel>& channel) {
  const int fd = channel->fd;
  channel->queue = platform::Queue::makeSerial("lxdaemon.world.l2cap");
  // Both cancel handlers share the closer, so the descriptor is closed after the second one has
  // gone. Closing it earlier could let its number be reused while a source still watches it.
  auto closer = std::make_shared<DescriptorCloser>(fd);
  std::weak_ptr<Channel> weak = channel;
  // The counter is captured on its own, so a handler that runs while the world goes still has
  // something to count into.
  auto sinkBytes = sinkBytes_;
  channel->reader = platform::FdSource::make(fd, platform::FdSource::Kind::Read, channel->queue);
  channel->writer = platform::FdSource::make(fd, platform::FdSource::Kind::Write, channel->queue);
  channel->reader->setCancelHandler([closer] {});
  channel->writer->setCancelHandler([closer] {});
  // The sources are the channel's: they hold it weakly and stop when it closes.
  platform::FdSource* reader = channel->reader.get();
  platform::FdSource* writer = channel->writer.get();
  channel->reader->setHandler([weak, fd, sinkBytes, reader, writer] {
    // The lock keeps the channel, and with it both sources, for the length of the handler, which
    // makes the raw pointers usable. A channel whose reader has been released is closed, and the
    // handler ends.
    auto c = weak.lock();
    if (!c || !c->reader) return;
    uint8_t buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // End of file and a failed read leave the descriptor readable. Without the suspend below the
    // handler would be called again and again.
    if (n <= 0) {
      // The client closed its end: nothing more comes either way.
      reader->suspend();
      return;
    }
    if (c->behaviour == L2CAPBehaviour::Sink) {
      // Drain what is there in one go: one wake-up per burst, not per chunk.
      uint64_t total = static_cast<uint64_t>(n);
      // At most 16 further reads, so one wake-up takes up to 17 buffers, 1114112 bytes, before the
      // queue can turn to other work such as closing the channel.
      for (int more = 0; more < 16; ++more) {
        const ssize_t m = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (m <= 0) break;
        total += static_cast<uint64_t>(m);
      }
      *sinkBytes += total;
      return;
    }
    if (c->behaviour != L2CAPBehaviour::Echo) return;
    // The reader stays off until the backlog is empty, so the backlog holds at most one buffer of
    // 65536 bytes.
    c->backlog.insert(c->backlog.end(), buffer, buffer + n);
    // Back-pressure: no more reading until the echo has been written.
    reader->suspend();
    writer->resume();
  });
  channel->writer->setHandler([weak, fd, reader, writer] {
    auto c = weak.lock();
    if (!c || !c->writer) return;
    if (c->behaviour == L2CAPBehaviour::Source) {
      // Built once and shared by the Source channels: the byte values 0 to 255, repeated.
      static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> p(65536);
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i);
        return p;
      }();
      // Fill what the socket takes now: one wake-up per burst, not per chunk.
      for (int more = 0; more < 16; ++more) {
        if (send(fd, pattern.data(), pattern.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) continue;
        // A full socket leaves the writer on, so it is called again when there is room. Other
        // errors stop it, as the handler would otherwise be called without end.
        if (errno != EAGAIN && errno != EINTR) writer->suspend();
        break;
      }
      return;
    }
    const ssize_t n = send(fd, c->backlog.data(), c->backlog.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n < 0) {
      writer->suspend();
      return;
    }
    // A send may take just a part: of 65536 bytes it may accept 40000, and the other 25536 wait
    // with the writer still on.
    c->backlog.erase(c->backlog.begin(), c->backlog.begin() + n);
    // The writer has to stop once there is nothing left, since a socket with room would keep
    // calling it. The reader takes over for the next chunk.
    if (c->backlog.empty()) {
      writer->suspend();
      reader->resume();
    }
  });
  if (channel->behaviour == L2CAPBehaviour::Source) channel->writer->resume();
  else channel->reader->resume();
}

// Removes the matching channels from the map under the lock and closes them after it. `match` runs
// with mutex_ held, so it must not call anything that takes it. The channels are returned because
// some callers still need their client and id for a message.
std::vector<std::shared_ptr<LEWorld::Channel>> LEWorld::takeChannels(const std::function<bool(const Channel&)>& match) {
  std::vector<std::shared_ptr<Channel>> taken;
  {
    platform::MutexLock lock(mutex_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      if (match(*it->second)) {
        taken.push_back(it->second);
        it = channels_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Closed on the channel's own queue, after any handler in progress.
  for (const auto& c : taken) {
    // A channel with handlers closes later, on its queue; the captured pointer keeps it until
    // then. Packet and Peer channels have no queue and close right here.
    if (c->queue) c->queue->async([c] { c->close(); });
    else c->close();
  }
  return taken;
}

// Breaks the device's link for all clients that have one, as if the device had gone away. Links,
// notifications and channels go first, then the clients are told, so a request sent in answer to
// the message meets the new state. An unknown device changes nothing.
void LEWorld::disconnectPeripheral(const platform::Uuid& device, bool reconnecting, int64_t result) {
  auto index = deviceIndex(Value(device));
  if (!index) return;
  std::vector<uint64_t> targets;
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    daemon = daemon_.lock();
    for (auto& [id, client] : clients_) {
      if (!client.connected.count(*index)) continue;
      forgetLink(client, *index);
      targets.push_back(id);
    }
  }
  // Channels from centrals carry SIZE_MAX as their device, so they don't match here.
  takeChannels([&](const Channel& c) { return c.device == *index; });
  if (!daemon) return;
  const double timestamp =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const IpcValue message = LXManagerFrame::make(
      kLXMsgIdPeripheralDisconnectionCompleted,
      Value::Dictionary{{kLXMsgArgDeviceUUID, Value(device)},
                        {kLXMsgArgResult, Value(result)},
                        {kLXDisconnectInfoTimestamp, Value(timestamp)},
                        {kLXDisconnectInfoIsReconnecting, Value(reconnecting)}});
  for (uint64_t id : targets) daemon->push(id, message);
}

// Sends one message to the clients that have checked in, whatever their session type. The message
// is built once, after the lock is released.
void LEWorld::pushEvent(uint16_t msgId, const Value::Dictionary& args) {
  std::vector<uint64_t> targets;
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    daemon = daemon_.lock();
    for (const auto& [id, client] : clients_)
      if (client.checkedIn) targets.push_back(id);
  }
  if (!daemon) return;
  const IpcValue message = LXManagerFrame::make(msgId, Value(args));
  for (uint64_t id : targets) daemon->push(id, message);
}

// Closes the channels to this device and PSM for all clients and tells each owner with the id of
// its own channel. Without a daemon the channels are closed all the same, just without messages.
void LEWorld::closeL2CAPChannel(const platform::Uuid& device, uint16_t psm) {
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    daemon = daemon_.lock();
  }
  for (const auto& c : takeChannels([&](const Channel& c) { return c.identifier == device && c.psm == psm; }))
    if (daemon)
      daemon->push(c->client, LXManagerFrame::make(kLXMsgIdL2CAPChannelClosed,
                                                   Value::Dictionary{{kLXMsgArgDeviceUUID, Value(device)},
                                                                     {kLXMsgArgPSM, Value(psm)},
                                                                     {kLXMsgArgCID, Value(c->cid)},
                                                                     {kLXMsgArgResult, Value(kResultSuccess)}}));
}

// Gives each linked client a channel it didn't ask for. The service is made up here as an Echo
// that succeeds, so the device's own list of services isn't consulted.
void LEWorld::openExtraChannel(const platform::Uuid& device, uint16_t psm) {
  std::shared_ptr<StandInDaemon> daemon;
  std::vector<uint64_t> clients;
  const auto index = deviceIndex(Value(device));
  {
    platform::MutexLock lock(mutex_);
    daemon = daemon_.lock();
    for (const auto& [id, client] : clients_)
      if (index && client.connected.count(*index)) clients.push_back(id);
  }
  if (!daemon) return;
  const Value::Dictionary args{{kLXMsgArgDeviceUUID, Value(device)}, {kLXMsgArgPSM, Value(psm)}};
  for (uint64_t client : clients) openChannelWith(*daemon, client, args, {psm, L2CAPBehaviour::Echo, 0});
}

bool LEWorld::hasTemporaryLTK(uint64_t client) const {
  platform::MutexLock lock(mutex_);
  auto it = clients_.find(client);
  return it != clients_.end() && it->second.temporaryLTK.has_value();
}

// Plays a central that opens a channel to a PSM a client has published. It returns false when the
// PSM isn't published, when encryption is required and not allowed for this central, or when no
// socket pair can be made. The client gets the same message as for its own channels, marked as
// incoming.
bool LEWorld::openChannelToPublished(const platform::Uuid& central, uint16_t psm, L2CAPBehaviour behaviour,
                                     bool centralHoldsTemporaryKey) {
  std::shared_ptr<StandInDaemon> daemon;
  uint64_t client = 0;
  {
    platform::MutexLock lock(mutex_);
    daemon = daemon_.lock();
    auto it = published_.find(psm);
    if (!daemon || it == published_.end()) return false;
    // The client id is copied out, because the entry may be gone once the lock is released.
    client = it->second.client;
    if (it->second.requiresEncryption) {
      auto c = clients_.find(client);
      if (c == clients_.end() || !encryptionAllows(c->second, central, centralHoldsTemporaryKey)) return false;
    }
  }
  auto channel = std::make_shared<Channel>();
  channel->client = client;
  channel->device = SIZE_MAX;  // a central, not one of the simulated peripherals
  channel->identifier = central;
  channel->psm = psm;
  channel->behaviour = behaviour;
  int ends[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  {
    platform::MutexLock lock(mutex_);
    channel->cid = nextCid_++;
    channel->fd = ends[0];
    channels_[channel->cid] = channel;
  }
  Value::Dictionary info{{kLXMsgArgDeviceUUID, Value(central)},   {kLXMsgArgPSM, Value(psm)},
                         {kLXMsgArgCID, Value(channel->cid)},      {kLXMsgArgOutMTU, Value(kChannelMTU)},
                         {kLXMsgArgIsIncoming, Value(1)},          {kLXMsgArgResult, Value(kResultSuccess)}};
  IpcValue message = LXManagerFrame::make(kLXMsgIdL2CAPChannelOpened, Value(std::move(info)));
  message.getMutable(kLXMsgArgs)->set(kLXMsgArgSocket, IpcValue::adoptFd(ends[1]));
  if (channel->behaviour != L2CAPBehaviour::Peer) startChannelIO(channel);
  daemon->push(client, message);
  return true;
}

// Hands out a duplicate of the newest matching Peer channel's descriptor, or -1 when there is
// none. The caller owns the duplicate and closes it. The channel keeps its original, so closing
// the duplicate alone doesn't end the stream for the client.
int LEWorld::takeChannelEnd(const platform::Uuid& device, uint16_t psm) {
  platform::MutexLock lock(mutex_);
  for (auto it = channels_.rbegin(); it != channels_.rend(); ++it) {
    const Channel& c = *it->second;
    if (c.identifier == device && c.psm == psm && c.behaviour == L2CAPBehaviour::Peer && c.fd >= 0)
      return ::fcntl(c.fd, F_DUPFD_CLOEXEC, 0);
  }
  return -1;
}

// Counts clients, not links: two clients on one device give 2. Kept states are counted beside live
// clients, and a restored one isn't counted twice because the check-in takes it out of the kept
// map.
size_t LEWorld::connectionCount(const platform::Uuid& device) const {
  auto index = deviceIndex(Value(device));
  platform::MutexLock lock(mutex_);
  size_t n = 0;
  for (const auto& [id, client] : clients_) n += index && client.connected.count(*index) ? 1 : 0;
  // A restoring client that left keeps its links.
  for (const auto& [key, client] : kept_) n += index && client.connected.count(*index) ? 1 : 0;
  return n;
}

uint64_t LEWorld::sinkBytes() const { return sinkBytes_->load(); }

size_t LEWorld::droppedWrites() const {
  platform::MutexLock lock(mutex_);
  return droppedWrites_;
}

size_t LEWorld::openChannelCount() const {
  platform::MutexLock lock(mutex_);
  return channels_.size();
}

// Works like ensureTimer(), with the tick interval. Connecting and switching on notifications both
// call it, and the first call makes the timer.
void LEWorld::ensureTickTimer() {
  platform::MutexLock lock(mutex_);
  if (tickTimer_) return;
  tickTimer_ = platform::Timer::make(queue_);
  std::weak_ptr<LEWorld> weak = weak_from_this();
  tickTimer_->setHandler([weak] {
    if (auto world = weak.lock()) world->tick();
  });
  tickTimer_->schedule(options_.tickInterval, options_.tickInterval);
  tickTimer_->resume();
}

// One tick in three steps: under the lock it empties the write buffers and copies the notification
// entries, then it builds the values, then it sends. The middle step has to run unlocked because
// attributeValue() takes mutex_.
void LEWorld::tick() {
  std::vector<std::pair<uint64_t, IpcValue>> messages;
  std::shared_ptr<StandInDaemon> daemon;
  std::vector<std::tuple<uint64_t, size_t, uint16_t>> notifications;
  uint64_t tick = 0;
  {
    platform::MutexLock lock(mutex_);
    daemon = daemon_.lock();
    if (!daemon) return;
    tick = tick_++;
    for (auto& [id, client] : clients_) {
      // The controller sends what it buffered; once the buffer has drained the client hears
      // that it may write again.
      if (client.bufferedWrites > 0) {
        // The whole buffer empties in one tick, however many writes it held, and the client gets a
        // single ready message for them.
        client.bufferedWrites = 0;
        messages.emplace_back(id, LXManagerFrame::make(kLXMsgIdReadyForUpdates, Value(Value::Dictionary{})));
      }
      for (const auto& [device, handle] : client.notifying) notifications.emplace_back(id, device, handle);
    }
  }
  for (const auto& [id, device, handle] : notifications) {
    // A heart-rate value is 62 + tick % 17, so it runs from 62 to 78; tick 20 gives 65. Other
    // characteristics send their current value, written or from the table, on each tick.
    const SimulatedCharacteristic* c = characteristicFor(peripherals_[device], Value(handle));
    if (!c) continue;
    // A heart-rate measurement: flags, then beats per minute, wandering a little.
    Data value = c->uuid == kHeartRateMeasurement ? Data{0x00, static_cast<uint8_t>(62 + tick % 17)}
                                                  : attributeValue(peripherals_[device].identifier, c->valueHandle);
    messages.emplace_back(id, LXManagerFrame::make(kLXMsgIdCharacteristicValueUpdated,
                                                   Value::Dictionary{{kLXMsgArgDeviceUUID, Value(peripherals_[device].identifier)},
                                                                     {kLXMsgArgCharacteristicHandle, Value(c->handle)},
                                                                     {kLXMsgArgData, Value(std::move(value))},
                                                                     {kLXMsgArgTimestamp, Value(tick)},
                                                                     {kLXMsgArgResult, Value(kResultSuccess)}}));
  }
  // Messages go out in the order they were built, so ready messages come before the values of the
  // same tick.
  for (const auto& [id, message] : messages) daemon->push(id, message);
}

}  // namespace lxdaemon
