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
// In-process (services/LXConnectionMachine.cpp) a private central manager on dispatchQueue
// connects the peer and opens an L2CAP channel on blePSM; its socket then carries a raw byte
// stream of read and write requests (LXConnectionStream.cpp). Pairing answers the agent that
// asked, or goes to the daemon as "CnPC" (LXConnectionPairing.cpp). In forwarding mode
// (internal flag 0x20, set by the daemon that makes the connection) the private central
// manager plays a remote host's manager for relayed messages (LXConnectionForwarding.cpp).
//
// Threads: configure before activating; every step and handler runs on dispatchQueue, and the
// in-process state belongs to that queue.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXPairingAgent.h>
#include <luxwire/core/LXUUID.h>
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/le/LXPeripheral.h>
#include <luxwire/le/LXPeripheralDelegate.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/queue/FdSource.h>
#include <luxwire/platform/queue/Timer.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/records/LXPairingInfo.h>
#include <luxwire/services/LXReadRequest.h>
#include <luxwire/services/LXWriteRequest.h>
#include <luxwire/sessions/LXSessionBase.h>
#include <luxwire/sessions/LXSessionEvents.h>
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/ReadWriteRequest.h>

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

// States of the in-process connect machine (the numbers are those the logs name).
enum LXConnectionState : int32_t {
  LXConnectionStateInit = 0,
  LXConnectionStateFailed = 3,
  LXConnectionStateWaitPoweredOn = 10,
  LXConnectionStateConnectStart = 11,
  LXConnectionStateConnecting = 12,
  LXConnectionStateConnected = 13,
  LXConnectionStateOpenChannel = 14,
  LXConnectionStateOpeningChannel = 15,
  LXConnectionStateOpenedChannel = 16,
  LXConnectionStateSetupChannel = 17,
  LXConnectionStateReady = 18,
};
// "WaitPoweredOn" ...; "?" for a number without a name (3 included).
LX_EXPORT const char* LXConnectionStateToString(int32_t state);

class LX_EXPORT LXConnection : public LXSessionBase,
                     public tolvane::TSIPCCodable,
                     public LXReadWriteRequestable,
                     public tolvane::TSReadWriteRequestable {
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
  // Queued: "CnxF" with the encoded state and the relayed manager message under "fwdM", to
  // ipcSendEventHandler when set, else on the daemon connection (no reply). Dropped with an
  // error log after invalidate.
  void ipcForwardMessage(const platform::IpcValue& message);

  // ---- Byte stream (in-process, once activated) ----
  // Queued on dispatchQueue. Before a successful in-process activation, and on a connection
  // through the daemon, a request completes at once with -6700 "No byte stream"; after
  // invalidate with -71148 "Invalidated (R)" / "(W)".
  void readWithLXReadRequest(const platform::Ref<LXReadRequest>& request) override;
  void writeWithLXWriteRequest(const platform::Ref<LXWriteRequest>& request) override;
  // A write request of no data with endOfData; the completion gets the request's error.
  void writeEndOfDataWithCompletion(std::function<void(const platform::Ref<platform::Error>&)> completion) override;
  // The utility library's records, served through an LXReadRequest / LXWriteRequest.
  void readWithRequest(const platform::Ref<tolvane::TSReadRequest>& request) override;
  void writeWithRequest(const platform::Ref<tolvane::TSWriteRequest>& request) override;

  // ---- Delegate operations of the private central manager and peripheral ----
  // They run on dispatchQueue (the manager's event queue targets it) and check that.
  void centralManagerDidUpdateState(const platform::Ref<LXCentralManager>& central);
  void centralManagerDidConnectPeripheral(const platform::Ref<LXCentralManager>& central,
                                          const platform::Ref<LXPeripheral>& peripheral);
  void centralManagerDidFailToConnectPeripheral(const platform::Ref<LXCentralManager>& central,
                                                const platform::Ref<LXPeripheral>& peripheral,
                                                const platform::Ref<platform::Error>& error);
  void peripheralDidOpenL2CAPChannel(const platform::Ref<LXPeripheral>& peripheral,
                                     const platform::Ref<LXL2CAPChannel>& channel,
                                     const platform::Ref<platform::Error>& error);

  // ---- Pairing ----
  using PairingCompletion = std::function<void(const platform::Ref<platform::Error>&)>;
  using OOBDataCompletion =
      std::function<void(const std::optional<platform::Data>& data, const platform::Ref<platform::Error>&)>;
  // Actions 1 Accept, 2 Reject, 3 Cancel. With a private central manager the pairing agent is
  // answered over LE; otherwise "CnPC" goes to the daemon. The options may carry a passkey
  // under LXPairingAgentPairingDataPasskeyKey.
  void pairingPerformAction(int32_t action, PairingCompletion completion);
  void pairingPerformAction(int32_t action, const platform::Value::Dictionary& options, PairingCompletion completion);
  void pairingGenerateOOBDataWithCompletionHandler(OOBDataCompletion completion);
  void pairingSetOOBEnabled(bool enabled, PairingCompletion completion);
  // No completion: a failure is only logged.
  void pairWithOOBData(const platform::Data& data);
  // The pairing agent's delegate operations (on dispatchQueue; each checks that).
  void pairingAgentPeerDidRequestPairing(const platform::Ref<LXPairingAgent>& agent, const platform::Ref<LXPeer>& peer,
                                         int64_t type, const platform::Value& passkey);
  void pairingAgentPeerDidCompletePairing(const platform::Ref<LXPairingAgent>& agent, const platform::Ref<LXPeer>& peer);
  void pairingAgentPeerDidFailToCompletePairing(const platform::Ref<LXPairingAgent>& agent,
                                                const platform::Ref<LXPeer>& peer,
                                                const platform::Ref<platform::Error>& error);
  void pairingAgentPeerDidUnpair(const platform::Ref<LXPairingAgent>& agent, const platform::Ref<LXPeer>& peer);

  // The connect machine's state number (read it on dispatchQueue).
  int32_t connectionState() const { return state_; }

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
  // The listening server that accepted this connection's channel; held until the connection
  // has finished invalidating. It serves the out-of-band operations of such a connection.
  platform::Ref<LXServer> server() const { return get(&LXConnection::server_); }
  void setServer(platform::Ref<LXServer> v) { store(&LXConnection::server_, std::move(v)); }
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
  using PairingPromptHandler = std::function<void(const platform::Ref<LXPairingInfo>&)>;
  PairingPromptHandler pairingPromptHandler() const { return pairingPromptHandler_.read(); }
  void setPairingPromptHandler(PairingPromptHandler h) { pairingPromptHandler_.write(std::move(h)); }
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
  void _invalidateExtra() override;
  bool _finalStepWaits() const override;

  // ---- Connect machine (LXConnectionMachine.cpp) ----
  bool _startConnectingAndReturnError(platform::Ref<platform::Error>* error);
  void _run();
  bool _connectStart();
  platform::Value::Dictionary _connectOptions() const;
  void _becomePairingAgentDelegate();
  // The error-report step: the kept completion or else errorHandler gets the error once, then
  // every request ends with it.
  void _reportError(const platform::Ref<platform::Error>& error);
  bool _onDispatchQueue(const char* operation) const;
  bool _isPeer(const platform::Ref<LXPeripheral>& peripheral) const;

  // ---- Pairing (LXConnectionPairing.cpp) ----
  // The peripheral, else the channel's peer.
  platform::Ref<LXPeer> _pairingPeer() const;
  platform::Ref<LXDevice> _pairingDevice() const;
  bool _isPairingPeer(const platform::Ref<LXPeer>& peer) const;
  void _pairingPerformAction(int32_t action, const platform::Value::Dictionary* options, PairingCompletion completion);

  // ---- Byte stream (LXConnectionStream.cpp) ----
  bool _setupStream(platform::Ref<platform::Error>* error);
  void _readPass(bool socketEvent);
  bool _readIdle();
  void _writePass();
  void _read(const platform::Ref<LXReadRequest>& request);
  void _write(const platform::Ref<LXWriteRequest>& request);
  void _completeRead(const platform::Ref<LXReadRequest>& request, const platform::Ref<platform::Error>& error);
  void _completeWrite(const platform::Ref<LXWriteRequest>& request, const platform::Ref<platform::Error>& error);
  void _abortReads(const platform::Ref<platform::Error>& error);
  void _abortWrites(const platform::Ref<platform::Error>& error);
  // Calls errorHandler once: it is dropped first.
  void _takeAndCallErrorHandler(const platform::Ref<platform::Error>& error);
  void _suspendSource(const platform::Ref<platform::FdSource>& source, bool& suspended);
  void _resumeSource(const platform::Ref<platform::FdSource>& source, bool& suspended);
  void _cancelSources();

  // The peer's identifier text for the description and logs.
  std::string _peerText() const LX_REQUIRES(sessionLock_);

  // Step 4 of the connect start for internal flag 0x20 (LXConnectionForwarding.cpp): relayed
  // messages go to the private central manager, its daemon messages back through
  // ipcForwardMessage, both bound to blePeerUUID.
  void _setUpForwarding();

  // Events the daemon sends ("CnxF", "PrCm", "PrPm").
  void _ipcReceivedForwarded(const platform::IpcValue& message);
  void _ipcForwardMessage(const platform::IpcValue& message);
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
  platform::Ref<LXServer> server_ LX_GUARDED_BY(sessionLock_);
  std::optional<platform::Uuid> blePeerUUID_ LX_GUARDED_BY(sessionLock_);
  double connectedTime_ LX_GUARDED_BY(sessionLock_) = 0;
  // The launch event's duplicate of its "socketFD": this connection's own, closed at the end.
  // A decoded "sFD" is another process's number and is never used as a descriptor.
  bool ownsSocketFD_ LX_GUARDED_BY(sessionLock_) = false;

  platform::Guarded<DeviceErrorHandler> pairingCompletedHandler_;
  platform::Guarded<PairingPromptHandler> pairingPromptHandler_;
  platform::Guarded<LXSessionHandler> serverInvalidationHandler_;
  platform::Guarded<IpcMessageHandler> ipcForwardMessageReceiveHandler_;
  platform::Guarded<IpcMessageHandler> ipcSendEventHandler_;
  // Taken at the final step, called after the invalidation handler (on dispatchQueue).
  LXSessionHandler pendingServerInvalidation_;

  // ---- In-process state: dispatchQueue only, so no lock ----
  int32_t state_ = LXConnectionStateInit;
  platform::Ref<LXCentralManager> central_;
  platform::Ref<LXPeripheral> peripheral_;
  bool connected_ = false;
  platform::Ref<platform::Timer> connectTimer_;
  // The manager and the peripheral hold their delegates weakly: the connection owns them,
  // and their members hold the connection weakly.
  platform::Ref<LXCentralManagerDelegate> centralDelegate_;
  platform::Ref<LXPeripheralDelegate> peripheralDelegate_;
  platform::Ref<LXPairingAgentDelegate> pairingDelegate_;
  int64_t lastPairingType_ = 0;               // of the last pairing request
  platform::Weak<LXPairingAgent> lastPairingAgent_;  // the agent that asked last (incoming connections)
  std::optional<platform::Data> oobData_;     // kept for pairing until it completes or fails
  // The channel's socket (the channel owns it) and the two sources on it.
  int streamFD_ = -1;
  platform::Ref<platform::FdSource> readSource_;
  platform::Ref<platform::FdSource> writeSource_;
  bool readSuspended_ = false;
  bool writeSuspended_ = false;
  bool requestQueuesCreated_ = false;
  bool ended_ = false;  // the final step ran
  platform::Ref<LXReadRequest> currentRead_;
  std::deque<platform::Ref<LXReadRequest>> readQueue_;
  platform::Ref<LXWriteRequest> currentWrite_;
  std::deque<platform::Ref<LXWriteRequest>> writeQueue_;
};
