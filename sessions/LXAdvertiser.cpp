#include "sessions/LXAdvertiser.h"

#include "platform/format/Format.h"
#include "sessions/LXMockRegistry.h"
#include "sessions/LXSessionProtocol.h"
#include "tolvane/Helpers.h"
#include "tolvane/LogCategory.h"

using platform::IpcValue;
using platform::Ref;
using tolvane::kLogLevelInfo;

namespace {

// The bytes as a hardware address when they hold at least one; otherwise as hex. Never
// reads past the data.
std::string addressText(const LXAdvertiser::Bytes& bytes) {
  if (!bytes) return "NULL";
  if (bytes->size() >= 6) {
    tolvane::HardwareAddress address{};
    std::copy_n(bytes->begin(), 6, address.begin());
    return tolvane::hardwareAddressToString(address);
  }
  std::string text;
  for (uint8_t b : *bytes) text += platform::format("%02X", b);
  return text.empty() ? "<empty>" : text;
}

}  // namespace

const LXSessionTraits LXAdvertiser::kTraits{
    tolvane::kLogCategoryAdvertiser, kLXAdvertiserMsgActivate, kLXAdvertiserMsgUpdate,
    /*mockAllowed=*/true, /*callsInvalidationFirst=*/true, /*failsSecondActivation=*/false,
    /*logsMockActivation=*/false,
};

constexpr LXSessionEvent<LXAdvertiser> LXAdvertiser::kEventRows[] = {
    {kLXAdvertiserMsgAddressChanged, &LXAdvertiser::_ipcReceivedAddressChanged},
};

LXAdvertiser::LXAdvertiser() : LXSessionBase(kTraits) {}

Ref<LXAdvertiser> LXAdvertiser::init() { return Ref<LXAdvertiser>(new LXAdvertiser()); }

// No strong reference can be made to this object any more; the registry finds it by address.
LXAdvertiser::~LXAdvertiser() {
  const std::string id = mockID();
  if (!id.empty()) LXMockRemoveAdvertiser(id, this);
}

std::string LXAdvertiser::description() const {
  std::string text = platform::format("LXAdvertiser: CID 0x%X", clientID());
  if (mode() == LXSessionMode::Direct) text += ", direct";
  Addresses a;
  {
    platform::MutexLock guard(sessionLock_);
    a = {addressConnectable_, addressNonConnectable_, addressNonConnectableSecondary_};
  }
  if (a.connectable) text += ", CA " + addressText(a.connectable);
  if (a.nonConnectable) text += ", NA " + addressText(a.nonConnectable);
  if (a.nonConnectableSecondary) text += ", NA2nd " + addressText(a.nonConnectableSecondary);
  return text;
}

// ---- Fields ----

Ref<LXDevice> LXAdvertiser::mockDevice() const {
  platform::MutexLock guard(sessionLock_);
  return mockDevice_;
}

void LXAdvertiser::setMockDevice(Ref<LXDevice> device) {
  platform::MutexLock guard(sessionLock_);
  mockDevice_ = std::move(device);
}

LXAdvertiser::Bytes LXAdvertiser::advertisingAddressDataConnectable() const {
  platform::MutexLock guard(sessionLock_);
  return addressConnectable_;
}
void LXAdvertiser::setAdvertisingAddressDataConnectable(Bytes data) {
  platform::MutexLock guard(sessionLock_);
  addressConnectable_ = std::move(data);
}
LXAdvertiser::Bytes LXAdvertiser::advertisingAddressDataNonConnectable() const {
  platform::MutexLock guard(sessionLock_);
  return addressNonConnectable_;
}
void LXAdvertiser::setAdvertisingAddressDataNonConnectable(Bytes data) {
  platform::MutexLock guard(sessionLock_);
  addressNonConnectable_ = std::move(data);
}
LXAdvertiser::Bytes LXAdvertiser::advertisingAddressDataNonConnectableSecondary() const {
  platform::MutexLock guard(sessionLock_);
  return addressNonConnectableSecondary_;
}
void LXAdvertiser::setAdvertisingAddressDataNonConnectableSecondary(Bytes data) {
  platform::MutexLock guard(sessionLock_);
  addressNonConnectableSecondary_ = std::move(data);
}
uint8_t LXAdvertiser::softwareUpdateDataArrayCountMaximumLimit() const {
  platform::MutexLock guard(sessionLock_);
  return softwareUpdateLimit_;
}

// ---- IPC form ----

void LXAdvertiser::encodeWithIPCObject(IpcValue& dict) const {
  if (uint32_t id = clientID()) dict.set(kLXSessionKeyClientID, IpcValue::uint64(id));
  if (uint32_t flags = internalFlags()) dict.set(kLXSessionKeyInternalFlags, IpcValue::uint64(flags));
}

// ---- Session points ----

LXAdvertiser::Addresses LXAdvertiser::_readAddresses(const IpcValue& dict) {
  auto read = [&dict](std::string_view key) -> Bytes {
    if (const platform::Data* data = dict[key].asData()) return *data;
    return std::nullopt;
  };
  Addresses a{read(kLXAdvertiserKeyAddressConnectable), read(kLXAdvertiserKeyAddressNonConnectable),
              read(kLXAdvertiserKeyAddressNonConnectableSecondary)};
  platform::MutexLock guard(sessionLock_);
  if (a.connectable) addressConnectable_ = a.connectable;
  if (a.nonConnectable) addressNonConnectable_ = a.nonConnectable;
  if (a.nonConnectableSecondary) addressNonConnectableSecondary_ = a.nonConnectableSecondary;
  return a;
}

// Nothing in the reply's own fields is an error: absent or mistyped values are skipped.
Ref<platform::Error> LXAdvertiser::_readActivationReply(const IpcValue& reply) {
  _readAddresses(reply);
  const int64_t limit = reply[kLXAdvertiserKeySoftwareUpdateLimit].integerAsInt64().value_or(0);
  platform::MutexLock guard(sessionLock_);
  softwareUpdateLimit_ = static_cast<uint8_t>(limit & 0xFF);  // the low 8 bits, as the daemon expects
  return nullptr;
}

bool LXAdvertiser::_dispatchSessionEvent(std::string_view type, const IpcValue& message) {
  static constexpr auto kEvents = makeLXSessionEventTable(kEventRows);
  return kEvents.dispatch(*this, type, message);
}

void LXAdvertiser::_ipcReceivedAddressChanged(const IpcValue& message) {
  Addresses a = _readAddresses(message);
  _log().ulog(kLogLevelInfo, "Advertising address changed: CA %s, NC %s, NC2 %s", addressText(a.connectable),
              addressText(a.nonConnectable), addressText(a.nonConnectableSecondary));
  if (LXSessionHandler handler = advertisingAddressChangedHandler()) handler();
}

void LXAdvertiser::_mockRegister() { LXMockAddOrUpdateAdvertiser(mockID(), this); }

void LXAdvertiser::_mockUnregister() { LXMockRemoveAdvertiser(mockID(), this); }

void LXAdvertiser::_directActivate(LXDaemonServer& server, LXDaemonServer::Completion completion) {
  server.activateLXAdvertiser(self<LXAdvertiser>(), std::move(completion));
}

void LXAdvertiser::_directInvalidate(LXDaemonServer& server, std::function<void()> completion) {
  server.invalidateLXAdvertiser(self<LXAdvertiser>(), std::move(completion));
}

void LXAdvertiser::_clearHandlers() {
  advertisingAddressChangedHandler_.write(nullptr);
  LXSessionBase::_clearHandlers();
}
