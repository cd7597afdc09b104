/*
 * Plays a set of classic Bluetooth devices to the clients of a StandInDaemon, from settings and
 * inquiries to channels that carry real bytes. Client frames enter through handleFrame, which
 * posts them to the serial queue_, where handle() turns each into state changes, replies and
 * pushes. Test calls that send something go through the same queue, so they keep their order
 * relative to frames, while plain setters write directly under mutex_. That mutex guards the
 * shared maps, and since helpers such as deviceInfo, push and openChannel take it themselves, code
 * here gathers what it needs under the lock, releases it and then calls them. A channel is one end
 * of a socket pair served by its own thread, and the client receives the other end.
 */
#include "daemon/world/ClassicWorld.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>

#include <luxwire/classic/LXClassicPeerFields.h>
#include <luxwire/classic/LXClassicProtocol.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXUUID.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/WorldValues.h"

namespace lxdaemon {

using platform::Data;
using platform::IpcValue;
using platform::Value;

namespace {

// Result codes the world answers with.
constexpr int64_t kResultSuccess = 0;
constexpr int64_t kResultDeviceInvalid = 8;
constexpr int64_t kResultNotAllowed = 17;
constexpr int64_t kResultRFCOMMInvalidChannel = 1900;
constexpr int64_t kResultNoSuchRFCOMMConnection = 1901;
constexpr int64_t kResultL2CAPNoSuchChannel = 1800;

// The manager values go out in stateDictionary. The internal values are what connectionState_
// holds per device, and a device with no entry counts as disconnected.
constexpr int64_t kManagerPoweredOn = 5;
constexpr int64_t kManagerPoweredOff = 4;
constexpr int64_t kInternalDisconnected = 0;
constexpr int64_t kInternalConnecting = 1;
constexpr int64_t kInternalConnected = 2;

// These sizes are only announced in the opened message. The stream socket behind a channel does
// not enforce them.
constexpr uint16_t kRFCOMMMTU = 1011;
constexpr uint16_t kL2CAPMTU = 672;

using world::bytes;
using world::sameUUID;
using world::uuid;

// The UUID bytes of a value the client sent (bytes, or an LXUUID's data form).
std::optional<Data> uuidBytes(const Value& v) {
  // The length is not checked, so short and full UUID forms both pass and comparisons have to go
  // through sameUUID. A value without bytes gives nullopt, which callers treat as an absent
  // argument.
  if (const Data* d = v.data()) return *d;
  return std::nullopt;
}

}  // namespace

// The world's end of a channel and the thread that moves its bytes.
struct ClassicWorld::Channel {
  int fd = -1;
  std::thread pump;

  // The order matters: shutdown wakes a pump blocked in send or recv, the join waits for it to
  // leave, and only then is the descriptor closed. Closing first would let the number be reused by
  // another file while the pump still used it. Because this waits for a thread, the last reference
  // should be dropped with mutex_ released.
  ~Channel() {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (pump.joinable()) pump.join();
    if (fd >= 0) ::close(fd);
  }
};

// The three devices differ on purpose-relevant points: a paired one offering both an RFCOMM
// channel and a PSM, a paired one with batteries and settings, and one with no name that is not
// marked paired here. Their order matters too, because an inquiry without duplicates reports them
// in list order, one per round.
std::vector<SimulatedClassicDevice> ClassicWorld::defaultDevices() {
  std::vector<SimulatedClassicDevice> list;

  SimulatedClassicDevice serial;
  serial.identifier = uuid("6A1D0F52-3C44-4B1E-8D27-5C0B1E2F3A01");
  serial.address = "00:1B:DC:10:00:01";
  serial.name = "Bench Serial Adapter";
  serial.deviceType = 8;
  serial.vendorIDSource = 1;
  serial.vendorID = 0x0A12;
  serial.productID = 0x0001;
  serial.rssi = -48;
  serial.paired = true;
  // Each service lists its UUID, then its PSM, then its RFCOMM channel, so the first is reached on
  // RFCOMM channel 3 and the second on PSM 0x1001. An empty slot means the service cannot be
  // opened that way.
  serial.services = {{bytes({0x11, 0x01}), std::nullopt, 3},
                     {bytes({0x6A, 0x1D, 0x10, 0x01, 0x3C, 0x44, 0x4B, 0x1E, 0x8D, 0x27, 0x5C, 0x0B, 0x1E, 0x2F, 0x3A, 0x10}),
                      0x1001, std::nullopt}};
  serial.sdpRecord = bytes({0x35, 0x08, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x01});
  list.push_back(serial);

  SimulatedClassicDevice phones;
  phones.identifier = uuid("6A1D0F52-3C44-4B1E-8D27-5C0B1E2F3A02");
  phones.address = "00:1B:DC:10:00:02";
  phones.name = "Studio Headphones";
  phones.deviceType = 21;
  phones.vendorIDSource = 1;
  phones.vendorID = 0x004C;
  phones.productID = 0x2014;
  phones.batteryLeft = 80;
  phones.batteryRight = 75;
  phones.batteryCase = 50;
  phones.rssi = -61;
  phones.pairingState = 2;
  phones.paired = true;
  phones.services = {{bytes({0x11, 0x0B}), 0x0019, std::nullopt},
                     {bytes({0x11, 0x1E}), std::nullopt, 1},
                     {bytes({0x72, 0x21, 0xEC, 0x74, 0x0B, 0xAD, 0x4D, 0x01, 0x8F, 0x77, 0x99, 0x7B, 0x2B, 0xE0, 0x72, 0x2A}),
                      std::nullopt, 5}};
  phones.sdpRecord = bytes({0x35, 0x03, 0x19, 0x11, 0x0B});
  phones.connectedServices = 0x3;
  // Seeding a zero for each known field is what makes it settable, since applySetting drops keys
  // the device does not already have. The lines below then overwrite some of the zeros.
  for (const LXClassicPeerField& row : lx_classic_detail::kSettingFields) phones.settings.emplace(row.key, Value(0));
  phones.settings.insert_or_assign(kLXMsgArgListeningMode, Value(1));
  phones.settings.insert_or_assign(kLXMsgArgEQTreble, Value(4));
  phones.settings.insert_or_assign(kLXMsgArgEQMid, Value(5));
  phones.settings.insert_or_assign(kLXMsgArgEQBass, Value(6));
  phones.settings.insert_or_assign(kLXMsgArgClickHoldMode, Value(0x0102));
  phones.settings.insert_or_assign(kLXMsgArgDoubleTapActionEx, Value(0x00304));
  phones.settings.insert_or_assign(kLXMsgArgInEarDetectionEnabled, Value(1));
  // Clients see this value in the device's state, but applySetting refuses to change it.
  phones.settings.emplace(kLXMsgArgDoubleTapCapability, Value(1));
  list.push_back(phones);

  SimulatedClassicDevice phone;
  phone.identifier = uuid("6A1D0F52-3C44-4B1E-8D27-5C0B1E2F3A03");
  phone.address = "00:1B:DC:10:00:03";
  phone.deviceType = 12;
  phone.rssi = -83;
  phone.services = {{bytes({0x11, 0x05}), std::nullopt, 9}};
  list.push_back(phone);
  return list;
}

// The world has to be owned by a shared_ptr, because queued blocks keep it alive through
// shared_from_this().
std::shared_ptr<ClassicWorld> ClassicWorld::make(std::vector<SimulatedClassicDevice> devices, Options options) {
  return std::shared_ptr<ClassicWorld>(new ClassicWorld(std::move(devices), std::move(options)));
}

// powered_ and behaviour_ read options_ and not the parameter, which has been moved from by then.
// Members initialize in declaration order, so options_ must stay declared before both.
ClassicWorld::ClassicWorld(std::vector<SimulatedClassicDevice> devices, Options options)
    : devices_(std::move(devices)),
      options_(std::move(options)),
      queue_(platform::Queue::makeSerial("lxdaemon.world.classic")),
      powered_(options_.powered),
      behaviour_(options_.channelBehaviour) {}

// Queued blocks hold a strong reference, so none can still be pending here. The channels are
// swapped into a local map and destroyed when the function ends, so joining their pumps happens
// after the lock is gone.
ClassicWorld::~ClassicWorld() {
  std::map<ChannelKey, std::shared_ptr<Channel>> channels;
  platform::Ref<platform::Timer> timer;
  {
    platform::MutexLock lock(mutex_);
    channels.swap(channels_);
    timer.swap(timer_);
  }
  if (timer) timer->cancel();
}

// The reference is weak, so the world does not keep the daemon alive. The result is null before
// the first classic frame arrives and after the daemon has gone, and callers then send nothing.
std::shared_ptr<StandInDaemon> ClassicWorld::daemonRef() const {
  platform::MutexLock lock(mutex_);
  return daemon_.lock();
}

// ---- Test API -------------------------------------------------------------------------------

void ClassicWorld::recordConsent(uid_t user, bool granted) {
  // Consent belongs to the user and not to one connection, so it covers all clients running as
  // that uid, including ones that connect later. When consent is required, a user with no entry is
  // treated as having refused.
  platform::MutexLock lock(mutex_);
  consent_[user] = granted;
}

// Failures queue up per message id and takeFailure uses them in order. After failNext(id, 8, 2)
// and failNext(id, 17, 1), three requests that consult the list get 8, 8 and 17, and the fourth
// goes through.
void ClassicWorld::failNext(uint16_t msgId, int64_t result, size_t count) {
  platform::MutexLock lock(mutex_);
  auto& list = failures_[msgId];
  list.insert(list.end(), count, result);
}

// Read when a channel opens, so channels that are already open keep the socket they have.
void ClassicWorld::setSocketKind(SocketKind kind) {
  platform::MutexLock lock(mutex_);
  socketKind_ = kind;
}

// A pump copies the behaviour when its channel opens, so this affects later channels only.
void ClassicWorld::setChannelBehaviour(ChannelBehaviour behaviour) {
  platform::MutexLock lock(mutex_);
  behaviour_ = behaviour;
}

// Requests are recorded on the queue, so a test should call drain() first to see those it has just
// sent. The result is a copy.
std::vector<std::pair<uint16_t, Value::Dictionary>> ClassicWorld::recorded() const {
  platform::MutexLock lock(mutex_);
  return recorded_;
}

// Counts map entries, not live sockets: a channel whose client end has closed is still counted
// until a close, disconnect or check-out removes it.
size_t ClassicWorld::openChannelCount() const {
  platform::MutexLock lock(mutex_);
  return channels_.size();
}

// The queue is serial, so once this block runs all work posted earlier has finished. Calling it
// from a block on the queue would wait forever. Work posted after the call is not covered.
void ClassicWorld::drain() const {
  std::promise<void> done;
  queue_->async([&] { done.set_value(); });
  done.get_future().wait();
}

void ClassicWorld::setPowered(bool powered) {
  queue_->async([self = shared_from_this(), powered] {
    {
      platform::MutexLock lock(self->mutex_);
      self->powered_ = powered;
      // Losing power ends the running inquiries of all clients. Connection states and open
      // channels are left as they are.
      if (!powered)
        for (auto& [id, client] : self->clients_) client.inquiry.reset();
    }
    if (auto daemon = self->daemonRef()) daemon->pushAll(self->stateMessage(), kClassicService);
  });
}

// Only sends the message. The stored settings do not change, so a later deviceInfo still gives the
// old values; changeAccessorySetting is the call that changes both. The device argument replaces
// any device UUID already in the fields.
void ClassicWorld::pushPeerUpdate(const platform::Uuid& device, const Value::Dictionary& fields) {
  Value::Dictionary args = fields;
  args.insert_or_assign(kLXMsgArgDeviceUUID, Value(device));
  queue_->async([self = shared_from_this(), args] { self->pushToAll(kLXMsgIdClassicPeerUpdated, args); });
}

// Announces a result without touching the device's paired flag, so what RetrievePeers lists stays
// the same.
void ClassicWorld::pushPairingCompleted(const platform::Uuid& device, int64_t result) {
  queue_->async([self = shared_from_this(), device, result] {
    self->pushToAll(kLXMsgIdPairingCompleted,
                    {{kLXMsgArgDeviceUUID, Value(device)}, {kLXMsgArgResult, Value(result)}});
  });
}

// Like pushPairingCompleted, this is a message only: the device stays paired in devices_ and is
// still listed.
void ClassicWorld::pushUnpaired(const platform::Uuid& device) {
  queue_->async([self = shared_from_this(), device] {
    self->pushToAll(kLXMsgIdUnpaired, {{kLXMsgArgDeviceUUID, Value(device)}, {kLXMsgArgResult, Value(kResultSuccess)}});
  });
}

// The state changes first, so a deviceInfo built afterwards already says disconnected. Each
// checked-in client then loses its channels to the device, without a closed message per channel,
// and gets the state update followed by the completion. The messages go out even if the device was
// not connected.
void ClassicWorld::remoteDisconnect(const platform::Uuid& device) {
  queue_->async([self = shared_from_this(), device] {
    std::vector<uint64_t> targets;
    {
      platform::MutexLock lock(self->mutex_);
      self->connectionState_[device] = kInternalDisconnected;
      for (const auto& [id, client] : self->clients_)
        if (client.checkedIn) targets.push_back(id);
    }
    for (uint64_t client : targets) {
      self->closeChannelsOf(client, &device);
      Value::Dictionary args{{kLXMsgArgDeviceUUID, Value(device)},
                             {kLXMsgArgInternalState, Value(kInternalDisconnected)},
                             {kLXMsgArgResult, Value(kResultSuccess)}};
      self->push(client, kLXMsgIdClassicConnectionStateUpdated, args);
      self->push(client, kLXMsgIdClassicDisconnectionCompleted, args);
    }
  });
}

void ClassicWorld::openIncomingRFCOMM(const platform::Uuid& device, uint8_t channelID) {
  openIncoming(device, true, channelID);
}

void ClassicWorld::openIncomingL2CAP(const platform::Uuid& device, uint16_t psm) { openIncoming(device, false, psm); }

// Each checked-in client gets a channel and socket pair of its own. Neither the connection state
// nor the device's service list is checked, so a test can open an id that a client's own request
// would be refused. An unknown device does nothing.
void ClassicWorld::openIncoming(const platform::Uuid& device, bool rfcomm, uint16_t id) {
  queue_->async([self = shared_from_this(), device, rfcomm, id] {
    const SimulatedClassicDevice* d = self->deviceFor(Value(device));
    if (!d) return;
    std::vector<uint64_t> targets;
    {
      // Only the ids are collected under the lock, because openChannel takes mutex_ itself.
      platform::MutexLock lock(self->mutex_);
      for (const auto& [client, state] : self->clients_)
        if (state.checkedIn) targets.push_back(client);
    }
    for (uint64_t client : targets) self->openChannel(client, *d, rfcomm, id, true, std::nullopt);
  });
}

void ClassicWorld::closeRemoteRFCOMM(const platform::Uuid& device, uint8_t channelID) {
  closeRemote(device, true, channelID);
}

void ClassicWorld::closeRemoteL2CAP(const platform::Uuid& device, uint16_t psm) { closeRemote(device, false, psm); }

// Only clients that hold a matching channel are told. With no match nothing is sent, unlike a
// client's own close request, which gets an error result.
void ClassicWorld::closeRemote(const platform::Uuid& device, bool rfcomm, uint16_t id) {
  queue_->async([self = shared_from_this(), device, rfcomm, id] {
    std::vector<uint64_t> targets;
    {
      platform::MutexLock lock(self->mutex_);
      // The key fields are client, device, RFCOMM or not, and channel id or PSM, in that order.
      for (const auto& [key, channel] : self->channels_)
        if (std::get<1>(key) == device && std::get<2>(key) == rfcomm && std::get<3>(key) == id)
          targets.push_back(std::get<0>(key));
    }
    for (uint64_t client : targets) self->closeChannel(client, device, rfcomm, id, true);
  });
}

// ---- Accessory settings ----------------------------------------------------------------------

Value::Dictionary ClassicWorld::accessoryState(const SimulatedClassicDevice& d) const {
  platform::MutexLock lock(mutex_);
  Value::Dictionary state;
  // Until a setting is first changed the device has no entry and its initial settings are used.
  // After that the entry is a full copy that replaces them, and a new name is laid on top.
  auto it = accessorySettings_.find(d.identifier);
  state = it != accessorySettings_.end() ? it->second : d.settings;
  if (auto r = renamed_.find(d.identifier); r != renamed_.end()) state.insert_or_assign(kLXMsgArgName, Value(r->second));
  return state;
}

// Merges a client's settings into the device's and tells all checked-in clients the outcome.
// Refuse keeps the old values but still sends them, Report stores reportedSetting_ in place of the
// value sent, and Silent stores the value but sends nothing. With Report and 3, a client that
// writes 9 to a setting sees 3 come back.
void ClassicWorld::applySetting(const SimulatedClassicDevice& d, const Value::Dictionary& args) {
  {
    platform::MutexLock lock(mutex_);
    // The first change copies the initial settings in. Later changes find the entry and build on
    // it.
    auto [it, fresh] = accessorySettings_.try_emplace(d.identifier, d.settings);
    Value::Dictionary& settings = it->second;
    for (const auto& [key, value] : args) {
      // A name is kept apart in renamed_ and is accepted before the answer mode is looked at, so
      // Refuse does not stop a rename. A name that is not a string is ignored.
      if (key == kLXMsgArgName) {
        if (const std::string* name = value.string()) renamed_[d.identifier] = *name;
        continue;
      }
      // Message arguments with no matching setting fall out here too. changeAccessorySetting can
      // add a new key, but a client cannot.
      if (!settings.count(key) || key == kLXMsgArgDoubleTapCapability) continue;  // not a setting it has
      if (settingAnswer_ == SettingAnswer::Refuse) continue;
      settings.insert_or_assign(key, settingAnswer_ == SettingAnswer::Report ? Value(reportedSetting_) : value);
    }
  }
  {
    platform::MutexLock lock(mutex_);
    if (settingAnswer_ == SettingAnswer::Silent) return;
  }
  // The whole state is sent, not just the changed keys. accessoryState locks mutex_ itself, which
  // is why the blocks above have ended.
  Value::Dictionary update = accessoryState(d);
  update.insert_or_assign(kLXMsgArgDeviceUUID, Value(d.identifier));
  pushToAll(kLXMsgIdClassicPeerUpdated, update);
}

void ClassicWorld::setSettingAnswer(SettingAnswer answer, int64_t reported) {
  platform::MutexLock lock(mutex_);
  settingAnswer_ = answer;
  reportedSetting_ = reported;
}

void ClassicWorld::setConnectedServicesAnswer(ConnectedServicesAnswer answer) {
  platform::MutexLock lock(mutex_);
  connectedServicesAnswer_ = answer;
}

// Acts as a change made on the accessory: it skips the answer mode and the check for known keys,
// works without a connection, and is announced to all checked-in clients.
void ClassicWorld::changeAccessorySetting(const platform::Uuid& device, const std::string& key, int64_t value) {
  queue_->async([self = shared_from_this(), device, key, value] {
    const SimulatedClassicDevice* d = self->deviceFor(Value(device));
    if (!d) return;
    {
      platform::MutexLock lock(self->mutex_);
      self->accessorySettings_.try_emplace(device, d->settings).first->second.insert_or_assign(key, Value(value));
    }
    Value::Dictionary update = self->accessoryState(*d);
    update.insert_or_assign(kLXMsgArgDeviceUUID, Value(device));
    self->pushToAll(kLXMsgIdClassicPeerUpdated, update);
  });
}

// ---- Helpers --------------------------------------------------------------------------------

Value::Dictionary ClassicWorld::deviceInfo(const SimulatedClassicDevice& d) const {
  Value::Array services;
  for (const auto& s : d.services) {
    Value::Dictionary entry{{kLXMsgArgServiceUUID, Value(s.uuid)}};
    // A missing PSM or channel is left out and not sent as zero, so the client can tell how a
    // service is reached.
    if (s.psm) entry.emplace(kLXMsgArgPSM, Value(*s.psm));
    if (s.rfcommChannel) entry.emplace(kLXMsgArgRFCOMMChannelID, Value(*s.rfcommChannel));
    services.emplace_back(std::move(entry));
  }
  Value::Dictionary info{{kLXMsgArgDeviceUUID, Value(d.identifier)},
                         {kLXMsgArgAddressString, Value(d.address)},
                         {kLXMsgArgDeviceType, Value(d.deviceType)},
                         {kLXMsgArgVIDSource, Value(d.vendorIDSource)},
                         {kLXMsgArgVID, Value(d.vendorID)},
                         {kLXMsgArgPID, Value(d.productID)},
                         {kLXMsgArgRssi, Value(d.rssi)},
                         {kLXMsgArgPairingState, Value(d.pairingState)},
                         {kLXMsgArgServices, Value(std::move(services))}};
  if (d.name) info.emplace(kLXMsgArgName, Value(*d.name));
  // Zero stands for no reading, and its key is left out. The default headphones, with 80, 75 and
  // 50, give the left, right and case keys and no single one.
  if (d.batterySingle) info.emplace(kLXMsgArgBatteryPercent, Value(d.batterySingle));
  if (d.batteryLeft) info.emplace(kLXMsgArgBatteryPercentLeft, Value(d.batteryLeft));
  if (d.batteryRight) info.emplace(kLXMsgArgBatteryPercentRight, Value(d.batteryRight));
  if (d.batteryCase) info.emplace(kLXMsgArgBatteryPercentCase, Value(d.batteryCase));
  if (!d.sdpRecord.empty()) info.emplace(kLXMsgArgSDPRecordData, Value(d.sdpRecord));
  // These values replace those set above, so a renamed device shows its new name and not d.name.
  // The call locks and unlocks mutex_ before the block below takes it.
  for (auto& [key, value] : accessoryState(d)) info.insert_or_assign(key, value);
  {
    platform::MutexLock lock(mutex_);
    auto it = connectionState_.find(d.identifier);
    info.emplace(kLXMsgArgInternalState, Value(it == connectionState_.end() ? kInternalDisconnected : it->second));
  }
  return info;
}

Value::Dictionary ClassicWorld::stateDictionary() const {
  platform::MutexLock lock(mutex_);
  // The flag covers all clients together, so one that has just stopped its own inquiry can still
  // read true while another's runs.
  bool inquiring = false;
  for (const auto& [id, client] : clients_) inquiring = inquiring || client.inquiry.has_value();
  return {{kLXMsgArgState, Value(powered_ ? kManagerPoweredOn : kManagerPoweredOff)},
          {kLXMsgArgAddressString, Value(options_.localAddress)},
          {kLXMsgArgName, Value(options_.localName)},
          {kLXMsgArgBTPowerState, Value(powered_ ? 1 : 2)},
          {kLXMsgArgConnectableState, Value(connectable_)},
          {kLXMsgArgDiscoverableState, Value(discoverable_)},
          {kLXMsgArgInquiryState, Value(inquiring)}};
}

IpcValue ClassicWorld::stateMessage() const {
  return LXManagerFrame::make(kLXMsgIdStateUpdated, Value(stateDictionary()));
}

// Decides by the user noted at check-in. A client with no entry is refused whenever consent is
// required.
bool ClassicWorld::consented(uint64_t client) const {
  if (!options_.requiresConsent) return true;
  platform::MutexLock lock(mutex_);
  auto c = clients_.find(client);
  if (c == clients_.end()) return false;
  auto answer = consent_.find(c->second.user);
  return answer != consent_.end() && answer->second;
}

// Takes the oldest queued failure, or gives nullopt when the request may proceed. Callers test
// whether a value is present, so a queued 0 still makes the request fail, although the result it
// carries reads as success.
std::optional<int64_t> ClassicWorld::takeFailure(uint16_t msgId) {
  platform::MutexLock lock(mutex_);
  auto it = failures_.find(msgId);
  if (it == failures_.end() || it->second.empty()) return std::nullopt;
  int64_t result = it->second.front();
  it->second.erase(it->second.begin());
  return result;
}

// The pointer leads into devices_, which nothing here changes after construction, so it stays
// valid while the world lives. A value that is not a UUID gives null, as does an unknown device.
const SimulatedClassicDevice* ClassicWorld::deviceFor(const Value& identifier) const {
  const platform::Uuid* id = identifier.uuid();
  if (!id) return nullptr;
  for (const auto& d : devices_)
    if (d.identifier == *id) return &d;
  return nullptr;
}

void ClassicWorld::reply(const ReceivedFrame& frame, const Value::Dictionary& answer) {
  if (auto daemon = daemonRef()) daemon->reply(frame, LXIpcCreateIPCDictionaryWithObDictionary(answer));
}

void ClassicWorld::push(uint64_t client, uint16_t msgId, const Value::Dictionary& args) {
  if (auto daemon = daemonRef()) daemon->push(client, LXManagerFrame::make(msgId, Value(args)));
}

// Clients that have not finished checking in are skipped. The ids are copied first because push
// goes through daemonRef, which locks mutex_.
void ClassicWorld::pushToAll(uint16_t msgId, const Value::Dictionary& args) {
  std::vector<uint64_t> targets;
  {
    platform::MutexLock lock(mutex_);
    for (const auto& [id, client] : clients_)
      if (client.checkedIn) targets.push_back(id);
  }
  for (uint64_t client : targets) push(client, msgId, args);
}

// ---- Frames ---------------------------------------------------------------------------------

bool ClassicWorld::handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) {
  // Only the bookkeeping below runs on the caller's thread. Handling is queued, so a true result
  // means the frame was taken, not that it has been answered.
  if (frame.service != kClassicService) return false;
  {
    platform::MutexLock lock(mutex_);
    // The world learns its daemon from the first frame it gets, and a new one once the old has
    // expired.
    if (daemon_.expired()) daemon_ = daemon.weak_from_this();
    if (LXManagerFrame::msgId(frame.message) == kLXMsgIdCheckIn) {
      // The user the client runs as, for the consent the world has recorded.
      if (auto info = daemon.client(frame.clientId)) clients_[frame.clientId].user = info->credentials.uid;
    }
  }
  queue_->async([self = shared_from_this(), frame] { self->handle(frame); });
  return true;
}

// Copies only the id, since the block outlives the call. Device connection states stay, because
// they are shared by all clients.
void ClassicWorld::clientDisconnected(StandInDaemon&, const ClientInfo& client) {
  queue_->async([self = shared_from_this(), id = client.id] {
    // Must come before the lock, because closeChannelsOf takes mutex_ itself.
    self->closeChannelsOf(id, nullptr);
    platform::MutexLock lock(self->mutex_);
    self->clients_.erase(id);
  });
}

// Runs on queue_, one frame at a time, so the steps of a request are not interleaved with those of
// another. Most requests are answered by pushes; those that expect a direct answer use reply.
void ClassicWorld::handle(const ReceivedFrame& frame) {
  const uint16_t msgId = LXManagerFrame::msgId(frame.message);
  const Value::Dictionary args = LXManagerFrame::argsDictionary(frame.message);
  const uint64_t client = frame.clientId;
  const Value& device = LXArg(args, kLXMsgArgDeviceUUID);
  auto result = [&](std::optional<int64_t> failure) { return Value(failure.value_or(kResultSuccess)); };

  switch (msgId) {
    case kLXMsgIdCheckIn: {
      const bool consentRequired = options_.requiresConsent;
      {
        platform::MutexLock lock(mutex_);
        clients_[client].checkedIn = true;
      }
      // Tells the client whether consent is needed at all, not whether its user has given it. The
      // current state follows as a second message.
      push(client, kLXMsgIdConsentRequired, {{kLXMsgArgRequiresPRV, Value(consentRequired)}});
      if (auto daemon = daemonRef()) daemon->push(client, stateMessage());
      return;
    }
    case kLXMsgIdCheckOut:
      // Channels are closed without closed messages, and before the entry goes. No answer is sent.
      closeChannelsOf(client, nullptr);
      {
        platform::MutexLock lock(mutex_);
        clients_.erase(client);
      }
      return;
    case kLXMsgIdLocalStateQuery:
      reply(frame, stateDictionary());
      return;
    case kLXMsgIdClassicSetPowerState:
    case kLXMsgIdClassicSetConnectable:
    case kLXMsgIdClassicSetDiscoverable: {
      // A queued failure makes the request vanish: the state stays and no message follows, so the
      // client sees only that no update comes.
      if (takeFailure(msgId)) return;
      {
        platform::MutexLock lock(mutex_);
        if (msgId == kLXMsgIdClassicSetPowerState) {
          // Zero means off and any other number on, which differs from the 1 and 2 that
          // stateDictionary reports. Powering off also ends all inquiries, as in setPowered.
          powered_ = LXIntegerBits(LXArg(args, kLXMsgArgBTPowerState)) != 0;
          if (!powered_)
            for (auto& [id, c] : clients_) c.inquiry.reset();
        } else if (msgId == kLXMsgIdClassicSetConnectable) {
          connectable_ = LXIntegerBits(LXArg(args, kLXMsgArgConnectableState)) != 0;
        } else {
          discoverable_ = LXIntegerBits(LXArg(args, kLXMsgArgDiscoverableState)) != 0;
        }
      }
      // Goes to all clients of the service and not just the sender, since these settings belong to
      // the shared adapter.
      if (auto daemon = daemonRef()) daemon->pushAll(stateMessage(), kClassicService);
      return;
    }
    case kLXMsgIdClassicStartInquiry:
      if (takeFailure(msgId)) return;
      startInquiry(client, args);
      return;
    case kLXMsgIdClassicStopInquiry: {
      {
        platform::MutexLock lock(mutex_);
        // Ends this client's inquiry only. The state is sent back even if none was running.
        if (auto it = clients_.find(client); it != clients_.end()) it->second.inquiry.reset();
      }
      push(client, kLXMsgIdStateUpdated, stateDictionary());
      return;
    }
    case kLXMsgIdClassicAddService: {
      auto failure = takeFailure(msgId);
      // One message id covers three requests. A frame that wants a reply stores a raw record and
      // gets its handle, one with a service UUID stores that UUID and gets ServiceAdded, and
      // anything else stores an empty record and gets SDPRecordAdded.
      if (frame.wantsReply) {
        // A raw record: its handle.
        uint32_t handle = 0;
        if (const Data* record = LXArg(args, kLXMsgArgSDPRecordData).data(); record && !failure) {
          platform::MutexLock lock(mutex_);
          handle = nextHandle_++;
          sdpRecords_[handle] = *record;
        }
        // Zero means nothing was stored, because the bytes were missing or a failure was queued,
        // and the reply is then empty. Zero must therefore never be given out as a handle.
        reply(frame, handle ? Value::Dictionary{{kLXMsgArgServiceHandle, Value(handle)}} : Value::Dictionary{});
        return;
      }
      if (auto uuid = uuidBytes(LXArg(args, kLXMsgArgServiceUUID))) {
        if (!failure) {
          platform::MutexLock lock(mutex_);
          sdpServices_.push_back(*uuid);
        }
        push(client, kLXMsgIdClassicServiceAdded, {{kLXMsgArgServiceUUID, Value(*uuid)}, {kLXMsgArgResult, result(failure)}});
        return;
      }
      Value::Dictionary answer{{kLXMsgArgResult, result(failure)}};
      // The UUID arrives under a different key than in the branch above but goes back as the
      // service UUID.
      if (auto uuid = uuidBytes(LXArg(args, kLXMsgArgUUID))) answer.emplace(kLXMsgArgServiceUUID, Value(*uuid));
      if (!failure) {
        platform::MutexLock lock(mutex_);
        sdpRecords_[nextHandle_++] = Data();
      }
      push(client, kLXMsgIdClassicSDPRecordAdded, answer);
      return;
    }
    case kLXMsgIdClassicRemoveService: {
      platform::MutexLock lock(mutex_);
      // Adding does not check for duplicates, so this removes all copies of the UUID. A message
      // may carry a UUID, a handle or both, and gets no answer.
      if (auto uuid = uuidBytes(LXArg(args, kLXMsgArgServiceUUID)))
        std::erase_if(sdpServices_, [&](const Data& d) { return sameUUID(d, *uuid); });
      if (auto handle = LXArg(args, kLXMsgArgServiceHandle).asUInt64()) sdpRecords_.erase(static_cast<uint32_t>(*handle));
      return;
    }
    case kLXMsgIdClassicRemoveAllServices: {
      platform::MutexLock lock(mutex_);
      sdpServices_.clear();
      sdpRecords_.clear();
      return;
    }
    case kLXMsgIdClassicGetLocalSDPDatabase: {
      Data database;
      {
        platform::MutexLock lock(mutex_);
        // The records are joined end to end without separators, and empty ones add nothing. UUIDs
        // kept in sdpServices_ are not part of the result.
        for (const auto& [handle, record] : sdpRecords_) database.insert(database.end(), record.begin(), record.end());
      }
      reply(frame, {{kLXMsgArgSDPRecordData, Value(std::move(database))}});
      return;
    }
    case kLXMsgIdClassicInquiryListAdd: {
      auto failure = takeFailure(msgId);
      auto uuid = uuidBytes(LXArg(args, kLXMsgArgServiceUUID));
      if (uuid && !failure) {
        platform::MutexLock lock(mutex_);
        inquiryList_.push_back(*uuid);
      }
      push(client, kLXMsgIdClassicInquiryServiceAdded,
           {{kLXMsgArgServiceUUID, uuid ? Value(*uuid) : Value::null()}, {kLXMsgArgResult, result(failure)}});
      return;
    }
    case kLXMsgIdClassicInquiryListRemove: {
      platform::MutexLock lock(mutex_);
      if (auto uuid = uuidBytes(LXArg(args, kLXMsgArgServiceUUID)))
        std::erase_if(inquiryList_, [&](const Data& d) { return sameUUID(d, *uuid); });
      return;
    }
    case kLXMsgIdClassicInquiryListRemoveAll: {
      platform::MutexLock lock(mutex_);
      inquiryList_.clear();
      return;
    }
    case kLXMsgIdClassicPeerSetting: {
      // Recorded always; a connected device also takes it, as an accessory would.
      {
        platform::MutexLock lock(mutex_);
        recorded_.emplace_back(msgId, args);
      }
      const SimulatedClassicDevice* d = deviceFor(device);
      // There is no direct answer: the client learns the outcome from the update that applySetting
      // pushes. For an unknown or unconnected device the request is only recorded.
      if (d && LXIntegerBits(deviceInfo(*d)[kLXMsgArgInternalState]) == kInternalConnected) applySetting(*d, args);
      return;
    }
    case kLXMsgIdClassicSetTestMode:
    case kLXMsgIdClassicConfigureRFCOMMChannel:
    case kLXMsgIdClassicSecureBluetooth:
    case kLXMsgIdClassicAlertUserNotificationIsReady: {
      // Recorded only; nothing here is granted from what a client sends.
      platform::MutexLock lock(mutex_);
      recorded_.emplace_back(msgId, args);
      return;
    }
    case kLXMsgIdClassicRetrievePeers: {
      Value::Array list;
      // Without consent the list is empty and no queued failure is used up, because takeFailure is
      // not reached. A failure gives the same empty list, so the client cannot tell the two apart.
      if (consented(client) && !takeFailure(msgId)) {
        const Value& connectedFilter = LXArg(args, kLXMsgArgConnectionState);
        // A device must pass all filters that are present, and an absent one does not restrict. A
        // filter that is present but empty matches no device, unlike an empty service filter in an
        // inquiry, which matches all.
        const Value::Array* serviceFilter = LXArg(args, kLXMsgArgServiceUUIDs).array();
        const Value::Array* idFilter = LXArg(args, kLXMsgArgUUIDs).array();
        for (const auto& d : devices_) {
          if (!d.paired) continue;
          Value::Dictionary info = deviceInfo(d);
          const bool connected = LXIntegerBits(info[kLXMsgArgInternalState]) == kInternalConnected;
          // A non-zero filter keeps connected devices and zero keeps the others. A device still
          // connecting counts as not connected.
          if (!connectedFilter.isNil() && (LXIntegerBits(connectedFilter) != 0) != connected) continue;
          if (serviceFilter) {
            bool any = false;
            for (const Value& want : *serviceFilter)
              for (const auto& s : d.services)
                if (auto w = uuidBytes(want); w && sameUUID(*w, s.uuid)) any = true;
            if (!any) continue;
          }
          if (idFilter && std::none_of(idFilter->begin(), idFilter->end(),
                                       [&](const Value& id) { return id.uuid() && *id.uuid() == d.identifier; }))
            continue;
          list.emplace_back(std::move(info));
        }
      }
      reply(frame, {{kLXMsgArgDevices, Value(std::move(list))}});
      return;
    }
    case kLXMsgIdClassicRetrievePeerByAddress: {
      const std::string* address = LXArg(args, kLXMsgArgAddressString).string();
      Value::Dictionary answer;
      // The answer holds one device dictionary, not an array as in RetrievePeers, and emplace
      // keeps the first match. Unpaired devices are found as well.
      if (address && consented(client) && !takeFailure(msgId))
        for (const auto& d : devices_)
          if (d.address == *address) answer.emplace(kLXMsgArgDevices, Value(deviceInfo(d)));
      reply(frame, answer);
      return;
    }
    case kLXMsgIdClassicGetPeerState: {
      const SimulatedClassicDevice* d = deviceFor(device);
      // Needs no consent and uses up no queued failure. An unknown device gets an empty reply.
      reply(frame, d ? Value::Dictionary{{kLXMsgArgState, Value(deviceInfo(*d))}} : Value::Dictionary{});
      return;
    }
    case kLXMsgIdClassicConnectPeer: {
      const SimulatedClassicDevice* d = deviceFor(device);
      // The first reason found wins: a queued failure, then missing consent, then an unknown or
      // unconnectable device. The last check also guarantees that d is not null below.
      std::optional<int64_t> failure = takeFailure(msgId);
      if (!failure && !consented(client)) failure = kResultNotAllowed;
      if (!failure && (!d || !d->connectable)) failure = kResultDeviceInvalid;
      if (failure) {
        // Sends back the device value exactly as received, because there may be no known device to
        // take it from.
        push(client, kLXMsgIdClassicConnectionCompleted,
             {{kLXMsgArgDeviceUUID, device}, {kLXMsgArgResult, Value(*failure)},
              {kLXMsgArgInternalState, Value(kInternalDisconnected)}});
        return;
      }
      {
        // deviceInfo reads connectionState_, so each state must be stored before its message is
        // built. The client sees connecting and then connected, as with a real link. The state is
        // held per device, so other clients' requests find it connected too, though they are not
        // told.
        platform::MutexLock lock(mutex_);
        connectionState_[d->identifier] = kInternalConnecting;
      }
      push(client, kLXMsgIdClassicConnectionStateUpdated, deviceInfo(*d));
      {
        platform::MutexLock lock(mutex_);
        connectionState_[d->identifier] = kInternalConnected;
      }
      Value::Dictionary done = deviceInfo(*d);
      done.insert_or_assign(kLXMsgArgResult, Value(kResultSuccess));
      done.insert_or_assign(kLXMsgArgIsLinkEncrypted, Value(true));
      done.insert_or_assign(kLXMsgArgConnectionTransport, Value(1));
      done.insert_or_assign(kLXMsgArgIsIncoming, Value(false));
      push(client, kLXMsgIdClassicConnectionCompleted, done);
      return;
    }
    case kLXMsgIdClassicCancelPeerConnection: {
      const SimulatedClassicDevice* d = deviceFor(device);
      auto failure = takeFailure(msgId);
      if (d && !failure) {
        // Closes only this client's channels, while the disconnected state set below holds for all
        // clients. It comes before the lock because it takes mutex_ itself.
        closeChannelsOf(client, &d->identifier);
        platform::MutexLock lock(mutex_);
        connectionState_[d->identifier] = kInternalDisconnected;
      }
      // An unknown device reports 8 even if a queued failure was taken for this request.
      push(client, kLXMsgIdClassicDisconnectionCompleted,
           {{kLXMsgArgDeviceUUID, device},
            {kLXMsgArgResult, d ? result(failure) : Value(kResultDeviceInvalid)},
            {kLXMsgArgInternalState, Value(kInternalDisconnected)}});
      return;
    }
    case kLXMsgIdClassicOpenRFCOMMChannel:
    case kLXMsgIdL2CAPOpen: {
      const bool rfcomm = msgId == kLXMsgIdClassicOpenRFCOMMChannel;
      // Only the low 16 bits count, so 0x10003 opens id 3. The close request converts in the same
      // way, so both arrive at the same channel key.
      const uint16_t id = static_cast<uint16_t>(LXIntegerBits(LXArg(args, rfcomm ? kLXMsgArgRFCOMMChannelID : kLXMsgArgPSM)));
      const SimulatedClassicDevice* d = deviceFor(device);
      // Checks run from a queued failure to an unknown device, a missing connection and last an
      // unknown service. On the connected default headphones RFCOMM channel 4 gives 1900, while
      // channel 5 opens.
      std::optional<int64_t> failure = takeFailure(msgId);
      if (!failure && !d) failure = kResultDeviceInvalid;
      if (!failure) {
        platform::MutexLock lock(mutex_);
        auto it = connectionState_.find(d->identifier);
        if (it == connectionState_.end() || it->second != kInternalConnected) failure = kResultNotAllowed;
      }
      if (!failure) {
        const bool known = std::any_of(d->services.begin(), d->services.end(), [&](const SimulatedClassicService& s) {
          // An empty optional equals no number, so a service without a channel or PSM does not
          // match even id 0.
          return rfcomm ? s.rfcommChannel == id : s.psm == id;
        });
        if (!known) failure = rfcomm ? kResultRFCOMMInvalidChannel : kResultL2CAPNoSuchChannel;
      }
      // openChannel needs a device, so the failure for an unknown one is sent from here. A null d
      // has always set a failure above, which makes the dereference below valid.
      if (failure && !d) {
        push(client, rfcomm ? kLXMsgIdClassicRFCOMMChannelOpened : kLXMsgIdL2CAPChannelOpened,
             {{kLXMsgArgDeviceUUID, device},
              {rfcomm ? kLXMsgArgRFCOMMChannelID : kLXMsgArgPSM, Value(id)},
              {kLXMsgArgResult, Value(*failure)}});
        return;
      }
      openChannel(client, *d, rfcomm, id, false, failure);
      return;
    }
    case kLXMsgIdClassicCloseRFCOMMChannel:
    case kLXMsgIdL2CAPClose: {
      const bool rfcomm = msgId == kLXMsgIdClassicCloseRFCOMMChannel;
      const uint16_t id = static_cast<uint16_t>(LXIntegerBits(LXArg(args, rfcomm ? kLXMsgArgRFCOMMChannelID : kLXMsgArgPSM)));
      const platform::Uuid* id128 = device.uuid();
      // A value that is not a UUID gets no answer. A well-formed but unknown UUID goes on to
      // closeChannel and gets the no-such-channel result.
      if (!id128) return;
      closeChannel(client, *id128, rfcomm, id, false);
      return;
    }
    case kLXMsgIdClassicGetConnectedServices: {
      const SimulatedClassicDevice* d = deviceFor(device);
      const bool connected = d && LXIntegerBits(deviceInfo(*d)[kLXMsgArgInternalState]) == kInternalConnected;
      ConnectedServicesAnswer answer;
      {
        platform::MutexLock lock(mutex_);
        answer = connectedServicesAnswer_;
      }
      // Leaves the request unanswered so that a test can watch how the client copes with the wait.
      if (answer == ConnectedServicesAnswer::NoReply) return;
      Value::Dictionary out;
      if (connected && answer == ConnectedServicesAnswer::Mask)
        out.emplace(kLXMsgArgConnectedServices, Value(d->connectedServices));
      // Sends text where Mask sends a number. A device that is not connected gets an empty reply
      // in either mode.
      if (connected && answer == ConnectedServicesAnswer::OtherKind)
        out.emplace(kLXMsgArgConnectedServices, Value("services"));
      reply(frame, out);
      return;
    }
    default:
      // Every request gets one answer, even one the world knows nothing about (the pairing
      // agent's paired-peers query among them).
      if (frame.wantsReply) reply(frame, {});
      return;
  }
}

// ---- Inquiry --------------------------------------------------------------------------------

void ClassicWorld::startInquiry(uint64_t client, const Value::Dictionary& args) {
  // Built apart and then assigned whole, so a new start replaces the client's running inquiry and
  // forgets which devices it had reported.
  Inquiry inquiry;
  if (const Value::Array* uuids = LXArg(args, kLXMsgArgServiceUUIDs).array())
    for (const Value& u : *uuids)
      if (auto d = uuidBytes(u)) inquiry.serviceFilter.push_back(*d);
  if (auto threshold = LXArg(args, kLXMsgArgRssi).asInt64()) inquiry.rssiThreshold = *threshold;
  inquiry.duplicates = LXIntegerBits(LXArg(args, kLXMsgArgInquiryReportDuplicates)) != 0;
  inquiry.infinite = LXIntegerBits(LXArg(args, kLXMsgArgInquiryInfinite)) != 0;
  const Value& length = LXArg(args, kLXMsgArgInquiryLength);
  // Without a length the default applies. A length that is not an integer becomes 0, which still
  // allows one round, because inquiryTick counts down only after reporting.
  inquiry.roundsLeft = length.isNil() ? options_.defaultInquiryLength : length.asInt64().value_or(0);
  {
    platform::MutexLock lock(mutex_);
    // While powered off the request is dropped, and no state message is sent.
    if (!powered_) return;
    clients_[client].inquiry = std::move(inquiry);
    // One timer serves all clients and keeps running once started. An inquiry begun later joins it
    // mid-interval, so its first round may come sooner than a full interval.
    if (!timer_) {
      timer_ = platform::Timer::make(queue_);
      // A strong reference here would make the world own the timer and the timer's handler own the
      // world, and neither would be destroyed.
      std::weak_ptr<ClassicWorld> weak = weak_from_this();
      timer_->setHandler([weak] {
        if (auto world = weak.lock()) world->inquiryTick();
      });
      timer_->schedule(options_.inquiryInterval, options_.inquiryInterval);
      timer_->resume();
    }
  }
  push(client, kLXMsgIdStateUpdated, stateDictionary());
}

void ClassicWorld::inquiryTick() {
  // Findings are gathered under the lock and sent after it, because deviceInfo and push lock
  // mutex_ themselves.
  std::vector<std::pair<uint64_t, size_t>> reports;  // client, device index
  std::vector<uint64_t> finished;
  {
    platform::MutexLock lock(mutex_);
    for (auto& [id, client] : clients_) {
      if (!client.inquiry) continue;
      Inquiry& q = *client.inquiry;
      // Without the user's consent the inquiry runs but yields nothing.
      auto answer = consent_.find(client.user);
      // Looked up on each round, so consent recorded during an inquiry takes effect at the next
      // one. The same rule as consented(), which cannot be called here because it takes the lock
      // already held.
      const bool allowed = !options_.requiresConsent || (answer != consent_.end() && answer->second);
      for (size_t i = 0; allowed && i < devices_.size(); ++i) {
        const SimulatedClassicDevice& d = devices_[i];
        // A threshold of -70 keeps the default devices at -48 and -61 and skips the one at -83.
        if (q.rssiThreshold && d.rssi < *q.rssiThreshold) continue;
        if (!q.serviceFilter.empty()) {
          bool any = false;
          for (const Data& want : q.serviceFilter)
            for (const auto& s : d.services) any = any || sameUUID(want, s.uuid);
          if (!any) continue;
        }
        if (!q.duplicates && q.reported.count(i)) continue;
        // One new device per round, as an inquiry finds them over time.
        q.reported.insert(i);
        reports.emplace_back(id, i);
        // With duplicates allowed the loop goes on, and each round reports all matching devices.
        // Without them and without filters, the three default devices take three rounds, so a
        // length of 2 never reaches the third.
        if (!q.duplicates) break;
      }
      // An infinite inquiry skips the countdown altogether. A length of 3 falls to 2, 1 and 0 and
      // ends in its third round. q refers into the inquiry and must not be used after the reset.
      if (!q.infinite && --q.roundsLeft <= 0) {
        client.inquiry.reset();
        finished.push_back(id);
      }
    }
  }
  // Results go out before the final state, so a client hears of the last device before it learns
  // that the inquiry has ended.
  for (const auto& [client, index] : reports) push(client, kLXMsgIdClassicInquiryResult, deviceInfo(devices_[index]));
  for (uint64_t client : finished) push(client, kLXMsgIdStateUpdated, stateDictionary());
}

// ---- Channels -------------------------------------------------------------------------------

std::shared_ptr<ClassicWorld::Channel> ClassicWorld::takeChannel(const ChannelKey& key) {
  // Removes the entry but hands the channel to the caller, so its destructor, which joins the
  // pump, runs after this lock is released.
  platform::MutexLock lock(mutex_);
  auto it = channels_.find(key);
  if (it == channels_.end()) return nullptr;
  auto channel = it->second;
  channels_.erase(it);
  return channel;
}

// Reports an opened channel to the client, or only the failure if one is passed in. On success it
// starts the pump, files the channel under its key and sends the other socket end along with the
// message.
void ClassicWorld::openChannel(uint64_t client, const SimulatedClassicDevice& d, bool rfcomm, uint16_t id,
                               bool incoming, std::optional<int64_t> failure) {
  const uint16_t openedId = rfcomm ? kLXMsgIdClassicRFCOMMChannelOpened : kLXMsgIdL2CAPChannelOpened;
  Value::Dictionary args{{kLXMsgArgDeviceUUID, Value(d.identifier)},
                         {rfcomm ? kLXMsgArgRFCOMMChannelID : kLXMsgArgPSM, Value(id)},
                         {kLXMsgArgIsIncoming, Value(incoming)},
                         {kLXMsgArgResult, Value(failure.value_or(kResultSuccess))}};
  if (rfcomm) args.emplace(kLXMsgArgMTU, Value(kRFCOMMMTU));
  else args.emplace(kLXMsgArgOutMTU, Value(kL2CAPMTU));
  // emplace keeps the first matching service. An incoming channel with an id the device does not
  // list carries no service UUID.
  for (const auto& s : d.services)
    if (rfcomm ? s.rfcommChannel == id : s.psm == id) args.emplace(kLXMsgArgServiceUUID, Value(s.uuid));
  if (failure) {
    push(client, openedId, args);
    return;
  }
  SocketKind kind;
  ChannelBehaviour behaviour;
  {
    platform::MutexLock lock(mutex_);
    kind = socketKind_;
    behaviour = behaviour_;
  }
  if (kind == SocketKind::Integer) args.emplace(kLXMsgArgSocket, Value(7));
  if (kind == SocketKind::Uuid) args.emplace(kLXMsgArgSocket, Value(platform::Uuid::random()));
  // For these kinds the message says success but holds no usable socket, and no channel is stored.
  // A later close therefore gets the no-such-channel result.
  if (kind != SocketKind::Descriptor) {
    push(client, openedId, args);
    return;
  }
  int ends[2];
  // No signal or retry here: if the pair cannot be made, the result is changed to an error and the
  // message goes out without a socket.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    args.insert_or_assign(kLXMsgArgResult, Value(rfcomm ? 1903 : 1805));
    push(client, openedId, args);
    return;
  }
  auto channel = std::make_shared<Channel>();
  channel->fd = ends[0];
  const size_t chunk = options_.sourceChunk;
  // The pump captures the descriptor, its settings and the counters, but not the world or mutex_.
  // It therefore cannot keep the world alive, and joining it cannot wait on the world's lock.
  channel->pump = std::thread([fd = ends[0], behaviour, chunk, received = bytesReceived_, sent = bytesSent_] {
    // At least 4096 bytes, so a small chunk still leaves room to receive, and never less than
    // chunk, so the Source send stays inside the buffer. The fill is the payload Source sends.
    std::vector<uint8_t> buffer(std::max<size_t>(chunk, 4096), 0x5A);
    if (behaviour == ChannelBehaviour::Source) {
      for (;;) {
        // Blocks once the client stops reading, until the client's end or the Channel destructor
        // breaks the connection. MSG_NOSIGNAL turns a closed peer into an error, where a SIGPIPE
        // would by default end the process.
        ssize_t n = ::send(fd, buffer.data(), chunk, MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR) return;
        if (n > 0) sent->fetch_add(static_cast<uint64_t>(n));
      }
    }
    for (;;) {
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the other end has closed and a negative value is a real error, since EINTR was
      // handled above. The map entry stays until something closes the channel.
      if (n <= 0) return;
      received->fetch_add(static_cast<uint64_t>(n));
      if (behaviour != ChannelBehaviour::Echo) continue;
      // send may take only part of the data, so the rest is sent from where it stopped. If 4096
      // bytes came in and 1000 went out, the next call sends 3096 from offset 1000.
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::send(fd, buffer.data() + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        off += w;
        sent->fetch_add(static_cast<uint64_t>(w));
      }
    }
  });
  // Opening a key again replaces its older channel without a closed message. The old one is held
  // here, outside the locked block, so that its pump is joined without the lock.
  std::shared_ptr<Channel> replaced;
  {
    platform::MutexLock lock(mutex_);
    auto& slot = channels_[ChannelKey{client, d.identifier, rfcomm, id}];
    replaced = std::move(slot);
    slot = channel;
  }
  // The client's end travels as a descriptor; the frame owns it until the transport sends it.
  IpcValue frame = LXManagerFrame::make(openedId, Value(args));
  // The socket is added in IPC form, because the argument dictionary built above carries no
  // descriptor. The arguments are taken out, extended and put back into the frame.
  IpcValue ipcArgs = *LXManagerFrame::ipcArgs(frame);
  ipcArgs.set(kLXMsgArgSocket, IpcValue::adoptFd(ends[1]));
  frame.set(kLXMsgArgs, std::move(ipcArgs));
  if (auto daemon = daemonRef()) daemon->push(client, frame);
}

// Answers the client whether or not the channel existed, with the result telling which. A second
// close of the same id thus gets 1901 for RFCOMM or 1800 for L2CAP.
void ClassicWorld::closeChannel(uint64_t client, const platform::Uuid& device, bool rfcomm, uint16_t id, bool remote) {
  (void)remote;
  std::shared_ptr<Channel> channel = takeChannel(ChannelKey{client, device, rfcomm, id});
  const uint16_t closedId = rfcomm ? kLXMsgIdClassicRFCOMMChannelClosed : kLXMsgIdL2CAPChannelClosed;
  const int64_t result = channel ? kResultSuccess : (rfcomm ? kResultNoSuchRFCOMMConnection : kResultL2CAPNoSuchChannel);
  // Done before the push, so the pump has ended and the socket is closed by the time the client
  // hears of it.
  channel.reset();  // the world's end closes
  push(client, closedId,
       {{kLXMsgArgDeviceUUID, Value(device)},
        {rfcomm ? kLXMsgArgRFCOMMChannelID : kLXMsgArgPSM, Value(id)},
        {kLXMsgArgResult, Value(result)}});
}

// Drops a client's channels to one device, or to all devices when device is null. It sends
// nothing, so callers announce the change where needed, and it must be called without mutex_ held.
void ClassicWorld::closeChannelsOf(uint64_t client, const platform::Uuid* device) {
  std::vector<std::shared_ptr<Channel>> gone;
  platform::MutexLock lock(mutex_);
  for (auto it = channels_.begin(); it != channels_.end();) {
    if (std::get<0>(it->first) == client && (!device || std::get<1>(it->first) == *device)) {
      gone.push_back(std::move(it->second));
      it = channels_.erase(it);
    } else {
      ++it;
    }
  }
  // `gone` joins the pumps after the lock is released (declared before the lock guard).
}

}  // namespace lxdaemon
