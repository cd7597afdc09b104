#pragma once
// LXConnection: the session object of one link to one peer.
//
// Through the daemon ("CnxA" with the whole encoded state, "CnxD" to disconnect) the daemon
// connects the peer; in-process the connection connects by itself. The mode is chosen at
// activation: in-process when there is no remote device and either ForceBLE is set or no
// service flags are. The session base carries the pattern; this class fills its variation
// points: no mock or direct mode, no updates, a second activation fails, an interruption
// never activates again, and a lost daemon connection ends the connection as if invalidated.
//
// Forms: the IPC form (encodeWithIPCObject / initWithIPCObject), the launch-event form (a
// dictionary the daemon hands to a launched process; its "socketFD" is duplicated and the
// copy is the connection's, closed when the connection ends) and the subscriber form.
//
// Threads: configure before activating; every step and handler runs on dispatchQueue.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXUUID.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/sessions/LXSessionBase.h>
#include <luxwire/sessions/LXSessionEvents.h>
#include <luxwire/tolvane/IpcCodec.h>

// The L2CAP listening server that accepts incoming channels (defined with it).
class LXServer;

using LXConnectionFlags = uint32_t;
inline constexpr LXConnectionFlags LXConnectionFlagsNone = 0;
inline constexpr LXConnectionFlags LXConnectionFlagsDontAutoRoute = 0x1;
inline constexpr LXConnectionFlags LXConnectionFlagsWaitConnectedServices = 0x2;
inline constexpr LXConnectionFlags LXConnectionFlagsAudioRouteHidden = 0x4;
inline constexpr LXConnectionFlags LXConnectionFlagsTipi = 0x8;
inline constexpr LXConnectionFlags LXConnectionFlagsUserInitiated = 0x10;
inline constexpr LXConnectionFlags LXConnectionFlagsCreateDeviceIfNeeded = 0x20;
inline constexpr LXConnectionFlags LXConnectionFlagsDoNotDisconnectOnEncryptionFailure = 0x40;
inline constexpr LXConnectionFlags LXConnectionFlagsAutoAcceptJustWorks = 0x80;
inline constexpr LXConnectionFlags LXConnectionFlagsForceBLE = 0x100;
inline constexpr LXConnectionFlags LXConnectionFlagsAutoAcceptPasskeyDisplay = 0x200;
inline constexpr LXConnectionFlags LXConnectionFlagsNoFastConnectRetries = 0x400;
inline constexpr LXConnectionFlags LXConnectionFlagsDisableLeGATT = 0x800;

// "DontAutoRoute AudioRouteHidden ..." style names of the set bits.
LX_EXPORT std::string LXConnectionFlagsToString(LXConnectionFlags flags);

// Internal-flag bits the connection sets at activation.
inline constexpr uint32_t kLXConnectionInternalStateHandler = 0x1;
inline constexpr uint32_t kLXConnectionInternalForwarding = 0x20;
inline constexpr uint32_t kLXConnectionInternalPairingHandlers = 0x100;

// "Not set" for connectionLatency.
inline constexpr int64_t kLXConnectionLatencyNotSet = -99;

class LX_EXPORT LXConnection : public LXSessionBase, public tolvane::TSIPCCodable {
 public:
  using Completion = LXSessionCompletion;
  using DeviceErrorHandler = std::function<void(const platform::Ref<LXDevice>&, const platform::Ref<platform::Error>&)>;
  using IpcMessageHandler = std::function<void(const platform::IpcValue&)>;

  static platform::Ref<LXConnection> init();
  // The IPC form; -6756 "IPC non-dict" for a value that is no dictionary.
  static platform::Ref<LXConnection> initWithIPCObject(const platform::IpcValue& value,
                                                       platform::Ref<platform::Error>* error);
  // The launch-event form ("deviceID", "psm", "socketFD").
  static platform::Ref<LXConnection> initWithIPCEventRepresentation(const platform::IpcValue& value,
                                                                    platform::Ref<platform::Error>* error);
  ~LXConnection() override;

  void encodeWithIPCObject(platform::IpcValue& dict) const override;
  // "serviceUUIDs" from a subscriber's info; true when the list changed.
  bool updateWithIPCSubscriberInfo(const platform::IpcValue& info);

  std::string className() const override { return "LXConnection"; }
  std::string description() const override;

  // In-process activation (also used by the listening server for an accepted channel).
  bool activateDirectAndReturnError(platform::Ref<platform::Error>* error);
  // "CnxD" with the encoded state; the completion gets the reply's error.
  void disconnectWithCompletion(Completion completion);

  // ---- Configuration ----
  LXConnectionFlags connectionFlags() const { return get(&LXConnection::connectionFlags_); }
  void setConnectionFlags(LXConnectionFlags v) { store(&LXConnection::connectionFlags_, v); }
  double connectTimeoutSeconds() const { return get(&LXConnection::connectTimeoutSeconds_); }
  void setConnectTimeoutSeconds(double v) { store(&LXConnection::connectTimeoutSeconds_, v); }
  platform::Ref<LXDevice> peerDevice() const { return get(&LXConnection::peerDevice_); }
  void setPeerDevice(platform::Ref<LXDevice> v) { store(&LXConnection::peerDevice_, std::move(v)); }
  uint16_t blePSM() const { return get(&LXConnection::blePSM_); }
  void setBlePSM(uint16_t v) { store(&LXConnection::blePSM_, v); }
  uint32_t serviceFlags() const { return get(&LXConnection::serviceFlags_); }
  void setServiceFlags(uint32_t v) { store(&LXConnection::serviceFlags_, v); }
  platform::Ref<LXDevice> remoteDevice() const { return get(&LXConnection::remoteDevice_); }
  void setRemoteDevice(platform::Ref<LXDevice> v) { store(&LXConnection::remoteDevice_, std::move(v)); }
  uint32_t useCase() const { return get(&LXConnection::useCase_); }
  void setUseCase(uint32_t v) { store(&LXConnection::useCase_, v); }
  std::vector<std::string> useCaseClientIDs() const { return get(&LXConnection::useCaseClientIDs_); }
  void setUseCaseClientIDs(std::vector<std::string> v) { store(&LXConnection::useCaseClientIDs_, std::move(v)); }
  int64_t connectionLatency() const { return get(&LXConnection::connectionLatency_); }
  void setConnectionLatency(int64_t v) { store(&LXConnection::connectionLatency_, v); }
  int64_t connectionScanDutyCycle() const { return get(&LXConnection::connectionScanDutyCycle_); }
  void setConnectionScanDutyCycle(int64_t v) { store(&LXConnection::connectionScanDutyCycle_, v); }
  // A secret: never printed in the clear.
  std::optional<platform::Data> tempLTK() const { return get(&LXConnection::tempLTK_); }
  void setTempLTK(std::optional<platform::Data> v) { store(&LXConnection::tempLTK_, std::move(v)); }
  std::optional<std::string> clientBundleID() const { return get(&LXConnection::clientBundleID_); }
  void setClientBundleID(std::optional<std::string> v) { store(&LXConnection::clientBundleID_, std::move(v)); }
  int64_t clientUseCase() const { return get(&LXConnection::clientUseCase_); }
  void setClientUseCase(int64_t v) { store(&LXConnection::clientUseCase_, v); }
  std::optional<std::vector<platform::Ref<LXUUID>>> serviceUUIDs() const { return get(&LXConnection::serviceUUIDs_); }
  platform::Ref<LXL2CAPChannel> l2capChannel() const { return get(&LXConnection::l2capChannel_); }
  void setL2capChannel(platform::Ref<LXL2CAPChannel> v) { store(&LXConnection::l2capChannel_, std::move(v)); }
  // The session service's endpoint to use instead of the named service.
  platform::Ref<platform::IpcEndpoint> ipcListenerEndpoint() const { return testListenerEndpoint(); }
  void setIpcListenerEndpoint(platform::Ref<platform::IpcEndpoint> e) { setTestListenerEndpoint(std::move(e)); }
  // The stream's socket: -1 when none (from the launch event, or the channel's).
  int32_t socketFD() const { return get(&LXConnection::socketFD_); }
  std::optional<platform::Uuid> blePeerUUID() const { return get(&LXConnection::blePeerUUID_); }
  // Seconds on the records' epoch at which the in-process connect completed.
  double connectedTime() const { return get(&LXConnection::connectedTime_); }
  void setConnectedTime(double v) { store(&LXConnection::connectedTime_, v); }

  // ---- Handlers ----
  DeviceErrorHandler pairingCompletedHandler() const { return pairingCompletedHandler_.read(); }
  void setPairingCompletedHandler(DeviceErrorHandler h) { pairingCompletedHandler_.write(std::move(h)); }
  // Gets the pairing information in its IPC form.
  IpcMessageHandler pairingPromptHandler() const { return pairingPromptHandler_.read(); }
  void setPairingPromptHandler(IpcMessageHandler h) { pairingPromptHandler_.write(std::move(h)); }
  LXSessionHandler serverInvalidationHandler() const { return serverInvalidationHandler_.read(); }
  void setServerInvalidationHandler(LXSessionHandler h) { serverInvalidationHandler_.write(std::move(h)); }
  IpcMessageHandler ipcForwardMessageReceiveHandler() const { return ipcForwardMessageReceiveHandler_.read(); }
  void setIpcForwardMessageReceiveHandler(IpcMessageHandler h) { ipcForwardMessageReceiveHandler_.write(std::move(h)); }
  IpcMessageHandler ipcSendEventHandler() const { return ipcSendEventHandler_.read(); }
  void setIpcSendEventHandler(IpcMessageHandler h) { ipcSendEventHandler_.write(std::move(h)); }

 private:
  static const LXSessionTraits kTraits;
  static const tolvane::IpcFieldTable<LXConnection>& ipcFields();

  LXConnection();

  template <class T>
  T get(T LXConnection::*field) const {
    platform::MutexLock guard(sessionLock_);
    return this->*field;
  }
  template <class T>
  void store(T LXConnection::*field, T value) {
    {
      platform::MutexLock guard(sessionLock_);
      std::swap(this->*field, value);
    }  // the old value goes outside the lock
  }

  // ---- Variation points ----
  std::string _logIdentity() const override;
  void _encodeSession(platform::IpcValue& dict) const override { encodeWithIPCObject(dict); }
  bool _dispatchSessionEvent(std::string_view type, const platform::IpcValue& message) override;
  bool _directChosen() const override { return false; }
  platform::Ref<platform::Error> _activateAfterInvalidateError() const override;
  platform::Ref<platform::Error> _secondActivationError() const override;
  bool _choosesInProcess() override;
  void _activateInProcess() override;
  bool _reactivatesAfterInterruption() const override { return false; }
  bool _endsWhenConnectionLost() const override { return true; }
  void _clearHandlers() override;
  void _afterInvalidationHandler() override;

  // The peer's identifier text for the description and logs.
  std::string _peerText() const LX_REQUIRES(sessionLock_);

  // Events the daemon sends; each is logged and dropped until its handling exists.
  void _ipcReceivedForwarded(const platform::IpcValue& message);
  void _ipcReceivedPairingCompleted(const platform::IpcValue& message);
  void _ipcReceivedPairingPrompt(const platform::IpcValue& message);
  static const LXSessionEvent<LXConnection> kEventRows[];

  // ---- Configuration (guarded by the session lock) ----
  LXConnectionFlags connectionFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  double connectTimeoutSeconds_ LX_GUARDED_BY(sessionLock_) = 0;
  platform::Ref<LXDevice> peerDevice_ LX_GUARDED_BY(sessionLock_);
  uint16_t blePSM_ LX_GUARDED_BY(sessionLock_) = 0;
  uint32_t serviceFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  platform::Ref<LXDevice> remoteDevice_ LX_GUARDED_BY(sessionLock_);
  int32_t socketFD_ LX_GUARDED_BY(sessionLock_) = -1;
  uint32_t useCase_ LX_GUARDED_BY(sessionLock_) = 0;
  std::vector<std::string> useCaseClientIDs_ LX_GUARDED_BY(sessionLock_);
  int64_t connectionLatency_ LX_GUARDED_BY(sessionLock_) = kLXConnectionLatencyNotSet;
  int64_t connectionScanDutyCycle_ LX_GUARDED_BY(sessionLock_) = 0;
  std::optional<platform::Data> tempLTK_ LX_GUARDED_BY(sessionLock_);
  std::optional<std::string> clientBundleID_ LX_GUARDED_BY(sessionLock_);
  int64_t clientUseCase_ LX_GUARDED_BY(sessionLock_) = 0;
  std::optional<std::vector<platform::Ref<LXUUID>>> serviceUUIDs_ LX_GUARDED_BY(sessionLock_);
  platform::Ref<LXL2CAPChannel> l2capChannel_ LX_GUARDED_BY(sessionLock_);
  std::optional<platform::Uuid> blePeerUUID_ LX_GUARDED_BY(sessionLock_);
  double connectedTime_ LX_GUARDED_BY(sessionLock_) = 0;
  // The launch event's duplicate of its "socketFD": this connection's own, closed at the end.
  // A decoded "sFD" is another process's number and is never used as a descriptor.
  bool ownsSocketFD_ LX_GUARDED_BY(sessionLock_) = false;

  platform::Guarded<DeviceErrorHandler> pairingCompletedHandler_;
  platform::Guarded<IpcMessageHandler> pairingPromptHandler_;
  platform::Guarded<LXSessionHandler> serverInvalidationHandler_;
  platform::Guarded<IpcMessageHandler> ipcForwardMessageReceiveHandler_;
  platform::Guarded<IpcMessageHandler> ipcSendEventHandler_;
  // Taken at the final step, called after the invalidation handler (on dispatchQueue).
  LXSessionHandler pendingServerInvalidation_;
};
