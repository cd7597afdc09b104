#include <luxwire/le/LXPeripheral.h>

#include "core/LXDelegateFlags.h"
#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXRouteTable.h>
#include "le/LXAttProtocol.h"
#include "le/LXAttributeMerge.h"
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/le/LXCharacteristic.h>
#include <luxwire/le/LXDescriptor.h>
#include <luxwire/le/LXService.h>
#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXUUID.h>
#include "platform/assert/Assert.h"

using platform::Ref;
using platform::Value;
using lx_le_detail::stringOrNone;

namespace {

std::optional<platform::Uuid> uuidOrNone(const Value& value) {
  if (const platform::Uuid* u = value.uuid()) return *u;
  return std::nullopt;
}

Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

using D = LXPeripheralDelegate;
// The capability flags, each beside the delegate member that turns it on.
constexpr LXDelegateFlagTable kDelegateFlags(
    LXPeripheralDelegateFlagCount,
    LXFlagFor(LXPeripheralDelegateFlagDidUpdateName, &D::peripheralDidUpdateName),
    LXFlagFor(LXPeripheralDelegateFlagDidModifyServices, &D::didModifyServices),
    LXFlagFor(LXPeripheralDelegateFlagDidReadRSSI, &D::didReadRSSI),
    LXFlagFor(LXPeripheralDelegateFlagDidUpdateRSSI, &D::peripheralDidUpdateRSSI),
    LXFlagFor(LXPeripheralDelegateFlagDidDiscoverServices, &D::didDiscoverServices),
    LXFlagFor(LXPeripheralDelegateFlagDidDiscoverIncludedServices, &D::didDiscoverIncludedServicesForService),
    LXFlagFor(LXPeripheralDelegateFlagDidDiscoverCharacteristics, &D::didDiscoverCharacteristicsForService),
    LXFlagFor(LXPeripheralDelegateFlagDidUpdateCharacteristicValue, &D::didUpdateValueForCharacteristic),
    LXFlagFor(LXPeripheralDelegateFlagDidWriteCharacteristicValue, &D::didWriteValueForCharacteristic),
    LXFlagFor(LXPeripheralDelegateFlagDidNotifyCharacteristicValue, &D::didUpdateNotificationStateForCharacteristic),
    LXFlagFor(LXPeripheralDelegateFlagDidDiscoverDescriptors, &D::didDiscoverDescriptorsForCharacteristic),
    LXFlagFor(LXPeripheralDelegateFlagDidUpdateDescriptorValue, &D::didUpdateValueForDescriptor),
    LXFlagFor(LXPeripheralDelegateFlagDidWriteDescriptorValue, &D::didWriteValueForDescriptor),
    LXFlagFor(LXPeripheralDelegateFlagDidReceiveTimeSync, &D::didReceiveTimeSyncWithReferenceTime),
    LXFlagFor(LXPeripheralDelegateFlagDidOpenL2CAPChannel, &D::didOpenL2CAPChannel),
    LXFlagFor(LXPeripheralDelegateFlagDidCloseL2CAPChannel, &D::didCloseL2CAPChannel));

// The misuse texts of requests whose answering delegate member is missing: "API MISUSE: "
// <doing> <the peripheral> " while delegate is either nil or does not implement " <member>.
struct MisuseText {
  uint32_t flag;
  const char* doing;
  const char* member;
};
constexpr MisuseText kMisuseTexts[] = {
    {LXPeripheralDelegateFlagDidReadRSSI, "Reading RSSI for peripheral", "peripheral:didReadRSSI:error:"},
    {LXPeripheralDelegateFlagDidDiscoverServices, "Discovering services for peripheral", "peripheral:didDiscoverServices:"},
    {LXPeripheralDelegateFlagDidDiscoverIncludedServices, "Discovering included services for peripheral",
     "peripheral:didDiscoverIncludedServicesForService:error:"},
    {LXPeripheralDelegateFlagDidDiscoverCharacteristics, "Discovering characteristics on peripheral",
     "peripheral:didDiscoverCharacteristicsForService:error:"},
    {LXPeripheralDelegateFlagDidUpdateCharacteristicValue, "Reading characteristic value for peripheral",
     "peripheral:didUpdateValueForCharacteristic:error:"},
    {LXPeripheralDelegateFlagDidDiscoverDescriptors, "Discovering characteristic descriptors for peripheral",
     "peripheral:didDiscoverDescriptorsForCharacteristic:error:"},
    {LXPeripheralDelegateFlagDidUpdateDescriptorValue, "Reading descriptor value for peripheral",
     "peripheral:didUpdateValueForDescriptor:error:"},
};

// The misuse log of a request whose answer the delegate would not receive; the request is
// sent all the same.
void checkDelegateFlag(const LXPeripheral& peripheral, uint32_t flag) {
  if (peripheral.delegateFlags() & flag) return;
  for (const MisuseText& m : kMisuseTexts)
    if (m.flag == flag)
      LXLogComponent().error("API MISUSE: %s %@ while delegate is either nil or does not implement %s", m.doing,
                             &peripheral, m.member);
}

bool required(bool holds, const char* condition) {
  return LX_ASSERT_MSG(holds, "Invalid parameter not satisfying: %s", condition);
}

// A list of UUIDs for a discovery request: the array given, an empty one for nil.
Value uuidList(const Value& list) { return list.array() ? list : Value(Value::Array{}); }

constexpr uint64_t kWriteWithoutResponseProperty = 0x04;
constexpr uint64_t kMaximumAttributeValueLength = 512;

}  // namespace

// ---- Creation and release -------------------------------------------------------------------

LXPeripheral::LXPeripheral(const platform::Uuid& identifier, const Value::Dictionary& info,
                           const Ref<LXCentralManager>& manager)
    : LXPeer(identifier, info, manager) {
  name_.write(stringOrNone(LXArg(info, kLXMsgArgName)));
  appearance_.store(static_cast<uint16_t>(
      LXIntegerBits(LXArg(info, kLXMsgArgAdvertisementData)[kLXAdvDataAppearance]) & 0xFFFF));
  isConnectedToSystem_.store(LXArg(info, kLXMsgArgConnectionState).asBool().value_or(false));
  tidingsAuthorized_.store(LXArg(info, kLXMsgArgTidingsAuthorization).asBool().value_or(false));
  const Value& visible = LXArg(info, kLXMsgArgVisibleInSettings);
  visibleInSettings_.store(visible.isNil() ? true : visible.asBool().value_or(false));
  stableIdentifier_.write(stringOrNone(LXArg(info, kLXMsgArgWhbStableIdentifier)));
  remoteControllerId_.write(stringOrNone(LXArg(info, kLXMsgArgWhbRemoteControllerId)));
  updateTrovaraInfo(info);
}

Ref<LXPeripheral> LXPeripheral::initWithCentralManager(const Ref<LXCentralManager>& manager,
                                                       const Value::Dictionary& info) {
  std::optional<platform::Uuid> identifier = identifierFromInfo(info);
  if (!identifier) return nullptr;
  return Ref<LXPeripheral>(new LXPeripheral(*identifier, info, manager));
}

LXPeripheral::~LXPeripheral() {
  l2capChannels_.removeAll();
  Ref<LXManager> owner = manager();
  const LXPeripheralState s = state();
  if (!owner || s == LXPeripheralStateDisconnected) return;
  if (s == LXPeripheralStateConnected)
    LXLogComponent().error(
        "API MISUSE: Forcing disconnection of unused peripheral %@. Did you forget to cancel the connection?", this);
  else if (s == LXPeripheralStateConnecting)
    LXLogComponent().error(
        "API MISUSE: Cancelling connection for unused peripheral %@, Did you forget to keep a reference to it?", this);
  // The dying object cannot be handed on: the manager cancels by identifier.
  if (auto* central = dynamic_cast<LXCentralManager*>(owner.get()))
    central->_cancelPeripheralConnectionWithIdentifier(identifier());
}

// ---- Delegate -------------------------------------------------------------------------------

Ref<LXPeripheralDelegate> LXPeripheral::delegate() const {
  return delegate_.read([](const auto& weak) { return weak.lock(); });
}

void LXPeripheral::setDelegate(const Ref<LXPeripheralDelegate>& delegate) {
  const uint32_t flags = kDelegateFlags.flagsOf(delegate.get());
  delegate_.update([&](auto& weak) {
    weak = delegate;
    delegateFlags_.store(flags);
  });
}

// ---- Fields ---------------------------------------------------------------------------------

std::optional<std::string> LXPeripheral::name() const { return name_.read(); }
void LXPeripheral::setName(std::optional<std::string> name) { name_.write(std::move(name)); }

Value LXPeripheral::RSSI() const { return rssi_.read(); }
void LXPeripheral::setRSSI(const Value& rssi) { rssi_.write(rssi); }

std::optional<std::vector<Ref<LXService>>> LXPeripheral::services() const { return services_.read(); }
void LXPeripheral::setServices(std::optional<std::vector<Ref<LXService>>> services) {
  services_.write(std::move(services));
}

uint32_t LXPeripheral::writesPending() const {
  return write_.read([](const WriteState& w) { return w.writesPending; });
}
void LXPeripheral::setWritesPending(uint32_t count) {
  write_.update([count](WriteState& w) { w.writesPending = count; });
}
bool LXPeripheral::canSendWriteWithoutResponse() const {
  return write_.read([](const WriteState& w) { return w.canSendWriteWithoutResponse; });
}
void LXPeripheral::setCanSendWriteWithoutResponse(bool canSend) {
  write_.update([canSend](WriteState& w) { w.canSendWriteWithoutResponse = canSend; });
}

std::vector<Ref<LXL2CAPChannel>> LXPeripheral::l2capChannels() const { return l2capChannels_.channels(); }

std::optional<std::string> LXPeripheral::BDAddress() const { return BDAddress_.read(); }
void LXPeripheral::setBDAddress(std::optional<std::string> address) { BDAddress_.write(std::move(address)); }
std::optional<std::string> LXPeripheral::stableIdentifier() const { return stableIdentifier_.read(); }
void LXPeripheral::setStableIdentifier(std::optional<std::string> identifier) {
  stableIdentifier_.write(std::move(identifier));
}
std::optional<std::string> LXPeripheral::remoteControllerId() const { return remoteControllerId_.read(); }
void LXPeripheral::setRemoteControllerId(std::optional<std::string> identifier) {
  remoteControllerId_.write(std::move(identifier));
}

Value LXPeripheral::trovaraGroupMembers() const {
  return trovara_.read([](const TrovaraInfo& t) { return t.groupMembers; });
}
std::optional<std::string> LXPeripheral::trovaraSerialNumberString() const {
  return trovara_.read([](const TrovaraInfo& t) { return t.serialNumberString; });
}
uint8_t LXPeripheral::trovaraPartIdentifier() const {
  return trovara_.read([](const TrovaraInfo& t) { return t.partIdentifier; });
}
bool LXPeripheral::managedByTrovara() const {
  return trovara_.read([](const TrovaraInfo& t) { return t.managed; });
}
std::optional<platform::Uuid> LXPeripheral::trovaraBeaconIdentifier() const {
  return trovara_.read([](const TrovaraInfo& t) { return t.beaconIdentifier; });
}
std::optional<platform::Uuid> LXPeripheral::trovaraUserIdentifier() const {
  return trovara_.read([](const TrovaraInfo& t) { return t.userIdentifier; });
}

void LXPeripheral::updateFromReport(const Value::Dictionary& info) {
  // Reports of a known device mostly repeat what it has: compare in place and write only
  // what changed.
  if (const std::string* name = LXArg(info, kLXMsgArgName).string()) {
    if (!name_.read([name](const std::optional<std::string>& current) { return current == *name; }))
      name_.write(*name);
  }
  updateTrovaraInfo(info);
  const Value& visible = LXArg(info, kLXMsgArgVisibleInSettings);
  setVisibleInSettings(visible.isNil() ? true : visible.asBool().value_or(false));
}

void LXPeripheral::updateTrovaraInfo(const Value::Dictionary& info) {
  const Value& members = LXArg(info, kLXMsgArgTrovaraGroupMembers);
  TrovaraInfo t;
  t.groupMembers = members.array() ? members : Value();
  t.serialNumberString = stringOrNone(LXArg(info, kLXMsgArgTrovaraSerialNumberString));
  t.partIdentifier = static_cast<uint8_t>(LXIntegerBits(LXArg(info, kLXMsgArgTrovaraPartNumber)) & 0xFF);
  t.managed = LXArg(info, kLXMsgArgTrovaraManaged).asBool().value_or(false);
  t.beaconIdentifier = uuidOrNone(LXArg(info, kLXMsgArgTrovaraBeaconID));
  t.userIdentifier = uuidOrNone(LXArg(info, kLXMsgArgTrovaraUserID));
  if (trovara_.read([&t](const TrovaraInfo& current) { return current == t; })) return;
  trovara_.write(std::move(t));
}

// ---- Sending --------------------------------------------------------------------------------

bool LXPeripheral::sendMsg(uint16_t msgId, Value::Dictionary args) {
  return sendMsgRequiresConnected(msgId, true, std::move(args));
}

bool LXPeripheral::sendMsgRequiresConnected(uint16_t msgId, bool requiresConnected, Value::Dictionary args) {
  Ref<LXManager> owner = manager();
  if (!owner) {
    LXLogComponent().error("WARNING: %@ is not a valid peripheral", this);
    return false;
  }
  if (requiresConnected && !isConnected())
    LXLogComponent().error("API MISUSE: %@ can only accept commands while in the connected state", this);
  args.insert_or_assign(kLXMsgArgDeviceUUID, Value(identifier()));
  return owner->sendMsg(msgId, Value(std::move(args)));
}

Value LXPeripheral::sendSyncMsg(uint16_t msgId, Value::Dictionary args) {
  Ref<LXManager> owner = manager();
  if (!owner) return Value();
  args.insert_or_assign(kLXMsgArgDeviceUUID, Value(identifier()));
  return owner->sendSyncMsg(msgId, Value(std::move(args)));
}

bool LXPeripheral::sendMsg(uint16_t msgId, Value::Dictionary args, ReplyBlock reply) {
  Ref<LXManager> owner = manager();
  if (!owner) return false;
  args.insert_or_assign(kLXMsgArgDeviceUUID, Value(identifier()));
  return owner->sendMsg(msgId, Value(std::move(args)), std::move(reply));
}

// ---- Daemon messages ------------------------------------------------------------------------

void LXPeripheral::handleMsg(uint16_t msgId, const Value::Dictionary& args) {
  using P = LXPeripheral;
  constexpr auto kConnected = LXRouteGuard::Connected;
  constexpr auto kHandler = LXRouteKind::Handler;
  // Ids without a row here go to the base peer.
  static constexpr auto kRoutes = LXMakeRouteTable<P>({
      {kLXMsgIdL2CAPChannelOpened, &P::handleL2CAPChannelOpened, kHandler, kConnected},
      {kLXMsgIdL2CAPChannelClosed, &P::handleL2CAPChannelClosed, kHandler, kConnected},
      {kLXMsgIdL2CAPDataReceived, &P::handleL2CAPChannelDidReceiveData, kHandler, kConnected},
      {kLXMsgIdPeripheralNameUpdated, &P::handleNameUpdated, kHandler, kConnected},
      {kLXMsgIdPeripheralServicesChanged, &P::handleServicesChanged, kHandler, kConnected},
      {kLXMsgIdPeripheralRSSIUpdated, &P::handleRSSIUpdated, kHandler, kConnected},
      {kLXMsgIdPeripheralServicesDiscovered, &P::handleServicesDiscovered, kHandler, kConnected},
      {kLXMsgIdPeripheralTimeSyncResponse, &P::handleTimeSyncResponse},
      {kLXMsgIdPeripheralVisibilityChanged, &P::handleVisibilityChanged},
      {kLXMsgIdIncludedServicesDiscovered, &P::handleServiceIncludedServicesDiscovered, kHandler, kConnected},
      {kLXMsgIdCharacteristicsDiscovered, &P::handleServiceCharacteristicsDiscovered, kHandler, kConnected},
      {kLXMsgIdCharacteristicValueUpdated, &P::handleCharacteristicValueUpdated, kHandler, kConnected},
      {kLXMsgIdCharacteristicValueWritten, &P::handleCharacteristicValueWritten, kHandler, kConnected},
      {kLXMsgIdCharacteristicValueNotifying, &P::handleCharacteristicValueNotifying, kHandler, kConnected},
      {kLXMsgIdDescriptorsDiscovered, &P::handleCharacteristicDescriptorsDiscovered, kHandler, kConnected},
      {kLXMsgIdDescriptorValueUpdated, &P::handleDescriptorValueUpdated, kHandler, kConnected},
      {kLXMsgIdDescriptorValueWritten, &P::handleDescriptorValueWritten, kHandler, kConnected},
  });
  if (!kRoutes.dispatch(*this, msgId, args)) LXPeer::handleMsg(msgId, args);
}

bool LXPeripheral::routeGuardHolds(LXRouteGuard guard, uint16_t msgId) {
  if (guard != LXRouteGuard::Connected || isConnected()) return true;
  LXLogComponent().debug("%@ is not connected, ignoring message: %u", this, msgId);
  return false;
}

template <class Attr, class Op, class Member>
void LXPeripheral::handleAttributeEvent(const Value::Dictionary& args, const char* key, Op operation, Member member,
                                        uint32_t flag) {
  // An attribute of another kind under the handle counts as none.
  Ref<Attr> attribute = std::dynamic_pointer_cast<Attr>(attributeForHandle(LXArg(args, key)));
  if (!attribute) return;
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  if (!error) attribute = ((*attribute).*operation)(args);
  if (!attribute || !(delegateFlags() & flag)) return;
  Ref<LXPeripheralDelegate> d = delegate();
  if (d && (d.get()->*member)) ((d.get()->*member))(self<LXPeripheral>(), attribute, error);
}

void LXPeripheral::handleL2CAPChannelOpened(const Value::Dictionary& args) {
  Ref<platform::Error> error;
  Ref<LXL2CAPChannel> channel = l2capChannels_.channelOpened(self<LXPeripheral>(), manager(), args, error);
  if (!(delegateFlags() & LXPeripheralDelegateFlagDidOpenL2CAPChannel)) return;
  Ref<LXPeripheralDelegate> d = delegate();
  if (d && d->didOpenL2CAPChannel) d->didOpenL2CAPChannel(self<LXPeripheral>(), channel, error);
}

void LXPeripheral::handleL2CAPChannelClosed(const Value::Dictionary& args) {
  Ref<LXL2CAPChannel> channel =
      l2capChannels_.forReport(self<LXPeripheral>(), args, LXL2CAPChannelSet::Report::Closed);
  if (!channel) return;
  channel->handleChannelClosed(args);
  if (delegateFlags() & LXPeripheralDelegateFlagDidCloseL2CAPChannel) {
    Ref<LXPeripheralDelegate> d = delegate();
    if (d && d->didCloseL2CAPChannel) d->didCloseL2CAPChannel(self<LXPeripheral>(), channel);
  }
  l2capChannels_.remove(channel);
}

void LXPeripheral::handleL2CAPChannelDidReceiveData(const Value::Dictionary& args) {
  if (Ref<LXL2CAPChannel> channel =
          l2capChannels_.forReport(self<LXPeripheral>(), args, LXL2CAPChannelSet::Report::DataReceived))
    channel->handleDataReceived(args);
}

// ---- GATT client requests -------------------------------------------------------------------

bool LXPeripheral::_isOwnService(const Ref<LXService>& service) const {
  if (service->peripheral().get() == this) return true;
  LXLogComponent().error("WARNING: %@ is not a valid service for peripheral %@", service, this);
  return false;
}

bool LXPeripheral::_isOwnCharacteristic(const Ref<LXCharacteristic>& characteristic) const {
  if (characteristic->peripheral().get() == this) return true;
  LXLogComponent().error("WARNING: %@ is not a valid characteristic for peripheral %@", characteristic, this);
  return false;
}

bool LXPeripheral::_isOwnDescriptor(const Ref<LXDescriptor>& descriptor) const {
  if (descriptor->peripheral().get() == this) return true;
  LXLogComponent().error("WARNING: %@ is not a valid descriptor for peripheral %@", descriptor, this);
  return false;
}

void LXPeripheral::readRSSI() {
  checkDelegateFlag(*this, LXPeripheralDelegateFlagDidReadRSSI);
  sendMsg(kLXMsgIdReadRSSI);
}

void LXPeripheral::discoverServices(const Value& serviceUUIDs) {
  checkDelegateFlag(*this, LXPeripheralDelegateFlagDidDiscoverServices);
  sendMsg(kLXMsgIdDiscoverServices, {{kLXMsgArgUUIDs, uuidList(serviceUUIDs)}});
}

void LXPeripheral::getTimeSyncData() { sendMsgRequiresConnected(kLXMsgIdGetTimeSyncData, false); }

void LXPeripheral::setPeripheralName(const Value& name) {
  const std::string* text = name.string();
  if (!required(text != nullptr, "name")) return;
  setName(*text);
  sendMsg(kLXMsgIdSetPeripheralName, {{kLXMsgArgName, Value(*text)}});
}

void LXPeripheral::setHighPriorityStream(bool enable, const Value& duration) {
  Value::Dictionary args{{kLXMsgArgSetHighPriorityStream, Value(enable)}};
  if (!duration.isNil()) args.emplace(kLXMsgArgHighPriorityStreamDuration, duration);
  sendMsg(kLXMsgIdSetHighPriorityStream, std::move(args));
}

void LXPeripheral::enableFastLeConnection(bool enable, const Value& info, ErrorCompletion completion) {
  if (!required(static_cast<bool>(completion), "completion != nil")) return;
  Value::Dictionary args{{kLXMsgArgEnable, Value(enable)}};
  if (const platform::Data* bytes = info.data(); bytes && !bytes->empty())
    args.emplace(kLXFastLeConnectionInfoData, Value(*bytes));
  Ref<LXManager> owner = manager();
  auto shared = std::make_shared<ErrorCompletion>(std::move(completion));
  const bool sent = owner && sendMsg(kLXMsgIdEnableFastLeConnection, std::move(args),
                                     [shared](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
                                       (*shared)(error ? error : LXError::errorWithInfo(reply));
                                     });
  if (sent) return;
  // Refused: the required completion still runs, once and after this call returned.
  Ref<platform::Error> error = LXError::errorWithResult(owner ? kLXResultInvalidState : kLXResultDeviceInvalid);
  Ref<platform::Queue> queue = owner ? owner->getCurrentQueue() : platform::Queue::global();
  queue->async([shared, error] { (*shared)(error); });
}

void LXPeripheral::discoverIncludedServices(const Value& serviceUUIDs, const Ref<LXService>& service) {
  if (!required(service != nullptr, "service != nil")) return;
  checkDelegateFlag(*this, LXPeripheralDelegateFlagDidDiscoverIncludedServices);
  if (!_isOwnService(service)) return;
  sendMsg(kLXMsgIdDiscoverIncludedServices, {{kLXMsgArgUUIDs, uuidList(serviceUUIDs)},
                                             {kLXMsgArgServiceStartHandle, service->startHandle()},
                                             {kLXMsgArgServiceEndHandle, service->endHandle()}});
}

void LXPeripheral::discoverCharacteristics(const Value& characteristicUUIDs, const Ref<LXService>& service) {
  if (!required(service != nullptr, "service != nil")) return;
  checkDelegateFlag(*this, LXPeripheralDelegateFlagDidDiscoverCharacteristics);
  if (!_isOwnService(service)) return;
  sendMsg(kLXMsgIdDiscoverCharacteristics, {{kLXMsgArgUUIDs, uuidList(characteristicUUIDs)},
                                            {kLXMsgArgServiceStartHandle, service->startHandle()},
                                            {kLXMsgArgServiceEndHandle, service->endHandle()}});
}

void LXPeripheral::readValueForCharacteristic(const Ref<LXCharacteristic>& characteristic) {
  if (!required(characteristic != nullptr, "characteristic != nil")) return;
  checkDelegateFlag(*this, LXPeripheralDelegateFlagDidUpdateCharacteristicValue);
  if (!_isOwnCharacteristic(characteristic)) return;
  sendMsg(kLXMsgIdReadCharacteristicValue, {{kLXMsgArgCharacteristicHandle, characteristic->handle()},
                                            {kLXMsgArgCharacteristicValueHandle, characteristic->valueHandle()}});
}

void LXPeripheral::writeValue(const Value& data, const Ref<LXCharacteristic>& characteristic, int64_t type) {
  if (!required(data.data() != nullptr, "data != nil")) return;
  if (!required(characteristic != nullptr, "characteristic != nil")) return;
  if (!_isOwnCharacteristic(characteristic)) return;
  if (type == 1 && !(characteristic->properties() & kWriteWithoutResponseProperty)) {
    // The write is dropped, as the warning says, and not counted.
    LXLogComponent().error(
        "WARNING: Characteristic %@ does not specify the \"Write Without Response\" property - ignoring response-less "
        "write",
        characteristic);
    return;
  }
  Value::Dictionary args{{kLXMsgArgCharacteristicHandle, characteristic->handle()},
                         {kLXMsgArgCharacteristicValueHandle, characteristic->valueHandle()},
                         {kLXMsgArgData, data},
                         {kLXMsgArgType, Value(type)}};
  if (type != 1) {
    sendMsg(kLXMsgIdWriteCharacteristicValue, std::move(args));
    return;
  }
  // The count changes with the send under the lock the ready report takes, so a report
  // cannot fall between a write and its count; only a write the manager accepted counts.
  // The send never calls back into the peripheral, and the ready report takes no other lock
  // while it holds this one.
  write_.update([&](WriteState& w) {
    if (!sendMsg(kLXMsgIdWriteCharacteristicValue, std::move(args))) return;
    ++w.writesPending;
    w.canSendWriteWithoutResponse = w.writesPending == 0;
  });
}

void LXPeripheral::setBroadcastValue(bool enable, const Ref<LXCharacteristic>& characteristic) {
  if (!required(characteristic != nullptr, "characteristic != nil")) return;
  if (!_isOwnCharacteristic(characteristic)) return;
  sendMsg(kLXMsgIdSetBroadcastValue, {{kLXMsgArgCharacteristicHandle, characteristic->handle()},
                                      {kLXMsgArgCharacteristicValueHandle, characteristic->valueHandle()},
                                      {kLXMsgArgState, Value(enable)}});
}

void LXPeripheral::setNotifyValue(bool enable, const Ref<LXCharacteristic>& characteristic) {
  if (!required(characteristic != nullptr, "characteristic != nil")) return;
  if (!_isOwnCharacteristic(characteristic)) return;
  sendMsg(kLXMsgIdSetNotifyValue, {{kLXMsgArgCharacteristicHandle, characteristic->handle()},
                                   {kLXMsgArgCharacteristicValueHandle, characteristic->valueHandle()},
                                   {kLXMsgArgState, Value(enable)}});
}

void LXPeripheral::discoverDescriptorsForCharacteristic(const Ref<LXCharacteristic>& characteristic) {
  if (!required(characteristic != nullptr, "characteristic != nil")) return;
  checkDelegateFlag(*this, LXPeripheralDelegateFlagDidDiscoverDescriptors);
  if (!_isOwnCharacteristic(characteristic)) return;
  sendMsg(kLXMsgIdDiscoverDescriptors, {{kLXMsgArgCharacteristicHandle, characteristic->handle()},
                                        {kLXMsgArgCharacteristicValueHandle, characteristic->valueHandle()}});
}

void LXPeripheral::readValueForDescriptor(const Ref<LXDescriptor>& descriptor) {
  if (!required(descriptor != nullptr, "descriptor != nil")) return;
  checkDelegateFlag(*this, LXPeripheralDelegateFlagDidUpdateDescriptorValue);
  if (!_isOwnDescriptor(descriptor)) return;
  sendMsg(kLXMsgIdReadDescriptorValue, {{kLXMsgArgDescriptorHandle, descriptor->handle()}});
}

void LXPeripheral::writeValue(const Value& data, const Ref<LXDescriptor>& descriptor) {
  if (!required(data.data() != nullptr, "data != nil")) return;
  if (!required(descriptor != nullptr, "descriptor != nil")) return;
  static const Ref<LXUUID> kClientConfiguration = LXUUID::UUIDWithString(LXUUIDClientCharacteristicConfigurationString);
  if (!LX_ASSERT_MSG(!descriptor->UUID()->isEqual(*kClientConfiguration),
                     "Client Characteristic Configuration descriptors must be configured using "
                     "setNotifyValue:forCharacteristic:"))
    return;
  if (!_isOwnDescriptor(descriptor)) return;
  sendMsg(kLXMsgIdWriteDescriptorValue, {{kLXMsgArgDescriptorHandle, descriptor->handle()}, {kLXMsgArgData, data}});
}

void LXPeripheral::openL2CAPChannel(uint16_t psm, const Value::Dictionary& options) {
  if (!required(psm > 0, "psm > 0")) return;
  sendMsg(kLXMsgIdL2CAPOpen, {{kLXMsgArgPSM, Value(psm)}, {kLXMsgArgOptions, Value(options)}});
}

void LXPeripheral::openL2CAPChannel(uint16_t psm) { openL2CAPChannel(psm, Value::Dictionary{}); }

void LXPeripheral::openL2CAPChannelPriority(uint16_t psm, int64_t priority) {
  openL2CAPChannel(psm, {{kLXL2CAPChannelPriority, Value(priority)}});
}

void LXPeripheral::openPacketL2CAPChannel(uint16_t psm, uint16_t incomingMTU, const Value::Dictionary& options) {
  Value::Dictionary copy = options;
  copy.insert_or_assign(kLXManagerRequiresPacketBasedLEL2CAPInterface, Value(true));
  copy.insert_or_assign(kLXL2CAPChannelMaxIncomingPayloadSize, Value(incomingMTU));
  openL2CAPChannel(psm, copy);
}

uint64_t LXPeripheral::maximumWriteValueLengthForType(int64_t type) const {
  if (type == 0) return kMaximumAttributeValueLength;
  if (type != 1) return 0;
  // Unsigned on purpose: an MTU below 3 (0 while none is known) wraps and gives the cap.
  return std::min<uint64_t>(mtuLength() - 3, kMaximumAttributeValueLength);
}

Ref<LXL2CAPChannel> LXPeripheral::l2capChannelForPeerWithPsm(const Ref<LXPeer>& peer, uint16_t psm) const {
  return l2capChannels_.forPeerWithPsm(peer, psm);
}

Ref<LXL2CAPChannel> LXPeripheral::l2capChannelForPeerWithCID(const Ref<LXPeer>& peer, uint16_t cid) const {
  return l2capChannels_.forPeerWithCID(peer, cid);
}

void LXPeripheral::removeAllL2CAPChannels() { l2capChannels_.removeAll(); }

void LXPeripheral::handleNameUpdated(const Value::Dictionary& args) {
  setName(stringOrNone(LXArg(args, kLXMsgArgName)));
  if (!(delegateFlags() & LXPeripheralDelegateFlagDidUpdateName)) return;
  Ref<LXPeripheralDelegate> d = delegate();
  if (d && d->peripheralDidUpdateName) d->peripheralDidUpdateName(self<LXPeripheral>());
}

void LXPeripheral::handleVisibilityChanged(const Value::Dictionary& args) {
  setVisibleInSettings(LXArg(args, kLXMsgArgVisibleInSettings).asBool().value_or(false));
}

void LXPeripheral::handleServicesDiscovered(const Value::Dictionary& args) {
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  Ref<LXPeripheral> me = self<LXPeripheral>();
  if (!error) {
    auto merged = lx_le_detail::mergeDiscovered<LXService>(
        *this, this, services(), LXArg(args, kLXMsgArgServices), kLXMsgArgServiceStartHandle,
        lx_le_detail::MergeKind::Services,
        [&](const Value::Dictionary& dict) { return LXService::initWithPeripheral(me, dict); });
    setServices(std::move(merged));
  }
  if (!(delegateFlags() & LXPeripheralDelegateFlagDidDiscoverServices)) return;
  Ref<LXPeripheralDelegate> d = delegate();
  if (d && d->didDiscoverServices) d->didDiscoverServices(me, error);
}

void LXPeripheral::handleServicesChanged(const Value::Dictionary& args) {
  const auto start = static_cast<int64_t>(LXIntegerBits(LXArg(args, kLXMsgArgServiceStartHandle)) & 0xFFFF);
  const auto end = static_cast<int64_t>(LXIntegerBits(LXArg(args, kLXMsgArgServiceEndHandle)) & 0xFFFF);
  std::vector<Ref<LXService>> changed;
  if (auto current = services()) {
    std::vector<Ref<LXService>> kept;
    for (const Ref<LXService>& service : *current) {
      auto first = service->startHandle().asInt64();
      auto last = service->endHandle().asInt64();
      if (first && last && *last >= start && *first <= end) changed.push_back(service);
      else kept.push_back(service);
    }
    for (const Ref<LXService>& service : changed) service->invalidate();
    if (!changed.empty()) setServices(std::move(kept));
  }
  Ref<LXPeripheralDelegate> d = delegate();
  if ((delegateFlags() & LXPeripheralDelegateFlagDidModifyServices) && d && d->didModifyServices)
    d->didModifyServices(self<LXPeripheral>(), changed);
  else if (!(delegateFlags() & LXPeripheralDelegateFlagDidModifyServices))
    LXLogComponent().error("WARNING: The delegate for %@ does not implement -[peripheral:didModifyServices:]", this);
}

void LXPeripheral::handleRSSIUpdated(const Value::Dictionary& args) {
  const Value& rssi = LXArg(args, kLXMsgArgData);
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  const uint32_t flags = delegateFlags();
  Ref<LXPeripheralDelegate> d = delegate();
  if (flags & LXPeripheralDelegateFlagDidReadRSSI) {
    if (d && d->didReadRSSI) d->didReadRSSI(self<LXPeripheral>(), rssi, error);
    return;
  }
  if (!error) setRSSI(rssi);
  if ((flags & LXPeripheralDelegateFlagDidUpdateRSSI) && d && d->peripheralDidUpdateRSSI)
    d->peripheralDidUpdateRSSI(self<LXPeripheral>(), error);
}

void LXPeripheral::handleTimeSyncResponse(const Value::Dictionary& args) {
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  if (!(delegateFlags() & LXPeripheralDelegateFlagDidReceiveTimeSync)) return;
  Ref<LXPeripheralDelegate> d = delegate();
  if (d && d->didReceiveTimeSyncWithReferenceTime)
    d->didReceiveTimeSyncWithReferenceTime(self<LXPeripheral>(), LXArg(args, kLXMsgArgTimeOfDay),
                                           LXArg(args, kLXMsgArgLocalRefTime), LXArg(args, kLXMsgArgRemoteRefTime),
                                           LXArg(args, kLXMsgArgTimeToSend), LXArg(args, kLXMsgArgGMTDelta), error);
}

void LXPeripheral::handleServiceIncludedServicesDiscovered(const Value::Dictionary& args) {
  handleAttributeEvent<LXService>(args, kLXMsgArgServiceStartHandle, &LXService::handleIncludedServicesDiscovered,
                                  &LXPeripheralDelegate::didDiscoverIncludedServicesForService,
                                  LXPeripheralDelegateFlagDidDiscoverIncludedServices);
}

void LXPeripheral::handleServiceCharacteristicsDiscovered(const Value::Dictionary& args) {
  handleAttributeEvent<LXService>(args, kLXMsgArgServiceStartHandle, &LXService::handleCharacteristicsDiscovered,
                                  &LXPeripheralDelegate::didDiscoverCharacteristicsForService,
                                  LXPeripheralDelegateFlagDidDiscoverCharacteristics);
}

void LXPeripheral::handleCharacteristicValueUpdated(const Value::Dictionary& args) {
  handleAttributeEvent<LXCharacteristic>(args, kLXMsgArgCharacteristicHandle, &LXCharacteristic::handleValueUpdated,
                                         &LXPeripheralDelegate::didUpdateValueForCharacteristic,
                                         LXPeripheralDelegateFlagDidUpdateCharacteristicValue);
}

void LXPeripheral::handleCharacteristicValueWritten(const Value::Dictionary& args) {
  handleAttributeEvent<LXCharacteristic>(args, kLXMsgArgCharacteristicHandle, &LXCharacteristic::handleValueWritten,
                                         &LXPeripheralDelegate::didWriteValueForCharacteristic,
                                         LXPeripheralDelegateFlagDidWriteCharacteristicValue);
}

void LXPeripheral::handleCharacteristicValueNotifying(const Value::Dictionary& args) {
  handleAttributeEvent<LXCharacteristic>(args, kLXMsgArgCharacteristicHandle,
                                         &LXCharacteristic::handleValueNotifying,
                                         &LXPeripheralDelegate::didUpdateNotificationStateForCharacteristic,
                                         LXPeripheralDelegateFlagDidNotifyCharacteristicValue);
}

void LXPeripheral::handleCharacteristicDescriptorsDiscovered(const Value::Dictionary& args) {
  handleAttributeEvent<LXCharacteristic>(args, kLXMsgArgCharacteristicHandle,
                                         &LXCharacteristic::handleDescriptorsDiscovered,
                                         &LXPeripheralDelegate::didDiscoverDescriptorsForCharacteristic,
                                         LXPeripheralDelegateFlagDidDiscoverDescriptors);
}

void LXPeripheral::handleDescriptorValueUpdated(const Value::Dictionary& args) {
  handleAttributeEvent<LXDescriptor>(args, kLXMsgArgDescriptorHandle, &LXDescriptor::handleValueUpdated,
                                     &LXPeripheralDelegate::didUpdateValueForDescriptor,
                                     LXPeripheralDelegateFlagDidUpdateDescriptorValue);
}

void LXPeripheral::handleDescriptorValueWritten(const Value::Dictionary& args) {
  handleAttributeEvent<LXDescriptor>(args, kLXMsgArgDescriptorHandle, &LXDescriptor::handleValueWritten,
                                     &LXPeripheralDelegate::didWriteValueForDescriptor,
                                     LXPeripheralDelegateFlagDidWriteDescriptorValue);
}

// ---- Attribute table ------------------------------------------------------------------------

std::optional<int64_t> LXPeripheral::_tableKey(const Value& handle) const {
  if (auto i = handle.asInt64()) return i;
  return std::nullopt;
}

Ref<LXAttribute> LXPeripheral::attributeForHandle(const Value& handle) const {
  auto key = _tableKey(handle);
  if (!key) return nullptr;
  return attributes_.read([&](const auto& table) -> Ref<LXAttribute> {
    auto it = table.find(*key);
    return it == table.end() ? nullptr : it->second;
  });
}

void LXPeripheral::setAttribute(const Ref<LXAttribute>& attribute, const Value& handle) {
  auto key = _tableKey(handle);
  if (!key) return;
  // The entry it replaces is released after the lock.
  Ref<LXAttribute> previous = attributes_.update([&](auto& table) -> Ref<LXAttribute> {
    if (attribute) return std::exchange(table[*key], attribute);
    auto it = table.find(*key);
    if (it == table.end()) return nullptr;
    Ref<LXAttribute> removed = std::move(it->second);
    table.erase(it);
    return removed;
  });
}

void LXPeripheral::removeAttributeForHandle(const Value& handle) { setAttribute(nullptr, handle); }

void LXPeripheral::_removeAttribute(const Value& handle, const LXAttribute* attribute) {
  auto key = _tableKey(handle);
  if (!key) return;
  // Released after the lock.
  Ref<LXAttribute> removed = attributes_.update([&](auto& table) -> Ref<LXAttribute> {
    auto it = table.find(*key);
    if (it == table.end() || it->second.get() != attribute) return nullptr;
    Ref<LXAttribute> entry = std::move(it->second);
    table.erase(it);
    return entry;
  });
}

void LXPeripheral::invalidateAllAttributes() {
  std::optional<std::vector<Ref<LXService>>> all = services_.exchange(std::nullopt);
  if (all)
    for (const Ref<LXService>& service : *all) service->invalidate();
}

// ---- Connection bookkeeping -----------------------------------------------------------------

void LXPeripheral::handleSuccessfulConnection(const Value::Dictionary& args) {
  setHostState(0);
  setMtuLength(LXIntegerBits(LXArg(args, kLXMsgArgATTMTU)));
  setIsLinkEncrypted(LXArg(args, kLXMsgArgIsLinkEncrypted).asBool().value_or(false));
  setCanSendWriteWithoutResponse(true);
  setConnectedTransport(static_cast<uint8_t>(LXIntegerBits(LXArg(args, kLXMsgArgConnectionTransport)) & 0xFF));
  if (auto role = LXArg(args, kLXMsgArgConnectionRole).asInt64()) setRole(*role);
  setState(LXPeripheralStateConnected);
}

void LXPeripheral::handleFailedConnection() { setState(LXPeripheralStateDisconnected); }

void LXPeripheral::handleDisconnection() {
  setRSSI(Value());
  setState(LXPeripheralStateDisconnected);
  setHostState(0);
  setMtuLength(23);
  setIsLinkEncrypted(false);
  setCanSendWriteWithoutResponse(false);
  setRole(-1);
  invalidateAllAttributes();
  setRemoteControllerId(std::nullopt);
}

void LXPeripheral::handleConnectionStateUpdated(bool connected) { isConnectedToSystem_.store(connected); }

void LXPeripheral::setOrphan() { setManager(nullptr); }

void LXPeripheral::isReadyForUpdates() {
  const uint32_t old = write_.update([](WriteState& w) {
    w.canSendWriteWithoutResponse = true;
    return std::exchange(w.writesPending, 0u);
  });
  if (old == 0) return;
  Ref<LXPeripheralDelegate> d = delegate();
  if (d && d->peripheralIsReadyToSendWriteWithoutResponse) d->peripheralIsReadyToSendWriteWithoutResponse(self<LXPeripheral>());
}

// ---- Descriptions ---------------------------------------------------------------------------

std::string LXPeripheral::description() const {
  return platform::format("<%@: %p, identifier = %@, name = %@, mtu = %lu, state = %@>", className(), this,
                          identifier(), optionalText(name()), mtuLength(), peerStateToString(state()));
}

std::string LXPeripheral::extendedDescription() const {
  auto uuidValue = [](const std::optional<platform::Uuid>& u) { return u ? Value(*u) : Value(); };
  return platform::format(
      "%@ visibleInSettings %s trovaraPartId:%d trovaraSerialNum:%@ trovaraGroupMembers:%@ "
      "_trovaraBeaconIdentifier:%@ _trovaraUserIdentifier:%@ managedByTrovara:%s ",
      description(), visibleInSettings() ? "YES" : "NO", trovaraPartIdentifier(),
      optionalText(trovaraSerialNumberString()), trovaraGroupMembers(), uuidValue(trovaraBeaconIdentifier()),
      uuidValue(trovaraUserIdentifier()), managedByTrovara() ? "YES" : "NO");
}
