#include <luxwire/classic/LXClassicPeer.h>

#include <algorithm>
#include <iterator>

#include <luxwire/classic/LXClassicManager.h>
#include <luxwire/classic/LXClassicProtocol.h>
#include <luxwire/classic/LXRFCOMMChannel.h>
#include <luxwire/core/LXHelpers.h>
#include <luxwire/core/LXError.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXProductInfo.h>
#include "platform/assert/Assert.h"

using platform::Ref;
using platform::Value;
using lx_classic_detail::kPlainFields;
using lx_classic_detail::kSettingFields;
using lx_classic_detail::maskOf;

namespace {

constexpr size_t idx(LXClassicPeerPlainField f) { return static_cast<size_t>(f); }
constexpr size_t idx(LXClassicPeerSetting f) { return static_cast<size_t>(f); }

// The 128-bit service that marks the maker's accessory servers.
constexpr const char* kVantorAccessoryServerService = "7221EC74-0BAD-4D01-8F77-997B2BE0722A";

constexpr uint16_t kVantorBluetoothCompanyID = 0x004C;
constexpr uint16_t kVantorUSBVendorID = 0x05AC;
constexpr uint16_t kVendorIDSourceUSB = 2;

// An L2CAP MTU every classic link supports.
constexpr uint64_t kClassicDefaultMTU = 672;

// What a successful opening without a usable descriptor reports: the RFCOMM socket pipe
// could not be registered.
constexpr int64_t kResultRFCOMMSocketPipeFailed = 1903;
constexpr int64_t kResultL2CAPSocketPipeFailed = 1805;

}  // namespace

// ---- Creation and release -------------------------------------------------------------------

Ref<LXClassicPeer> LXClassicPeer::initWithInfo(const Value::Dictionary& info, const Ref<LXClassicManager>& manager) {
  auto identifier = identifierFromInfo(info);
  if (!identifier) return nullptr;
  Ref<LXClassicPeer> peer(new LXClassicPeer(*identifier, info, manager));
  peer->setMtuLength(kClassicDefaultMTU);
  peer->handlePeerUpdated(info);
  return peer;
}

LXClassicPeer::LXClassicPeer(const platform::Uuid& identifier, const Value::Dictionary& info,
                             const Ref<LXClassicManager>& manager)
    : LXPeer(identifier, info, manager) {}

LXClassicPeer::~LXClassicPeer() {
  LXLogComponent().notice("%s %@", "dealloc", this);
  platform::MutexLock lock(channelsMutex_);
  l2capChannels_.clear();
  rfcommChannels_.clear();
}

void LXClassicPeer::setOrphan() { setManager(nullptr); }

// ---- Fields ---------------------------------------------------------------------------------

uint64_t LXClassicPeer::setting(LXClassicPeerSetting field) const {
  platform::MutexLock lock(mutex_);
  return settings_[idx(field)];
}

uint64_t LXClassicPeer::plain(LXClassicPeerPlainField field) const {
  platform::MutexLock lock(mutex_);
  return plain_[idx(field)];
}

Value::Dictionary LXClassicPeer::settingArgs(LXClassicPeerSetting field, uint64_t value) const {
  using Setting = LXClassicPeerSetting;
  const LXClassicPeerField& row = kSettingFields[idx(field)];
  const auto values = settings_;
  auto current = [&](Setting member) { return member == field ? value : values[idx(member)]; };
  switch (row.send) {
    case LXClassicSettingSend::Bool:
      return {{row.key, Value(int64_t{value != 0})}};
    case LXClassicSettingSend::Unsigned8:
      return {{row.key, Value(static_cast<int64_t>(value & 0xFF))}};
    case LXClassicSettingSend::Signed8:
      return {{row.key, Value(static_cast<int64_t>(static_cast<int8_t>(value & 0xFF)))}};
    case LXClassicSettingSend::Unsigned32:
      return {{row.key, Value(static_cast<int64_t>(value & 0xFFFFFFFFu))}};
    case LXClassicSettingSend::EQGroup:
      return {{kLXMsgArgEQModeEnabled, Value(int64_t{current(Setting::EQConfigEnabled) != 0})},
              {kLXMsgArgEQTreble, Value(static_cast<int64_t>(current(Setting::EQConfigTreble) & 0xFF))},
              {kLXMsgArgEQMid, Value(static_cast<int64_t>(current(Setting::EQConfigMid) & 0xFF))},
              {kLXMsgArgEQBass, Value(static_cast<int64_t>(current(Setting::EQConfigBass) & 0xFF))}};
    case LXClassicSettingSend::ClickHoldPair:
      return {{kLXMsgArgClickHoldMode,
               Value(static_cast<int64_t>(((current(Setting::ClickHoldModeLeft) & 0xFF) << 8) |
                                          (current(Setting::ClickHoldModeRight) & 0xFF)))}};
    case LXClassicSettingSend::DoubleTapPair: {
      // Right keeps its low 8 bits only: more would overwrite bits of left, which the
      // reader takes from bits 8 to 23.
      const uint64_t right = current(Setting::DoubleTapActionRight) & 0xFFFF;
      if (right > 0xFF)
        LXLogComponent().error("%@ double-tap action right 0x%llX does not fit the 8 bits the device reads; sending 0x%02llX",
                               this, static_cast<unsigned long long>(right),
                               static_cast<unsigned long long>(right & 0xFF));
      return {{kLXMsgArgDoubleTapActionEx,
               Value(static_cast<int64_t>(((current(Setting::DoubleTapActionLeft) & 0xFFFF) << 8) | (right & 0xFF)))}};
    }
    case LXClassicSettingSend::None:
      break;
  }
  return {};
}

void LXClassicPeer::setSetting(LXClassicPeerSetting field, uint64_t value) {
  const LXClassicPeerField& row = kSettingFields[idx(field)];
  const uint64_t stored = value & maskOf(row.width);
  Value::Dictionary args;
  {
    platform::MutexLock lock(mutex_);
    if (settings_[idx(field)] == stored) return;
    args = settingArgs(field, stored);
  }
  sendMsg(kLXMsgIdClassicPeerSetting, Value(std::move(args)));
  announceChange(row.name, [&] {
    platform::MutexLock lock(mutex_);
    settings_[idx(field)] = stored;
  });
}

void LXClassicPeer::setPlain(LXClassicPeerPlainField field, uint64_t value) {
  const LXClassicPeerField& row = kPlainFields[idx(field)];
  const uint64_t stored = value & maskOf(row.width);
  announceChange(row.name, [&] {
    platform::MutexLock lock(mutex_);
    plain_[idx(field)] = stored;
  });
}

template <class T, class Differs>
void LXClassicPeer::storeIfDiffers(const char* key, T LXClassicPeer::*member, T value, Differs differs) {
  {
    platform::MutexLock lock(mutex_);
    if (!differs(this->*member, value)) return;
  }
  announceChange(key, [&] {
    platform::MutexLock lock(mutex_);
    this->*member = std::move(value);
  });
}

#define LX_CLASSIC_LOCKED_GET(Type, getter, member) \
  Type LXClassicPeer::getter() const {              \
    platform::MutexLock lock(mutex_);                   \
    return member;                                  \
  }
LX_CLASSIC_LOCKED_GET(bool, isVantorAccessoryServer, isVantorAccessoryServer_)
LX_CLASSIC_LOCKED_GET(std::optional<std::string>, vantorModelIdentifier, vantorModelIdentifier_)
LX_CLASSIC_LOCKED_GET(Value::Array, services, services_)
LX_CLASSIC_LOCKED_GET(std::optional<platform::Data>, sdpRecordData, sdpRecordData_)
LX_CLASSIC_LOCKED_GET(std::optional<platform::Data>, kapselCapabilityBits, kapselCapabilityBits_)
LX_CLASSIC_LOCKED_GET(std::optional<platform::Uuid>, trustedUID, trustedUID_)
LX_CLASSIC_LOCKED_GET(std::optional<std::string>, serialNumber, serialNumber_)
LX_CLASSIC_LOCKED_GET(Value, RSSI, RSSI_)
LX_CLASSIC_LOCKED_GET(std::optional<std::string>, addressString, addressString_)
LX_CLASSIC_LOCKED_GET(std::optional<std::string>, name, name_)
LX_CLASSIC_LOCKED_GET(Value::Array, syncGroups, syncGroups_)
LX_CLASSIC_LOCKED_GET(uint16_t, syncSettings, syncSettings_)
LX_CLASSIC_LOCKED_GET(bool, traceLogging, traceLogging_)
#undef LX_CLASSIC_LOCKED_GET

namespace {
constexpr auto kAlways = [](const auto&, const auto&) { return true; };
}

void LXClassicPeer::setServices(Value::Array services) {
  storeIfDiffers("services", &LXClassicPeer::services_, std::move(services), kAlways);
}
void LXClassicPeer::setAddressString(std::optional<std::string> address) {
  storeIfDiffers("addressString", &LXClassicPeer::addressString_, std::move(address), kAlways);
}
void LXClassicPeer::setSyncGroups(Value::Array groups) {
  storeIfDiffers("syncGroups", &LXClassicPeer::syncGroups_, std::move(groups), kAlways);
}
void LXClassicPeer::setSyncSettings(uint16_t settings) {
  storeIfDiffers("syncSettings", &LXClassicPeer::syncSettings_, settings, kAlways);
}
void LXClassicPeer::setTraceLogging(bool on) { storeIfDiffers("traceLogging", &LXClassicPeer::traceLogging_, on, kAlways); }

void LXClassicPeer::setState(int64_t state) {
  announceChange("state", [&] {
    platform::MutexLock lock(mutex_);
    writtenState_ = state;
  });
}

// ---- Updates --------------------------------------------------------------------------------

void LXClassicPeer::applyFields(bool settings, size_t from, size_t to, const Value::Dictionary& update) {
  for (size_t i = from; i < to; ++i) {
    const LXClassicPeerField& row = settings ? kSettingFields[i] : kPlainFields[i];
    const Value& v = LXArg(update, row.key);
    if (v.isNil()) continue;
    const uint64_t bits = LXIntegerBits(v);
    const uint64_t read = row.readBits == 1 ? (bits != 0 ? 1 : 0) : (bits >> row.shift) & maskOf(row.readBits);
    const uint64_t stored = read & maskOf(row.width);
    {
      platform::MutexLock lock(mutex_);
      const uint64_t current = settings ? settings_[i] : plain_[i];
      const bool differs = row.compare == LXClassicFieldCompare::Never ||
                           (row.compare == LXClassicFieldCompare::Whole ? read != current : stored != current);
      if (!differs) continue;
    }
    announceChange(row.name, [&] {
      platform::MutexLock lock(mutex_);
      (settings ? settings_[i] : plain_[i]) = stored;
    });
  }
}

void LXClassicPeer::handlePeerUpdated(const Value::Dictionary& update) {
  using P = LXClassicPeerPlainField;
  using S = LXClassicPeerSetting;
  const auto& log = LXLogComponent();

  // 1. Identity and batteries.
  applyFields(false, idx(P::DeviceType), idx(P::BatteryPercentCombined) + 1, update);
  // 2. The accessory settings, with the double-tap capability after the double-tap actions,
  // then the in-ear states.
  applyFields(true, idx(S::ListeningMode), idx(S::DoubleTapActionRight) + 1, update);
  applyFields(false, idx(P::DoubleTapCapability), idx(P::DoubleTapCapability) + 1, update);
  applyFields(true, idx(S::MicMode), idx(S::Count), update);
  applyFields(false, idx(P::PrimaryInEarStatus), idx(P::SecondaryInEarStatus) + 1, update);

  // 3. Services, records, features, signal, identity of the link.
  if (const Value& v = LXArg(update, kLXMsgArgServices); !v.isNil()) setServices(importServices(v));
  if (const platform::Data* d = LXArg(update, kLXMsgArgSDPRecordData).data())
    storeIfDiffers("sdpRecordData", &LXClassicPeer::sdpRecordData_, std::optional<platform::Data>(*d), kAlways);
  if (const platform::Data* d = LXArg(update, kLXMsgArgKAPSELCapabilityBits).data()) {
    log.debug("%@ KAPSEL capability bits: %@", Value(name().value_or("")), Value(*d));
    storeIfDiffers("kapselCapabilityBits", &LXClassicPeer::kapselCapabilityBits_, std::optional<platform::Data>(*d),
                   kAlways);
  }
  applyFields(false, idx(P::VantorFeatureBitMask), idx(P::ExtendedVantorFeatureBitMask) + 1, update);
  if (const Value& v = LXArg(update, kLXMsgArgRssi); v.number())
    storeIfDiffers("RSSI", &LXClassicPeer::RSSI_, v, [](const Value& old, const Value& now) {
      return old.isNil() || !(old == now);
    });
  if (const std::string* s = LXArg(update, kLXMsgArgSerialNumber).string())
    storeIfDiffers("serialNumber", &LXClassicPeer::serialNumber_, std::optional<std::string>(*s),
                   [](const auto& old, const auto& now) { return old != now; });
  if (const platform::Uuid* u = LXArg(update, kLXMsgArgTrustedUID).uuid())
    storeIfDiffers("trustedUID", &LXClassicPeer::trustedUID_, std::optional<platform::Uuid>(*u),
                   [](const auto& old, const auto& now) { return !old || old->string() != now->string(); });
  applyFields(false, idx(P::IsIncoming), idx(P::ConnectionHandle) + 1, update);
  if (const std::string* s = LXArg(update, kLXMsgArgAddressString).string())
    storeIfDiffers("addressString", &LXClassicPeer::addressString_, std::optional<std::string>(*s),
                   [](const auto& old, const auto& now) { return old != now; });
  applyFields(false, idx(P::ModeSupported), idx(P::ModeSupported) + 1, update);

  // 4. The name.
  _updateName(update);

  // 5. Model and USB.
  if (const std::string* s = LXArg(update, kLXMsgArgModelIdentifier).string())
    storeIfDiffers("vantorModelIdentifier", &LXClassicPeer::vantorModelIdentifier_, std::optional<std::string>(*s),
                   kAlways);
  applyFields(false, idx(P::IsConnectedOverUSB), idx(P::IsConnectedOverUSB) + 1, update);

  // 6. Whether one of the services (as they now stand) is the accessory-server service.
  bool accessoryServer = false;
  for (const Value& entry : services()) {
    Ref<LXUUID> uuid = entry[kLXMsgArgServiceUUID].object<LXUUID>();
    if (uuid && uuid->UUIDString() == kVantorAccessoryServerService) accessoryServer = true;
  }
  storeIfDiffers("isVantorAccessoryServer", &LXClassicPeer::isVantorAccessoryServer_, accessoryServer,
                 [](bool old, bool now) { return old != now; });

  // 7. Profiles, set whenever present.
  applyFields(false, idx(P::PanEnabled), idx(P::ObjectPushEnabled) + 1, update);
}

void LXClassicPeer::_updateName(const Value::Dictionary& update) {
  const auto& log = LXLogComponent();
  std::optional<std::string> given;
  if (const std::string* s = LXArg(update, kLXMsgArgName).string(); s && !s->empty()) given = *s;
  std::optional<std::string> current;
  std::optional<std::string> address;
  {
    platform::MutexLock lock(mutex_);
    current = name_;
    address = addressString_;
  }
  if (!current && !given) {
    if (address) {
      given = address;
    } else {
      log.error("No name or address");
      given = std::string();
    }
  }
  if (!given || given == current) {
    log.debug("%s No updates to name in response to a peerUpdate IPC message.", "handlePeerUpdated:");
    return;
  }
  log.debug("%s Updating name in response to a peerUpdate IPC message.", "handlePeerUpdated:");
  announceChange("name", [&] {
    platform::MutexLock lock(mutex_);
    name_ = std::move(given);
  });
}

void LXClassicPeer::handleInternalStateUpdated(const Value::Dictionary& event) {
  using P = LXClassicPeerPlainField;
  applyFields(false, idx(P::InternalState), idx(P::InternalState) + 1, event);
}

void LXClassicPeer::handleGetPeerState(const Value::Dictionary& reply) {
  if (const Value::Dictionary* state = LXArg(reply, kLXMsgArgState).dictionary()) handlePeerUpdated(*state);
}

Value::Array LXClassicPeer::importServices(const Value& services) {
  Value::Array imported;
  const Value::Array* list = services.array();
  if (!list) return imported;
  imported.reserve(list->size());
  for (const Value& entry : *list) {
    const Value& psm = entry[kLXMsgArgPSM];
    const Value& channel = entry[kLXMsgArgRFCOMMChannelID];
    if (psm.isNil() && channel.isNil()) continue;
    const platform::Data* bytes = entry[kLXMsgArgServiceUUID].data();
    Ref<LXUUID> uuid = bytes ? LXUUID::fromDaemonData(*bytes) : nullptr;
    if (!uuid) {
      LXLogComponent().debug("Skipping service entry without a valid service UUID: %@", entry);
      continue;
    }
    Value::Dictionary out{{kLXMsgArgServiceUUID, Value(uuid)}};
    if (!psm.isNil()) out.emplace(kLXMsgArgPSM, psm);
    else out.emplace(kLXMsgArgRFCOMMChannelID, channel);
    imported.emplace_back(std::move(out));
  }
  return imported;
}

// ---- Connection events ----------------------------------------------------------------------

void LXClassicPeer::handleSuccessfulConnection(const Value::Dictionary& connection) {
  if (const platform::Data* d = LXArg(connection, kLXMsgArgSDPRecordData).data())
    storeIfDiffers("sdpRecordData", &LXClassicPeer::sdpRecordData_, std::optional<platform::Data>(*d), kAlways);
  if (const Value& v = LXArg(connection, kLXMsgArgServices); !v.isNil()) setServices(importServices(v));
  setIsLinkEncrypted(LXIntegerBits(LXArg(connection, kLXMsgArgIsLinkEncrypted)) != 0);
  setConnectedTransport(static_cast<uint8_t>(LXIntegerBits(LXArg(connection, kLXMsgArgConnectionTransport)) & 0xFF));
  setIsIncoming(LXIntegerBits(LXArg(connection, kLXMsgArgIsIncoming)) != 0);
  setState(2);
}

void LXClassicPeer::handleFailedConnection() { setState(0); }

void LXClassicPeer::handleDisconnection() {
  storeIfDiffers("RSSI", &LXClassicPeer::RSSI_, Value(), kAlways);
  setState(0);
  setIsLinkEncrypted(false);
}

// ---- Dispatch -------------------------------------------------------------------------------

bool LXClassicPeer::routeGuardHolds(LXRouteGuard guard, uint16_t msgId) {
  if (guard != LXRouteGuard::Connected || internalState() == 2) return true;
  LXLogComponent().debug("%@ is not connected, ignoring message: %u", this, msgId);
  return false;
}

void LXClassicPeer::handleMsg(uint16_t msgId, const Value::Dictionary& args) {
  using K = LXRouteKind;
  using G = LXRouteGuard;
  using P = LXClassicPeer;
  static constexpr auto kRoutes = LXMakeRouteTable<P>({
      {kLXMsgIdL2CAPChannelOpened, &P::handleL2CAPChannelOpened, K::Handler, G::Connected},
      {kLXMsgIdL2CAPChannelClosed, &P::handleL2CAPChannelClosed, K::Handler, G::Connected},
      {kLXMsgIdClassicGetPeerState, &P::handleGetPeerStateMsg},
      {kLXMsgIdClassicPeerUpdated, &P::handlePeerUpdatedMsg},
      {kLXMsgIdClassicRFCOMMChannelOpened, &P::handleRFCOMMChannelOpened, K::Handler, G::Connected},
      {kLXMsgIdClassicRFCOMMChannelClosed, &P::handleRFCOMMChannelClosed, K::Handler, G::Connected},
  });
  if (!kRoutes.dispatch(*this, msgId, args)) LXPeer::handleMsg(msgId, args);
}

// ---- Rename and connected services ---------------------------------------------------------

namespace {

// Code points of the general categories Cc (control) and Cf (format), from the Unicode
// Character Database 14.0.0.
struct CodePointRange {
  char32_t first, last;
};
constexpr CodePointRange kControlAndFormat[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C},
    {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool isControlOrFormat(char32_t c) {
  for (const CodePointRange& r : kControlAndFormat)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isDirectionOverride(char32_t c) { return c == 0x202D || c == 0x202E; }

// One character of valid UTF-8 text: its code point and its length in bytes.
char32_t decodeAt(std::string_view text, size_t pos, size_t& length) {
  const auto b0 = static_cast<uint8_t>(text[pos]);
  if (b0 < 0x80) return length = 1, b0;
  const size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  char32_t c = b0 & (0x7F >> n);
  for (size_t i = 1; i < n && pos + i < text.size(); ++i) c = (c << 6) | (static_cast<uint8_t>(text[pos + i]) & 0x3F);
  length = n;
  return c;
}

}  // namespace

std::string LXClassicPeerCleanName(std::string_view name) {
  struct Char {
    char32_t cp;
    std::string_view bytes;
  };
  std::vector<Char> chars;
  for (size_t pos = 0, len = 0; pos < name.size(); pos += len) {
    const char32_t c = decodeAt(name, pos, len);
    chars.push_back({c, name.substr(pos, len)});
  }
  size_t from = 0, to = chars.size();
  while (from < to && isLineBreak(chars[from].cp)) ++from;
  while (to > from && isLineBreak(chars[to - 1].cp)) --to;
  while (from < to && isControlOrFormat(chars[from].cp)) ++from;
  while (to > from && isControlOrFormat(chars[to - 1].cp)) --to;
  std::string out;
  bool overrides = false;
  for (size_t i = from; i < to; ++i) {
    if (isDirectionOverride(chars[i].cp))
      overrides = true;
    else
      out += chars[i].bytes;
  }
  const size_t whole = out.size();
  out.resize(LXUTF8Truncate(out.data(), out.size(), kLXClassicPeerNameMaxBytes));
  if (overrides || out.size() != whole)
    LXLogComponent().debug("Rename: %s%s", overrides ? "direction overrides removed" : "",
                           out.size() != whole ? (overrides ? ", cut to the name limit" : "cut to the name limit") : "");
  return out;
}

void LXClassicPeer::setName(const std::optional<std::string>& name) {
  if (!LX_ASSERT_MSG(name && LXIpcIsValidUTF8(*name), "Invalid parameter not satisfying: %s", "name")) return;
  std::string clean = LXClassicPeerCleanName(*name);
  sendMsg(kLXMsgIdClassicPeerSetting, Value(Value::Dictionary{{kLXMsgArgName, Value(clean)}}));
}

uint32_t LXClassicPeer::getConnectedServices() const {
  if (internalState() != 2) {
    LXLogComponent().error("Peer: %@ is not connected %ld", identifier(), static_cast<long>(internalState()));
    return 0;
  }
  Ref<LXManager> m = manager();
  if (!m) return 0;
  const Value reply =
      m->sendSyncMsg(kLXMsgIdClassicGetConnectedServices, Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(identifier())}}));
  const Value& services = reply[kLXMsgArgConnectedServices];
  return services.isNil() ? 0 : static_cast<uint32_t>(LXIntegerBits(services) & 0xFFFFFFFFu);
}

// ---- Sending --------------------------------------------------------------------------------

void LXClassicPeer::sendMsg(uint16_t msgId, const Value& args) { sendMsgRequiresConnected(msgId, true, args); }

void LXClassicPeer::sendMsgRequiresConnected(uint16_t msgId, bool requiresConnected, const Value& args) {
  Ref<LXManager> m = manager();
  if (!m) {
    LXLogComponent().error("WARNING: %@ is not a valid peer", this);
    return;
  }
  if (requiresConnected && state() != 2)
    LXLogComponent().error("API MISUSE: %@ can only accept commands while in the connected state", this);
  const Value::Dictionary* given = args.dictionary();
  Value::Dictionary copy = given ? *given : Value::Dictionary{};
  copy.insert_or_assign(kLXMsgArgDeviceUUID, Value(identifier()));
  m->sendMsg(msgId, Value(std::move(copy)));
}

// ---- RFCOMM channels ------------------------------------------------------------------------

void LXClassicPeer::openRFCOMMChannel(uint8_t channelID, const Value& options) {
  if (channelID == 0) {
    LXLogComponent().error("API MISUSE: %@ Invalid RFCOMM CID", this);
    return;
  }
  const Value::Dictionary* given = options.dictionary();
  sendMsg(kLXMsgIdClassicOpenRFCOMMChannel,
          Value(Value::Dictionary{{kLXMsgArgRFCOMMChannelID, Value(channelID)},
                                  {kLXMsgArgOptions, Value(given ? *given : Value::Dictionary{})}}));
}

void LXClassicPeer::closeRFCOMMChannel(uint8_t channelID) {
  if (channelID == 0) {
    LXLogComponent().error("API MISUSE: %@ Invalid RFCOMM CID", this);
    return;
  }
  sendMsg(kLXMsgIdClassicCloseRFCOMMChannel, Value(Value::Dictionary{{kLXMsgArgRFCOMMChannelID, Value(channelID)}}));
}

void LXClassicPeer::configureRFCOMMPortParams(const Value::Dictionary& params) {
  sendMsg(kLXMsgIdClassicConfigureRFCOMMChannel, Value(params));
}

std::vector<Ref<LXRFCOMMChannel>> LXClassicPeer::RFCOMMChannels() const {
  std::vector<Ref<LXRFCOMMChannel>> live;
  platform::MutexLock lock(channelsMutex_);
  for (const auto& weak : rfcommChannels_)
    if (auto channel = weak.lock()) live.push_back(std::move(channel));
  return live;
}

Ref<LXRFCOMMChannel> LXClassicPeer::channelWithID(uint8_t channelID) const {
  for (const Ref<LXRFCOMMChannel>& channel : RFCOMMChannels())
    if (channel->channelID() == channelID) return channel;
  LXLogComponent().error("No known channel on %@ with cid %u", this, channelID);
  return nullptr;
}

// A callback is copied out to be called; the one it replaces is released after the unlock.
#define LX_CLASSIC_CALLBACK(Type, getter, setter, member) \
  LXClassicPeer::Type LXClassicPeer::getter() const {     \
    platform::MutexLock lock(channelsMutex_);             \
    return member;                                        \
  }                                                       \
  void LXClassicPeer::setter(Type callback) {             \
    Type previous = std::move(callback);                  \
    platform::MutexLock lock(channelsMutex_);             \
    std::swap(previous, member);                          \
  }
LX_CLASSIC_CALLBACK(RFCOMMChannelCallback, connectRFCOMMCallback, setConnectRFCOMMCallback, connectRFCOMMCallback_)
LX_CLASSIC_CALLBACK(RFCOMMChannelCallback, disconnectRFCOMMCallback, setDisconnectRFCOMMCallback,
                    disconnectRFCOMMCallback_)
LX_CLASSIC_CALLBACK(L2CAPChannelCallback, connectL2CAPCallback, setConnectL2CAPCallback, connectL2CAPCallback_)
LX_CLASSIC_CALLBACK(L2CAPChannelCallback, disconnectL2CAPCallback, setDisconnectL2CAPCallback,
                    disconnectL2CAPCallback_)
#undef LX_CLASSIC_CALLBACK

void LXClassicPeer::handleRFCOMMChannelOpened(const Value::Dictionary& args) {
  int64_t code = LXError::resultCodeWithInfo(args);
  Ref<LXRFCOMMChannel> channel;
  if (code != 0) {
    LXLogComponent().error("Failed to open RFCOMM channel");
  } else {
    channel = LXRFCOMMChannel::initWithPeer(self<LXClassicPeer>(), args);
    if (!channel) {
      // Opened without a descriptor to read and write: a failure, never a success without a channel.
      code = LXError::resultCodeWithInfo(Value::Dictionary{{kLXMsgArgResult, Value(kResultRFCOMMSocketPipeFailed)}});
    } else {
      LXLogComponent().notice("%s %@", "handleRFCOMMChannelOpened:", channel);
      platform::MutexLock lock(channelsMutex_);
      std::erase_if(rfcommChannels_, [](const auto& weak) { return weak.expired(); });
      rfcommChannels_.push_back(channel);
    }
  }
  if (RFCOMMChannelCallback callback = connectRFCOMMCallback()) callback(channel, code);
}

void LXClassicPeer::handleRFCOMMChannelClosed(const Value::Dictionary& args) {
  const int64_t code = LXError::resultCodeWithInfo(args);
  const auto channelID = static_cast<uint8_t>(LXIntegerBits(LXArg(args, kLXMsgArgRFCOMMChannelID)) & 0xFF);
  Ref<LXRFCOMMChannel> channel = channelWithID(channelID);
  // The daemon's channel is gone: releasing this object must not close a newer one.
  if (channel) channel->markClosedByDaemon();
  LXLogComponent().notice("%s %@ and result: %@", "handleRFCOMMChannelClosed:", channel, LXError::errorWithInfo(args));
  if (RFCOMMChannelCallback callback = disconnectRFCOMMCallback()) callback(channel, code);
  if (!channel) return;
  platform::MutexLock lock(channelsMutex_);
  std::erase_if(rfcommChannels_, [&](const auto& weak) {
    Ref<LXRFCOMMChannel> c = weak.lock();
    return !c || c == channel;
  });
}

// ---- L2CAP channels -------------------------------------------------------------------------

void LXClassicPeer::openL2CAPChannel(uint16_t psm) {
  sendMsg(kLXMsgIdL2CAPOpen,
          Value(Value::Dictionary{{kLXMsgArgPSM, Value(psm)}, {kLXMsgArgOptions, Value(Value::Dictionary{})}}));
}

void LXClassicPeer::closeL2CAPChannel(uint16_t psm) {
  if (psm == 0) {
    LXLogComponent().error("API MISUSE: %@ Invalid L2CAP PSM", this);
    return;
  }
  sendMsg(kLXMsgIdL2CAPClose, Value(Value::Dictionary{{kLXMsgArgPSM, Value(psm)}}));
}

std::vector<Ref<LXL2CAPChannel>> LXClassicPeer::L2CAPChannels() const {
  std::vector<Ref<LXL2CAPChannel>> live;
  platform::MutexLock lock(channelsMutex_);
  for (const auto& weak : l2capChannels_)
    if (auto channel = weak.lock()) live.push_back(std::move(channel));
  return live;
}

Ref<LXL2CAPChannel> LXClassicPeer::channelWithPSM(uint16_t psm) const {
  for (const Ref<LXL2CAPChannel>& channel : L2CAPChannels())
    if (channel->PSM() == psm) return channel;
  LXLogComponent().error("No known channel on %@ with psm %u", this, psm);
  return nullptr;
}

void LXClassicPeer::handleL2CAPChannelOpened(const Value::Dictionary& args) {
  int64_t code = LXError::resultCodeWithInfo(args);
  const auto psm = static_cast<uint16_t>(LXIntegerBits(LXArg(args, kLXMsgArgPSM)) & 0xFFFF);
  Ref<LXL2CAPChannel> channel;
  if (code != 0) {
    LXLogComponent().error("Failed to open L2CAP channel: %@", LXError::errorWithInfo(args));
  } else {
    // Only a descriptor the daemon handed over is taken: a number could name any descriptor of
    // this process, and packet mode has no data route on a classic peer.
    if (LXArg(args, kLXMsgArgSocket).object<LXIpcFileDescriptor>())
      channel = LXL2CAPChannel::initWithPeer(self<LXClassicPeer>(), manager(), args);
    if (!channel) {
      LXLogComponent().error("Strata unsupported with classic l2cap channels");
      code = LXError::resultCodeWithInfo(Value::Dictionary{{kLXMsgArgResult, Value(kResultL2CAPSocketPipeFailed)}});
      // The daemon's end of the channel is closed as a released channel would close it.
      if (Ref<LXManager> m = manager()) m->closeL2CAPChannelForPeerUUID(identifier(), psm);
    } else {
      const Value entry = serviceForPSM(psm);
      channel->setServiceUUID(entry[kLXMsgArgServiceUUID].object<LXUUID>());
      LXLogComponent().notice("%s %@", "handleL2CAPChannelOpened:", channel);
      platform::MutexLock lock(channelsMutex_);
      std::erase_if(l2capChannels_, [](const auto& weak) { return weak.expired(); });
      l2capChannels_.push_back(channel);
    }
  }
  if (L2CAPChannelCallback callback = connectL2CAPCallback()) callback(channel, code);
}

void LXClassicPeer::handleL2CAPChannelClosed(const Value::Dictionary& args) {
  const int64_t code = LXError::resultCodeWithInfo(args);
  const auto psm = static_cast<uint16_t>(LXIntegerBits(LXArg(args, kLXMsgArgPSM)) & 0xFFFF);
  LXLogComponent().debug("%s PSM: %u and result: %@", "handleL2CAPChannelClosed:", psm, LXError::errorWithInfo(args));
  Ref<LXL2CAPChannel> channel = channelWithPSM(psm);
  // The daemon's channel is gone: releasing this object must not close a newer one.
  if (channel) channel->markClosedByDaemon();
  if (L2CAPChannelCallback callback = disconnectL2CAPCallback()) callback(channel, code);
  if (!channel) return;
  platform::MutexLock lock(channelsMutex_);
  std::erase_if(l2capChannels_, [&](const auto& weak) {
    Ref<LXL2CAPChannel> c = weak.lock();
    return !c || c == channel;
  });
}

// ---- Classification and services ------------------------------------------------------------

namespace {

static_assert(std::size(kLXClassicMultiBatteryProductIDs) == 7);
constexpr bool allProducts() {
  for (uint16_t id : kLXClassicMultiBatteryProductIDs)
    if (!LXProductRecordForProductID(id)) return false;
  return true;
}
static_assert(allProducts(), "a multi-battery id is not a product of the product table");

using PlainFields = std::array<uint64_t, static_cast<size_t>(LXClassicPeerPlainField::Count)>;

uint64_t field(const PlainFields& f, LXClassicPeerPlainField which) { return f[static_cast<size_t>(which)]; }

// The peer's own maker test: USB 0x05AC, 0x004C from any source, or a cloud or Suavel pairing.
// (LXUtil::isVantorVID and the product table's vendor ids answer other questions.)
bool isVantor(const PlainFields& f, int64_t pairing) {
  const auto vid = static_cast<uint16_t>(field(f, LXClassicPeerPlainField::VendorID));
  const auto source = static_cast<uint16_t>(field(f, LXClassicPeerPlainField::VendorIDSource));
  if (source == kVendorIDSourceUSB && vid == kVantorUSBVendorID) return true;
  if (vid == kVantorBluetoothCompanyID) return true;
  return pairing == 2 || pairing == 3;
}

bool isMultiBattery(const PlainFields& f, int64_t pairing) {
  if (!isVantor(f, pairing)) return false;
  const auto pid = static_cast<uint16_t>(field(f, LXClassicPeerPlainField::ProductID));
  if (std::find(std::begin(kLXClassicMultiBatteryProductIDs), std::end(kLXClassicMultiBatteryProductIDs), pid) !=
      std::end(kLXClassicMultiBatteryProductIDs))
    return true;
  if (static_cast<uint8_t>(field(f, LXClassicPeerPlainField::BatteryPercentSingle)) != 0) return false;
  return static_cast<uint8_t>(field(f, LXClassicPeerPlainField::BatteryPercentCase)) != 0 ||
         static_cast<uint8_t>(field(f, LXClassicPeerPlainField::BatteryPercentLeft)) != 0 ||
         static_cast<uint8_t>(field(f, LXClassicPeerPlainField::BatteryPercentRight)) != 0;
}

bool isControllerOf(const PlainFields& f, const LXClassicGameControllerRow& row) {
  if (static_cast<uint16_t>(field(f, LXClassicPeerPlainField::VendorIDSource)) != kVendorIDSourceUSB) return false;
  if (static_cast<uint16_t>(field(f, LXClassicPeerPlainField::VendorID)) != row.vendorID) return false;
  const auto pid = static_cast<uint16_t>(field(f, LXClassicPeerPlainField::ProductID));
  return std::find(row.productIDs, row.productIDs + row.productCount, pid) != row.productIDs + row.productCount;
}

uint8_t deviceTypeOf(const PlainFields& f) {
  return static_cast<uint8_t>(field(f, LXClassicPeerPlainField::DeviceType));
}

}  // namespace

LXClassicPeer::PlainFieldArray LXClassicPeer::plainSnapshot() const {
  platform::MutexLock lock(mutex_);
  return plain_;
}

bool LXClassicPeer::isVantorDevice() const { return isVantor(plainSnapshot(), pairingState()); }

bool LXClassicPeer::isCellan() const {
  const PlainFields f = plainSnapshot();
  const uint8_t type = deviceTypeOf(f);
  return isVantor(f, pairingState()) && (type == 2 || type == 12);
}

bool LXClassicPeer::isSlatel() const {
  const PlainFields f = plainSnapshot();
  return isVantor(f, pairingState()) && deviceTypeOf(f) == 29;
}

bool LXClassicPeer::isDeskel() const {
  const PlainFields f = plainSnapshot();
  const uint8_t type = deviceTypeOf(f);
  return isVantor(f, pairingState()) && (type == 1 || (type >= 7 && type <= 10));
}

bool LXClassicPeer::isMultiBatteryDevice() const { return isMultiBattery(plainSnapshot(), pairingState()); }

bool LXClassicPeer::isReportingBatteryPercent() const {
  const PlainFields f = plainSnapshot();
  auto pct = [&](LXClassicPeerPlainField w) { return static_cast<uint8_t>(field(f, w)) != 0; };
  if (isMultiBattery(f, pairingState()))
    return pct(LXClassicPeerPlainField::BatteryPercentLeft) || pct(LXClassicPeerPlainField::BatteryPercentRight) ||
           pct(LXClassicPeerPlainField::BatteryPercentCase);
  return pct(LXClassicPeerPlainField::BatteryPercentSingle);
}

bool LXClassicPeer::isGameController() const {
  const PlainFields f = plainSnapshot();
  return deviceTypeOf(f) == 26 || isControllerOf(f, kLXClassicSonyGameControllers) ||
         isControllerOf(f, kLXClassicNintendoGameControllers) || isControllerOf(f, kLXClassicXboxGameControllers);
}

bool LXClassicPeer::isSonyGameController() const {
  return isControllerOf(plainSnapshot(), kLXClassicSonyGameControllers);
}
bool LXClassicPeer::isNintendoGameController() const {
  return isControllerOf(plainSnapshot(), kLXClassicNintendoGameControllers);
}
bool LXClassicPeer::isXboxGameController() const {
  return isControllerOf(plainSnapshot(), kLXClassicXboxGameControllers);
}

bool LXClassicPeer::isVantorFeatureSupported(uint32_t mask) const {
  return (vantorFeatureBitMask() & mask) == mask;
}

bool LXClassicPeer::isKAPSELCapabilityBit(uint32_t bit) const {
  const std::optional<platform::Data> bytes = kapselCapabilityBits();
  const size_t byteIndex = bit / 8;
  const uint32_t bitIndex = bit % 8;
  const bool set = bytes && bytes->size() > byteIndex && ((*bytes)[byteIndex] >> bitIndex) & 1;
  LXLogComponent().debug("%@ capability bits %@: bit %u (bit %u of byte %zu, 0x%02X) -> %s",
                         name() ? Value(*name()) : Value(), bytes ? Value(*bytes) : Value(), bit, bitIndex, byteIndex,
                         bytes && bytes->size() > byteIndex ? (*bytes)[byteIndex] : 0, set ? "YES" : "NO");
  return set;
}

Value LXClassicPeer::service(const Ref<LXUUID>& uuid) const {
  if (!uuid) return Value();
  for (const Value& entry : services()) {
    Ref<LXUUID> mine = entry[kLXMsgArgServiceUUID].object<LXUUID>();
    if (mine && mine->isEqual(*uuid)) return entry;
  }
  return Value();
}

Value LXClassicPeer::serviceForPSM(uint16_t psm) const {
  for (const Value& entry : services()) {
    const Value& p = entry[kLXMsgArgPSM];
    if (!p.isNil() && (LXIntegerBits(p) & 0xFFFF) == psm) return entry;
  }
  return Value();
}

uint16_t LXClassicPeer::psmForService(const Ref<LXUUID>& uuid) const {
  const Value entry = service(uuid);
  const Value& p = entry[kLXMsgArgPSM];
  return p.isNil() ? 0 : static_cast<uint16_t>(LXIntegerBits(p) & 0xFFFF);
}

uint8_t LXClassicPeer::rfcommChannelIDForService(const Ref<LXUUID>& uuid) const {
  if (!uuid) return 0;
  const Value entry = service(uuid);
  const Value& c = entry[kLXMsgArgRFCOMMChannelID];
  return c.isNil() ? 0 : static_cast<uint8_t>(LXIntegerBits(c) & 0xFF);
}

bool LXClassicPeer::isServiceSupported(const Ref<LXUUID>& uuid) const {
  const Value entry = service(uuid);
  return !entry.isNil() && !entry[kLXMsgArgPSM].isNil();
}

bool LXClassicPeer::isRFCOMMServiceSupported(const Ref<LXUUID>& uuid) const {
  const Value entry = service(uuid);
  return !entry.isNil() && !entry[kLXMsgArgRFCOMMChannelID].isNil();
}

Value LXClassicPeer::serviceForRFCOMMChannelID(uint8_t channelID) const {
  for (const Value& entry : services()) {
    const Value& c = entry[kLXMsgArgRFCOMMChannelID];
    if (!c.isNil() && (LXIntegerBits(c) & 0xFF) == channelID) return entry;
  }
  return Value();
}

// ---- Description ----------------------------------------------------------------------------

std::string LXClassicPeer::description() const {
  auto text = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(); };
  return platform::format("<%@: %p %@, %@, %s, %s, %@, devType: %d, PID: 0x%04X, VID: 0x%04X%s>", Value(className()),
                          static_cast<const void*>(this), identifier(), text(name()), peerStateToString(internalState()),
                          pairingState() != 0 ? "Paired" : "Unpaired", text(addressString()), deviceType(),
                          productID(), vendorID(), isVantorDevice() ? ", Vantor" : "");
}

size_t LXClassicPeer::hash() const {
  std::optional<std::string> address = addressString();
  return address ? std::hash<std::string>{}(*address) : 0;
}
