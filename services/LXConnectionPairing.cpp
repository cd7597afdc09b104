// Pairing of LXConnection with its peer: the pairing agent's requests answered by the flags
// or through the prompt handler, the caller's pairing actions (over LE to the agent, or as
// "CnPC" to the daemon), out-of-band data, and the daemon's "PrCm" / "PrPm" events.
// Everything here runs on the dispatch queue. Passkeys and out-of-band bytes are logged masked.
#include <cmath>
#include <cstdlib>

#include <luxwire/core/LXError.h>
#include "core/LXPairingTypeNames.h"
#include "platform/assert/Assert.h"
#include <luxwire/platform/format/Format.h>
#include <luxwire/services/LXConnection.h>
#include <luxwire/services/LXServer.h>
#include "services/LXConnectionErrors.h"
#include "services/LXPairingDelegateForwarding.h"
#include <luxwire/sessions/LXSessionProtocol.h>
#include <luxwire/tolvane/IpcCodec.h>
#include "tolvane/Printers.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::IpcValue;
using platform::Ref;
using platform::Value;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;

namespace {

constexpr int64_t kPairingTypeJustWorks = 0;
constexpr int64_t kPairingTypeDisplay = 1;
constexpr int64_t kPairingTypeEntry = 2;
constexpr int64_t kPairingTypeComparison = 4;
constexpr int64_t kPairingTypeOOB = 5;

constexpr int32_t kPairingActionAccept = 1;
constexpr int32_t kPairingActionReject = 2;
constexpr int32_t kPairingActionCancel = 3;

constexpr int32_t kUserRejectedPairingErr = -71146;
constexpr int32_t kUserCanceledPairingErr = -6723;

constexpr const char* kPairingInfoKey = "prIn";

const char* pairingActionToString(int32_t action) {
  switch (action) {
    case 0: return "Invalid";
    case kPairingActionAccept: return "Accept";
    case kPairingActionReject: return "Reject";
    case kPairingActionCancel: return "Cancel";
    default: return "?";
  }
}

// A passkey passed as a number or as decimal-digit text; none for anything else.
std::optional<int64_t> integerValue(const Value& value) {
  if (std::optional<int64_t> n = value.asInt64()) return n;
  const std::string* text = value.string();
  if (!text || text->empty() || text->size() > 18) return std::nullopt;
  for (char ch : *text)
    if (ch < '0' || ch > '9') return std::nullopt;
  return std::strtoll(text->c_str(), nullptr, 10);
}

std::string maskedOOB(const std::optional<platform::Data>& data) {
  return data ? tolvane::printMasked(*data) : std::string("nil");
}

std::string peerText(const Ref<LXPeer>& peer) { return peer ? peer->identifier().string() : std::string("(null)"); }

}  // namespace

// ---- Peer ----

Ref<LXPeer> LXConnection::_pairingPeer() const {
  if (peripheral_) return peripheral_;
  Ref<LXL2CAPChannel> channel = l2capChannel();
  return channel ? channel->peer() : nullptr;
}

bool LXConnection::_isPairingPeer(const Ref<LXPeer>& peer) const {
  Ref<LXPeer> own = _pairingPeer();
  return peer && own && peer->identifier() == own->identifier();
}

Ref<LXDevice> LXConnection::_pairingDevice() const {
  if (Ref<LXDevice> device = peerDevice()) return device;
  Ref<LXDevice> device = LXDevice::init();
  if (std::optional<platform::Uuid> uuid = blePeerUUID()) device->setIdentifier(uuid->string());
  return device;
}

void LXConnection::_becomePairingAgentDelegate() {
  if (!central_) return;
  Ref<LXPairingAgent> agent = central_->sharedPairingAgent();
  if (!agent) return;
  if (!pairingDelegate_)
    pairingDelegate_ = lxservices_detail::makeForwardingPairingDelegate(weakSelf<LXConnection>());
  if (agent->delegate() != pairingDelegate_) agent->setDelegate(pairingDelegate_);
}

// ---- Agent delegate operations ----

void LXConnection::pairingAgentPeerDidRequestPairing(const Ref<LXPairingAgent>& agent, const Ref<LXPeer>& peer,
                                                     int64_t type, const Value& passkey) {
  if (!_onDispatchQueue("pairingAgentPeerDidRequestPairing")) return;
  const char* typeName = LXPairingTypeToString(type);
  const std::string maskedPasskey = passkey.isNil() ? std::string("nil") : tolvane::printMasked(passkey);
  Ref<platform::Error> failure;
  if (!_isPairingPeer(peer)) {
    failure = LXErrorF(tolvane::kTolvaneNotFoundErr, "peer not found");
  } else {
    _log().ulog(kLogLevelInfo, "PeerDidRequestPairing: peer %s, type %s, passKey %s, OOB %s", peerText(peer), typeName,
                maskedPasskey, maskedOOB(oobData_));
    lastPairingType_ = type;
    lastPairingAgent_ = agent;
    const LXConnectionFlags flags = connectionFlags();
    auto prompt = [&](int64_t promptType, std::optional<std::string> pin) {
      if (PairingPromptHandler handler = pairingPromptHandler()) {
        Ref<LXPairingInfo> info = LXPairingInfo::init();
        info->setDevice(peerDevice());
        info->setPairingType(promptType);
        info->setPin(std::move(pin));
        handler(info);
      }
    };
    if (type == kPairingTypeJustWorks) {
      if (flags & LXConnectionFlagsAutoAcceptJustWorks) {
        _log().ulog(kLogLevelInfo, "PeerDidRequestPairing: respond, peer %s, type %s, auto", peerText(peer), "JustWorks");
        const Value::Dictionary none;
        agent->respondToPairingRequest(peer, kPairingTypeJustWorks, true, &none);
      } else {
        prompt(kPairingTypeJustWorks, std::nullopt);
      }
    } else if (type == kPairingTypeOOB) {
      if (oobData_) {
        _log().ulog(kLogLevelInfo, "PeerDidRequestPairing: respond, peer %s, type %s, OOB %s", peerText(peer), "OOB",
                    maskedOOB(oobData_));
        const Value::Dictionary data{{LXPairingAgentPairingDataOOBTKKey, Value(*oobData_)}};
        agent->respondToPairingRequest(peer, kPairingTypeOOB, true, &data);
      } else {
        failure = LXErrorF(tolvane::kTolvaneNotPreparedErr, "No OOB data");
      }
    } else if (type == kPairingTypeDisplay || type == kPairingTypeEntry || type == kPairingTypeComparison) {
      const int64_t value = passkey.isNil() ? 0 : integerValue(passkey).value_or(0);
      // Four digits below 10000, six from there on, both with leading zeros.
      const bool fourDigits = value <= 0 || std::log10(static_cast<double>(value)) < 4;
      prompt(type, fourDigits ? platform::format("%04lld", static_cast<long long>(value))
                              : platform::format("%06lld", static_cast<long long>(value)));
      if (type == kPairingTypeDisplay && (flags & LXConnectionFlagsAutoAcceptPasskeyDisplay)) {
        _log().ulog(kLogLevelInfo, "PeerDidRequestPairing: respond, peer %s, type %s, auto", peerText(peer), "Display");
        Value::Dictionary data;
        if (!passkey.isNil()) data.emplace(LXPairingAgentPairingDataPasskeyKey, passkey);
        agent->respondToPairingRequest(peer, kPairingTypeDisplay, true, &data);
      }
    } else {
      failure = LXErrorF(tolvane::kTolvaneUnsupportedErr, "Unsupported pairing type");
    }
  }
  if (failure)
    _log().ulog(kLogLevelError, "### PeerDidRequestPairing failed: peer %s, type %s, passKey %s, %@", peerText(peer),
                typeName, maskedPasskey, failure);
}

void LXConnection::pairingAgentPeerDidCompletePairing(const Ref<LXPairingAgent>&, const Ref<LXPeer>& peer) {
  if (!_onDispatchQueue("pairingAgentPeerDidCompletePairing")) return;
  if (!_isPairingPeer(peer)) {
    _log().ulog(kLogLevelError, "### PeerDidCompletePairing: peer not found: %s", peerText(peer));
    return;
  }
  _log().ulog(kLogLevelInfo, "PeerDidCompletePairing: peer %s", peerText(peer));
  oobData_.reset();
  if (DeviceErrorHandler handler = pairingCompletedHandler()) handler(_pairingDevice(), nullptr);
}

void LXConnection::pairingAgentPeerDidFailToCompletePairing(const Ref<LXPairingAgent>&, const Ref<LXPeer>& peer,
                                                            const Ref<platform::Error>& error) {
  if (!_onDispatchQueue("pairingAgentPeerDidFailToCompletePairing")) return;
  if (!_isPairingPeer(peer)) {
    _log().ulog(kLogLevelError, "### PeerDidFailToCompletePairing: peer not found: %s", peerText(peer));
    return;
  }
  _log().ulog(kLogLevelInfo, "PeerDidFailToCompletePairing: peer %s, %@", peerText(peer), error);
  oobData_.reset();
  if (DeviceErrorHandler handler = pairingCompletedHandler()) handler(_pairingDevice(), error);
}

void LXConnection::pairingAgentPeerDidUnpair(const Ref<LXPairingAgent>&, const Ref<LXPeer>& peer) {
  if (!_onDispatchQueue("pairingAgentPeerDidUnpair")) return;
  if (!_isPairingPeer(peer)) {
    _log().ulog(kLogLevelError, "### PeerDidUnpair: peer not found: %s", peerText(peer));
    return;
  }
  _log().ulog(kLogLevelInfo, "PeerDidUnpair: peer %s", peerText(peer));
}

// ---- Pairing actions ----

void LXConnection::pairingPerformAction(int32_t action, PairingCompletion completion) {
  Ref<LXConnection> self = this->self<LXConnection>();
  _submit([self, action, completion = std::move(completion)] { self->_pairingPerformAction(action, nullptr, completion); });
}

void LXConnection::pairingPerformAction(int32_t action, const Value::Dictionary& options, PairingCompletion completion) {
  Ref<LXConnection> self = this->self<LXConnection>();
  _submit([self, action, options, completion = std::move(completion)] {
    self->_pairingPerformAction(action, &options, completion);
  });
}

void LXConnection::_pairingPerformAction(int32_t action, const Value::Dictionary* options,
                                         PairingCompletion completion) {
  auto fail = [&](const Ref<platform::Error>& error) {
    const Ref<LXDevice> device = peerDevice();
    const std::optional<std::string> id = device ? device->identifier() : std::nullopt;
    _log().ulog(kLogLevelError, "### PairingPerformAction failed: peer %s, action %s, %@", id.value_or("(null)"),
                pairingActionToString(action), error);
    if (completion) completion(error);
  };
  if (_invalidateCalled()) return fail(LXErrorF(tolvane::kTolvaneInvalidatedErr, "Use after invalidate"));
  // An incoming connection has no daemon session to take "CnPC": it answers the agent that asked.
  Ref<LXPairingAgent> askedBy = lastPairingAgent_.lock();
  const bool incoming = !central_ && mode() == LXSessionMode::InProcess && askedBy;
  if (central_ || incoming) {
    Ref<LXPairingAgent> agent = central_ ? central_->sharedPairingAgent() : askedBy;
    if (!agent) return fail(LXErrorF(tolvane::kTolvaneParamErr, "No pairing agent"));
    Ref<LXPeer> peer = central_ ? Ref<LXPeer>(peripheral_) : _pairingPeer();
    if (!peer) return fail(LXErrorF(tolvane::kTolvaneParamErr, "No peripheral"));
    _log().ulog(kLogLevelInfo, "PairingPerformAction: peer %s, action %s", peerText(peer),
                pairingActionToString(action));
    Value::Dictionary data;
    if (options && !options->empty()) {
      int64_t value = 0;
      if (auto passkey = options->find(LXPairingAgentPairingDataPasskeyKey); passkey != options->end()) {
        std::optional<int64_t> parsed = integerValue(passkey->second);
        if (!parsed) return fail(LXErrorF(tolvane::kTolvaneParamErr, "Bad passkey"));
        value = *parsed;
      }
      data.emplace(LXPairingAgentPairingDataPasskeyKey, Value(value));
    }
    if (action != kPairingActionAccept && action != kPairingActionReject && action != kPairingActionCancel)
      return fail(LXErrorF(tolvane::kTolvaneParamErr, "Bad pairing action"));
    if (!agent->respondToPairingRequest(peer, lastPairingType_, action == kPairingActionAccept, &data)) {
      // The gate refused the answer: the manager is not powered on.
      Ref<LXCentralManager> central = central_;
      const bool resetting = central && central->state() == LXManagerStateResetting;
      return fail(resetting ? lxconnection_detail::statusError(lxconnection_detail::kBluetoothResetErr, "Bluetooth reset")
                            : lxconnection_detail::statusError(lxconnection_detail::kBluetoothPoweredOffErr, "Bluetooth powered off"));
    }
    if (completion) completion(nullptr);
    return;
  }
  // A connection through the daemon: a classic pairing action.
  Ref<platform::Error> carried;
  if (action == kPairingActionReject) carried = LXErrorF(kUserRejectedPairingErr, "User rejected pairing");
  else if (action == kPairingActionCancel) carried = LXErrorF(kUserCanceledPairingErr, "User canceled pairing");
  else if (action != kPairingActionAccept) return fail(LXErrorF(tolvane::kTolvaneParamErr, "Bad pairing action"));
  Ref<LXPairingInfo> info = LXPairingInfo::init();
  info->setDevice(peerDevice());
  info->setError(carried);
  if (options) {
    if (auto passkey = options->find(LXPairingAgentPairingDataPasskeyKey); passkey != options->end()) {
      if (const std::string* text = passkey->second.string()) info->setPin(*text);
      else if (std::optional<int64_t> n = passkey->second.asInt64()) info->setPin(std::to_string(*n));
    }
  }
  IpcValue encoded = IpcValue::makeDictionary();
  info->encodeWithIPCObject(encoded);
  IpcValue message = IpcValue::makeDictionary();
  message.set(kLXSessionKeyMessageType, IpcValue::string(std::string(kLXConnectionMsgPairingAction)));
  message.set(kPairingInfoKey, std::move(encoded));
  _sendSessionRequest(std::move(message), LXAfterInvalidate::Fails,
                      [completion](const IpcValue&, const Ref<platform::Error>& error) {
                        if (completion) completion(error);
                      });
}

// ---- Out-of-band data ----

void LXConnection::pairingGenerateOOBDataWithCompletionHandler(OOBDataCompletion completion) {
  LX_PARAM_ASSERT(completion != nullptr);  // required; the operation still runs
  Ref<LXConnection> self = this->self<LXConnection>();
  _submit([self, completion = std::move(completion)] {
    auto fail = [&](const Ref<platform::Error>& error) {
      self->_log().ulog(kLogLevelError, "### PairingGenerateOOBData failed: %@", error);
      if (completion) completion(std::nullopt, error);
    };
    if (self->_invalidateCalled()) return fail(LXErrorF(tolvane::kTolvaneInvalidatedErr, "Use after invalidate"));
    Ref<LXPeer> peer = self->_pairingPeer();
    if (!peer) return fail(LXErrorF(tolvane::kTolvaneParamErr, "No peer"));
    if (!self->central_) {
      Ref<LXServer> server = self->server();
      if (!server) return fail(LXErrorF(tolvane::kTolvaneUnknownErr, "No central or server"));
      server->pairingGenerateOOBDataForPeer(
          peer, [self, completion](const std::optional<platform::Data>& data, const Ref<platform::Error>& error) {
            if (data) self->oobData_ = data;
            if (completion) completion(data, error);
          });
      return;
    }
    Ref<LXPairingAgent> agent = self->central_->sharedPairingAgent();
    if (!agent) return fail(LXErrorF(tolvane::kTolvaneParamErr, "No pairing agent"));
    std::optional<platform::Data> data = agent->retrieveOOBDataForPeer(peer);
    if (!data) return fail(LXErrorF(tolvane::kTolvaneUnknownErr, "Generate OOB data failed"));
    self->oobData_ = data;
    self->_log().ulog(kLogLevelInfo, "PairingGenerateOOBData: peer %s, OOBData <%s...>", peerText(peer),
                      tolvane::printMasked(*data));
    if (completion) completion(data, nullptr);
  });
}

void LXConnection::pairingSetOOBEnabled(bool enabled, PairingCompletion completion) {
  LX_PARAM_ASSERT(completion != nullptr);  // required; the operation still runs
  Ref<LXConnection> self = this->self<LXConnection>();
  _submit([self, enabled, completion = std::move(completion)] {
    auto fail = [&](const Ref<platform::Error>& error) {
      self->_log().ulog(kLogLevelError, "### PairingSetOOBEnabled failed: %s, %@", enabled ? "yes" : "no", error);
      if (completion) completion(error);
    };
    if (self->_invalidateCalled()) return fail(LXErrorF(tolvane::kTolvaneInvalidatedErr, "Use after invalidate"));
    Ref<LXPeer> peer = self->_pairingPeer();
    if (!peer) return fail(LXErrorF(tolvane::kTolvaneParamErr, "No peer"));
    if (!self->central_) {
      Ref<LXServer> server = self->server();
      if (!server) return fail(LXErrorF(tolvane::kTolvaneUnknownErr, "No central or server"));
      server->pairingSetOOBEnabled(enabled, peer, completion);
      return;
    }
    Ref<LXPairingAgent> agent = self->central_->sharedPairingAgent();
    if (!agent) return fail(LXErrorF(tolvane::kTolvaneParamErr, "No pairing agent"));
    self->_becomePairingAgentDelegate();
    agent->setOOBPairingEnabled(enabled, peer);
    self->_log().ulog(kLogLevelInfo, "PairingSetOOBEnabled: %s, peer %s", enabled ? "yes" : "no", peerText(peer));
    if (completion) completion(nullptr);
  });
}

void LXConnection::pairWithOOBData(const platform::Data& data) {
  Ref<LXConnection> self = this->self<LXConnection>();
  _submit([self, data] {
    auto fail = [&](const Ref<platform::Error>& error) {
      self->_log().ulog(kLogLevelError, "### PairWithOOBData failed: %@", error);
    };
    if (self->_invalidateCalled()) return fail(LXErrorF(tolvane::kTolvaneInvalidatedErr, "Use after invalidate"));
    if (!self->peripheral_) return fail(LXErrorF(tolvane::kTolvaneParamErr, "No peer"));
    Ref<LXPairingAgent> agent = self->central_ ? self->central_->sharedPairingAgent() : nullptr;
    if (!agent) return fail(LXErrorF(tolvane::kTolvaneParamErr, "No pairing agent"));
    self->_becomePairingAgentDelegate();
    self->_log().ulog(kLogLevelInfo, "PairWithOOBData: peer %s, OOBData <%s...>", peerText(self->peripheral_),
                      tolvane::printMasked(data));
    self->oobData_ = data;
    agent->pairPeer(self->peripheral_);
  });
}

// ---- Daemon events ----

void LXConnection::_ipcReceivedPairingCompleted(const IpcValue& message) {
  if (!message.isDictionary()) {
    _log().ulog(kLogLevelError, "### IPC PairingCompleted bad type");
    return;
  }
  Ref<platform::Error> decodeError;
  Ref<LXDevice> device = LXDevice::initWithIPCObject(message[kLXPairingInfoKeyDevice], &decodeError);
  if (!device) {
    _log().ulog(kLogLevelError, "### IPC PairingCompleted device decode error: %@", decodeError);
    return;
  }
  Ref<platform::Error> error = tolvane::decodeReplyError(message);
  _log().ulog(kLogLevelInfo, "PairingCompleted: %@, %@", device, error);
  if (DeviceErrorHandler handler = pairingCompletedHandler()) handler(device, error);
}

void LXConnection::_ipcReceivedPairingPrompt(const IpcValue& message) {
  if (!message.isDictionary()) {
    _log().ulog(kLogLevelError, "### IPC PairingPrompt bad type");
    return;
  }
  Ref<platform::Error> decodeError;
  Ref<LXPairingInfo> info = LXPairingInfo::initWithIPCObject(message[kPairingInfoKey], &decodeError);
  if (!info) {
    _log().ulog(kLogLevelError, "### IPC PairingPrompt info decode error: %@", decodeError);
    return;
  }
  // The record's description masks its pin.
  _log().ulog(kLogLevelInfo, "PairingPrompt: %@", info);
  if (PairingPromptHandler handler = pairingPromptHandler()) handler(info);
}
