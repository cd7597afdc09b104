// The in-process connect machine of LXConnection: a private central manager is powered on,
// the peer's peripheral retrieved and connected with options from the connection's fields,
// an L2CAP channel opened on blePSM, and its socket handed to the byte stream. Everything
// here runs on the connection's dispatch queue.
#include <chrono>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/le/LXCentralManagerConstants.h>
#include <luxwire/le/LXConnectionLatency.h>
#include "platform/assert/Assert.h"
#include "platform/prefs/Preferences.h"
#include "records/LXDeviceTime.h"
#include <luxwire/records/LXUseCase.h>
#include <luxwire/services/LXConnection.h>
#include "services/LXConnectionErrors.h"
#include <luxwire/tolvane/IpcValueConversion.h>
#include "tolvane/Printers.h"
#include <luxwire/tolvane/SecretKeys.h>
#include "tolvane/TimerHelpers.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::Ref;
using platform::Value;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;
using tolvane::kLogLevelWarning;

using lxconnection_detail::kBluetoothPoweredOffErr;
using lxconnection_detail::kBluetoothResetErr;
using lxconnection_detail::statusError;

namespace {


// The feature flag that lets a temporary key travel with a controller-authorization connect.
constexpr std::string_view kTempLTKFeature = "Duvuruz";
constexpr double kConnectTimerLeewaySeconds = 1.0;


std::string peerText(const Ref<LXPeripheral>& peripheral) {
  return peripheral ? peripheral->identifier().string() : std::string("(null)");
}

}  // namespace

const char* LXConnectionStateToString(int32_t state) {
  switch (state) {
    case LXConnectionStateInit: return "Init";
    case LXConnectionStateWaitPoweredOn: return "WaitPoweredOn";
    case LXConnectionStateConnectStart: return "ConnectStart";
    case LXConnectionStateConnecting: return "Connecting";
    case LXConnectionStateConnected: return "Connected";
    case LXConnectionStateOpenChannel: return "OpenChannel";
    case LXConnectionStateOpeningChannel: return "OpeningChannel";
    case LXConnectionStateOpenedChannel: return "OpenedChannel";
    case LXConnectionStateSetupChannel: return "SetupChannel";
    case LXConnectionStateReady: return "Ready";
    default: return "?";
  }
}

bool LXConnection::_onDispatchQueue(const char* operation) const {
  return LX_ASSERT_MSG(dispatchQueue()->isCurrent(), "%s called off the connection's dispatch queue", operation);
}

bool LXConnection::_isPeer(const Ref<LXPeripheral>& peripheral) const {
  std::optional<platform::Uuid> peer = blePeerUUID();
  if (!peripheral) return !peer;
  return peer && *peer == peripheral->identifier();
}

// ---- Start ----

bool LXConnection::_startConnectingAndReturnError(Ref<platform::Error>* error) {
  std::optional<platform::Uuid> peer = blePeerUUID();
  if (!peer) {
    *error = statusError(tolvane::kTolvaneParamErr, "No peer UUID");
    return false;
  }
  platform::Weak<LXConnection> weak = weakSelf<LXConnection>();
  centralDelegate_ = std::make_shared<LXCentralManagerDelegate>();
  using C = const Ref<LXCentralManager>&;
  using P = const Ref<LXPeripheral>&;
  using E = const Ref<platform::Error>&;
  centralDelegate_->centralManagerDidUpdateState = [weak](C m) {
    if (auto c = weak.lock()) c->centralManagerDidUpdateState(m);
  };
  centralDelegate_->didConnectPeripheral = [weak](C m, P p) {
    if (auto c = weak.lock()) c->centralManagerDidConnectPeripheral(m, p);
  };
  centralDelegate_->didFailToConnectPeripheral = [weak](C m, P p, E e) {
    if (auto c = weak.lock()) c->centralManagerDidFailToConnectPeripheral(m, p, e);
  };
  peripheralDelegate_ = std::make_shared<LXPeripheralDelegate>();
  peripheralDelegate_->didOpenL2CAPChannel = [weak](P p, const Ref<LXL2CAPChannel>& channel, E e) {
    if (auto c = weak.lock()) c->peripheralDidOpenL2CAPChannel(p, channel, e);
  };
  central_ = LXCentralManager::initWithDelegate(centralDelegate_, dispatchQueue(),
                                               {{LXManagerNeedsRestrictedStateOperation, Value(true)}});
  if (!central_) {
    *error = statusError(tolvane::kTolvaneUnknownErr, "Create LXCentralManager failed");
    return false;
  }
  if ((connectionFlags() & LXConnectionFlagsAutoAcceptJustWorks) ||
      (internalFlags() & kLXConnectionInternalPairingHandlers))
    _becomePairingAgentDelegate();
  if (internalFlags() & kLXConnectionInternalForwarding) _setUpForwarding();
  _run();
  return true;
}

// ---- Run step ----

void LXConnection::_run() {
  if (_invalidateCalled()) return;
  for (;;) {
    const int32_t old = state_;
    switch (old) {
      case LXConnectionStateInit: state_ = LXConnectionStateWaitPoweredOn; break;
      case LXConnectionStateWaitPoweredOn: {
        const LXManagerState managerState = central_ ? central_->state() : LXManagerStateUnknown;
        if (managerState == LXManagerStatePoweredOn || managerState == LXManagerStateRestricted)
          state_ = LXConnectionStateConnectStart;
        break;
      }
      case LXConnectionStateConnectStart:
        // A failure has set state 3 already.
        if (_connectStart()) state_ = LXConnectionStateConnecting;
        break;
      case LXConnectionStateConnecting:
        if (connected_) state_ = LXConnectionStateConnected;
        break;
      case LXConnectionStateConnected: {
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        setConnectedTime(now - kLXReferenceDateOffsetSeconds);
        state_ = LXConnectionStateOpenChannel;
        break;
      }
      case LXConnectionStateOpenChannel:
        if (const uint16_t psm = blePSM()) {
          peripheral_->openL2CAPChannel(psm);
          state_ = LXConnectionStateOpeningChannel;
        } else {
          state_ = LXConnectionStateReady;
        }
        break;
      case LXConnectionStateOpeningChannel:
        if (l2capChannel()) state_ = LXConnectionStateOpenedChannel;
        break;
      case LXConnectionStateOpenedChannel: state_ = LXConnectionStateSetupChannel; break;
      case LXConnectionStateSetupChannel: {
        Ref<platform::Error> error;
        if (_setupStream(&error)) state_ = LXConnectionStateReady;
        else _reportError(error);
        break;
      }
      case LXConnectionStateReady:
        if (LXSessionCompletion completion = _takeActivateCompletion()) completion(nullptr);
        if (blePSM() != 0 && streamFD_ >= 0) {
          _readPass(false);
          _writePass();
        }
        break;
      default: break;  // 3: failed
    }
    if (state_ == old) return;
    _log().ulog(kLogLevelInfo, "State: %s -> %s", LXConnectionStateToString(old), LXConnectionStateToString(state_));
    if (_invalidateCalled()) return;
  }
}

// ---- Connect start ----

Value::Dictionary LXConnection::_connectOptions() const {
  Value::Dictionary options;
  platform::MutexLock guard(sessionLock_);
  if (clientBundleID_) options.insert_or_assign(LXConnectPeripheralOptionClientBundleID, Value(*clientBundleID_));
  if (clientUseCase_ != 0) options.insert_or_assign(LXConnectPeripheralOptionConnectionUseCase, Value(clientUseCase_));
  if (useCase_ != 0) options.insert_or_assign(LXConnectPeripheralOptionConnectionUseCase, Value(uint64_t{useCase_}));
  if (useCase_ == LXUseCaseControllerAuthorization && tempLTK_ &&
      platform::prefs::isFeatureEnabled(platform::prefs::kFeaturesDomain, kTempLTKFeature))
    options.insert_or_assign(LXConnectPeripheralOptionUseTempLTK, Value(*tempLTK_));
  if (connectionFlags_ & LXConnectionFlagsDoNotDisconnectOnEncryptionFailure)
    options.insert_or_assign(LXConnectPeripheralOptionDoNotDisconnectOnEncryptionFailure, Value(true));
  options.insert_or_assign(LXConnectPeripheralOptionSetConnectScanDutyCycle, Value(connectionScanDutyCycle_));
  if ((connectionFlags_ & LXConnectionFlagsDisableLeGATT) || useCase_ == LXUseCaseControllerAuthorization)
    options.insert_or_assign(LXConnectPeripheralOptionDisableLeGATT, Value(true));
  return options;
}

bool LXConnection::_connectStart() {
  const platform::Uuid peer = *blePeerUUID();
  LXCentralManager::PeripheralList found = central_->retrievePeripheralsWithIdentifiers({peer});
  if (found.empty() || !found.front()) {
    _reportError(statusError(tolvane::kTolvaneNotFoundErr, "No peripheral %s", peer.string()));
    return false;
  }
  peripheral_ = found.front();
  peripheral_->setDelegate(peripheralDelegate_);
  const Value::Dictionary options = _connectOptions();
  if (_log().numericEnabled(kLogLevelInfo)) {
    // The temporary key is key material: masked like every secret key.
    const std::string shown = tolvane::printOneLine(tolvane::maskSecretKeys(Value(options)));
    _log().ulog(kLogLevelInfo, "Connecting to peer %s, options %s", peer.string(), shown);
  }
  central_->connectPeripheral(peripheral_, options);
  if (const double seconds = connectTimeoutSeconds(); seconds > 0) {
    platform::Weak<LXConnection> weak = weakSelf<LXConnection>();
    connectTimer_ = tolvane::startOneShotTimer(dispatchQueue(), seconds, kConnectTimerLeewaySeconds, [weak] {
      auto c = weak.lock();
      if (!c || !c->connectTimer_) return;
      c->connectTimer_->cancel();
      c->connectTimer_.reset();
      c->_reportError(LXErrorF(tolvane::kTolvaneTimeoutErr, "Connect timeout"));
    });
  }
  return true;
}

// ---- Error report ----

void LXConnection::_reportError(const Ref<platform::Error>& error) {
  if (!_invalidateCalled()) _log().ulog(kLogLevelError, "Error: %@", error);
  state_ = LXConnectionStateFailed;
  if (LXSessionCompletion completion = _takeActivateCompletion()) completion(error);
  else _takeAndCallErrorHandler(error);
  _abortReads(error);
  _abortWrites(error);
}

// ---- Central-manager and peripheral delegate operations ----

void LXConnection::centralManagerDidUpdateState(const Ref<LXCentralManager>& central) {
  if (!_onDispatchQueue("centralManagerDidUpdateState") || _invalidateCalled()) return;
  const LXManagerState state = central ? central->state() : LXManagerStateUnknown;
  _log().ulog(kLogLevelInfo, "Bluetooth state changed: %s", LXManagerStateToString(state));
  if (state == LXManagerStateResetting) _reportError(statusError(kBluetoothResetErr, "Bluetooth reset"));
  else if (state == LXManagerStatePoweredOff) _reportError(statusError(kBluetoothPoweredOffErr, "Bluetooth powered off"));
  else if (state == LXManagerStatePoweredOn || state == LXManagerStateRestricted) _run();
}

void LXConnection::centralManagerDidConnectPeripheral(const Ref<LXCentralManager>&, const Ref<LXPeripheral>& peripheral) {
  if (!_onDispatchQueue("centralManagerDidConnectPeripheral") || _invalidateCalled()) return;
  if (!_isPeer(peripheral)) {
    std::optional<platform::Uuid> peer = blePeerUUID();
    _log().ulog(kLogLevelWarning, "### DidConnectPeripheral wrong peripheral: %s (not %s)", peerText(peripheral),
                peer ? peer->string() : std::string("(null)"));
    return;
  }
  _log().ulog(kLogLevelInfo, "DidConnectPeripheral %s", peerText(peripheral));
  if (connectTimer_) {
    connectTimer_->cancel();
    connectTimer_.reset();
  }
  if (const int64_t latency = connectionLatency(); latency != kLXConnectionLatencyNotSet && central_) {
    _log().ulog(kLogLevelInfo, "Setting connection latency %s, %s", peerText(peripheral),
                LXCentralManagerConnectionLatencyToString(latency));
    central_->setDesiredConnectionLatency(latency, peripheral);
  }
  connected_ = true;
  _run();
}

void LXConnection::centralManagerDidFailToConnectPeripheral(const Ref<LXCentralManager>&,
                                                            const Ref<LXPeripheral>& peripheral,
                                                            const Ref<platform::Error>& error) {
  if (!_onDispatchQueue("centralManagerDidFailToConnectPeripheral") || _invalidateCalled()) return;
  if (!_isPeer(peripheral)) {
    std::optional<platform::Uuid> peer = blePeerUUID();
    _log().ulog(kLogLevelWarning, "### DidFailToConnectPeripheral wrong peripheral: %s (not %s), error %@",
                peerText(peripheral), peer ? peer->string() : std::string("(null)"), error);
    return;
  }
  _log().ulog(kLogLevelError, "### DidFailToConnectPeripheral %s, error %@", peerText(peripheral), error);
  _reportError(error ? error : statusError(tolvane::kTolvaneConnectionInterruptedErr, "Connect failed without error"));
}

void LXConnection::peripheralDidOpenL2CAPChannel(const Ref<LXPeripheral>& peripheral,
                                                 const Ref<LXL2CAPChannel>& channel, const Ref<platform::Error>& error) {
  if (!_onDispatchQueue("peripheralDidOpenL2CAPChannel") || _invalidateCalled()) return;
  // A channel not kept here is released when this returns: it closes its socket and tells
  // the daemon.
  const std::string shown = channel ? channel->description() : std::string("(null)");
  if (Ref<LXL2CAPChannel> current = l2capChannel()) {
    _log().ulog(kLogLevelWarning, "### DidOpenL2CAPChannel already open: channel %s, error %@", shown, error);
    return;
  }
  if (!_isPeer(peripheral)) {
    std::optional<platform::Uuid> peer = blePeerUUID();
    _log().ulog(kLogLevelWarning, "### DidOpenL2CAPChannel wrong peer: peer %s (not %s), channel %s, error %@",
                peerText(peripheral), peer ? peer->string() : std::string("(null)"), shown, error);
    return;
  }
  _log().ulog(kLogLevelInfo, "DidOpenL2CAPChannel %s, error %@", shown, error);
  if (error) {
    Ref<platform::Error> failure = LXErrorF(tolvane::kTolvaneOpenFailedErr, "L2CAP open channel failed");
    Value::Dictionary info = failure->userInfo();
    info.insert_or_assign("NSUnderlyingError", Value(error));
    _reportError(platform::Error::make(failure->domain(), failure->code(), std::move(info)));
    return;
  }
  if (!channel) {
    _reportError(statusError(tolvane::kTolvaneUnknownErr, "L2CAP open channel null"));
    return;
  }
  if (channel->PSM() != blePSM()) {
    _log().ulog(kLogLevelWarning, "### DidOpenL2CAPChannel wrong PSM: 0x%X (not 0x%X)", unsigned{channel->PSM()},
                unsigned{blePSM()});
    return;
  }
  setL2capChannel(channel);
  _log().ulog(kLogLevelInfo, "Connection started, peer %s, PSM 0x%X",
              channel->peer() ? channel->peer()->identifier().string() : std::string("(null)"),
              unsigned{channel->PSM()});
  _run();
}
