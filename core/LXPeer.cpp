#include <luxwire/core/LXPeer.h>

#include <luxwire/core/LXManager.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXRouteTable.h>

using platform::Ref;
using platform::Value;

std::optional<platform::Uuid> LXPeer::identifierFromInfo(const Value::Dictionary& info) {
  if (const platform::Uuid* uuid = LXArg(info, kLXMsgArgDeviceUUID).uuid()) return *uuid;
  return std::nullopt;
}

Ref<LXPeer> LXPeer::initWithInfo(const Value::Dictionary& info, const Ref<LXManager>& manager) {
  auto identifier = identifierFromInfo(info);
  if (!identifier) return nullptr;
  return Ref<LXPeer>(new LXPeer(*identifier, info, manager));
}

LXPeer::LXPeer(const platform::Uuid& identifier, const Value::Dictionary& info, const Ref<LXManager>& manager)
    : identifier_(identifier), manager_(manager) {
  if (auto raw = platform::Uuid::parse(identifier_.string())) rawUUID_ = raw->bytes();
  mtuLength_.store(LXIntegerBits(LXArg(info, kLXMsgArgATTMTU)));
  pairingState_.store(LXArg(info, kLXMsgArgPairingState).asInt64().value_or(0));
  connectedTransport_.store(static_cast<uint8_t>(LXIntegerBits(LXArg(info, kLXMsgArgConnectionTransport)) & 0xFF));
}

LXPeer::~LXPeer() = default;

Ref<LXManager> LXPeer::manager() const {
  return manager_.read([](const auto& weak) { return weak.lock(); });
}

void LXPeer::setManager(const Ref<LXManager>& manager) {
  manager_.write(manager);
}

size_t LXPeer::hash() const { return identifier_.hash(); }

void LXPeer::handleMsg(uint16_t msgId, const Value::Dictionary& args) {
  static constexpr auto kRoutes = LXMakeRouteTable<LXPeer>({
      {kLXMsgIdPeerMTUChanged, &LXPeer::handleMTUChanged},
      {kLXMsgIdPeerHostStateUpdated, &LXPeer::handleHostStateUpdated},
      {kLXMsgIdPeerLinkEncryptionChanged, &LXPeer::handleLinkEncryptionChanged},
  });
  kRoutes.route(*this, msgId, args);
}

void LXPeer::handleMTUChanged(const Value::Dictionary& args) {
  setMtuLength(LXIntegerBits(LXArg(args, kLXMsgArgATTMTU)));
}

void LXPeer::handleHostStateUpdated(const Value::Dictionary& args) {
  setHostState(LXArg(args, kLXMsgArgState).asInt64().value_or(0));
}

void LXPeer::handleLinkEncryptionChanged(const Value::Dictionary& args) {
  setIsLinkEncrypted(LXArg(args, kLXMsgArgState).asBool().value_or(false));
}

void LXPeer::sendInternalMsg(uint16_t msgId, Value::Dictionary args) {
  args[kLXMsgArgDeviceUUID] = Value(identifier_);
  if (auto m = manager()) m->sendMsg(msgId, Value(std::move(args)));
}

Value LXPeer::sendInternalSyncMsg(uint16_t msgId, Value::Dictionary args) {
  args[kLXMsgArgDeviceUUID] = Value(identifier_);
  if (auto m = manager()) return m->sendSyncMsg(msgId, Value(std::move(args)));
  return Value();
}

namespace {

// Builds an argument dictionary from key/value pairs, stopping at the first missing value.
Value::Dictionary argsUntilMissing(std::initializer_list<std::pair<const char*, const Value*>> pairs) {
  Value::Dictionary args;
  for (const auto& [key, value] : pairs) {
    if (value->isNil()) break;
    args.emplace(key, *value);
  }
  return args;
}

}  // namespace

void LXPeer::tag(const Value& tag) { sendInternalMsg(kLXMsgIdPeerTag, argsUntilMissing({{kLXMsgArgName, &tag}})); }

void LXPeer::untag(const Value& tag) {
  sendInternalMsg(kLXMsgIdPeerUntag, argsUntilMissing({{kLXMsgArgName, &tag}}));
}

bool LXPeer::hasTag(const Value& tag) {
  Value reply = sendInternalSyncMsg(kLXMsgIdPeerHasTag, argsUntilMissing({{kLXMsgArgName, &tag}}));
  return reply[kLXMsgArgData].asBool().value_or(false);
}

Value LXPeer::getTags() { return sendInternalSyncMsg(kLXMsgIdPeerGetTags)[kLXMsgArgData]; }

void LXPeer::setCustomProperty(const Value& name, const Value& value) {
  sendInternalMsg(kLXMsgIdPeerSetCustomProperty, argsUntilMissing({{kLXMsgArgName, &name}, {kLXMsgArgValue, &value}}));
}

Value LXPeer::customProperty(const Value& name) {
  return sendInternalSyncMsg(kLXMsgIdPeerGetCustomProperty,
                             argsUntilMissing({{kLXMsgArgName, &name}}))[kLXMsgArgCustomPropertyValue];
}

Value LXPeer::customPropertyNames() {
  return sendInternalSyncMsg(kLXMsgIdPeerCustomPropertyNames)[kLXMsgArgCustomPropertyNames];
}

const char* LXPeer::peerStateToString(int64_t state) {
  switch (state) {
    case 0: return "disconnected";
    case 1: return "connecting";
    case 2: return "connected";
    case 3: return "disconnecting";
    default: return "unknown";
  }
}
