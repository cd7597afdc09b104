#pragma once
// LXServer: accepts incoming LE L2CAP channels on one PSM.
//
// The server opens no daemon connection of its own: at activation it creates a private
// peripheral manager on dispatchQueue, publishes its PSM through it, and turns every channel a
// remote central opens into an in-process LXConnection (activateDirectAndReturnError around the
// preset channel), offered to acceptHandler with a responder. It routes the pairing agent's
// calls to the connection of the peer concerned and serves its connections' out-of-band
// requests through the manager's pairing agent.
//
// It uses the session base for its label, log category, queue and handlers, and replaces the
// activation and invalidation steps: both hop to dispatchQueue, where all of the server's state
// lives (no lock); a second activation fails with -6721; the completion runs at the first
// publication result. There is no mode, session message or interruption handling.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXPairingAgent.h>
#include <luxwire/le/LXPeripheralManager.h>
#include <luxwire/le/LXPeripheralManagerDelegate.h>
#include <luxwire/services/LXConnection.h>
#include <luxwire/sessions/LXSessionBase.h>

class LX_EXPORT LXServer : public LXSessionBase {
 public:
  using Responder = std::function<void(const platform::Ref<platform::Error>&)>;
  using AcceptHandler = std::function<void(const platform::Ref<LXConnection>&, Responder)>;

  static platform::Ref<LXServer> init();
  ~LXServer() override;

  std::string className() const override { return "LXServer"; }
  // "LXServer: BLE PSM 0x%X/0x%X" (listen / listening).
  std::string description() const override;

  // Both hop to dispatchQueue. The completion is required.
  void activateWithCompletion(LXSessionCompletion completion) override;
  void invalidate() override;

  // ---- Configuration: set before activating; the steps read them on dispatchQueue ----
  uint16_t bleListenPSM() const { return get(&LXServer::bleListenPSM_); }
  void setBleListenPSM(uint16_t v) { store(&LXServer::bleListenPSM_, v); }
  // The PSM last reported published; 0 while not listening.
  uint16_t bleListeningPSM() const { return get(&LXServer::bleListeningPSM_); }
  // A secret: never printed in the clear.
  std::optional<platform::Data> tempLTK() const { return get(&LXServer::tempLTK_); }
  void setTempLTK(std::optional<platform::Data> v) { store(&LXServer::tempLTK_, std::move(v)); }
  AcceptHandler acceptHandler() const { return acceptHandler_.read(); }
  void setAcceptHandler(AcceptHandler h) { acceptHandler_.write(std::move(h)); }
  LXSessionHandler configChangedHandler() const { return configChangedHandler_.read(); }
  void setConfigChangedHandler(LXSessionHandler h) { configChangedHandler_.write(std::move(h)); }

  // The accepted connections (read on dispatchQueue).
  std::vector<platform::Ref<LXConnection>> connections() const { return connections_; }

  // ---- Peripheral manager delegate operations (on dispatchQueue; each checks that) ----
  void peripheralManagerDidUpdateState(const platform::Ref<LXPeripheralManager>& manager);
  void peripheralManagerDidPublishL2CAPChannel(const platform::Ref<LXPeripheralManager>& manager, uint16_t psm,
                                               const platform::Ref<platform::Error>& error);
  void peripheralManagerDidUnpublishL2CAPChannel(const platform::Ref<LXPeripheralManager>& manager, uint16_t psm,
                                                 const platform::Ref<platform::Error>& error);
  void peripheralManagerDidOpenL2CAPChannel(const platform::Ref<LXPeripheralManager>& manager,
                                            const platform::Ref<LXL2CAPChannel>& channel,
                                            const platform::Ref<platform::Error>& error);

  // ---- Pairing agent delegate operations: routed to the peer's connection ----
  void pairingAgentPeerDidRequestPairing(const platform::Ref<LXPairingAgent>& agent, const platform::Ref<LXPeer>& peer,
                                         int64_t type, const platform::Value& passkey);
  void pairingAgentPeerDidCompletePairing(const platform::Ref<LXPairingAgent>& agent, const platform::Ref<LXPeer>& peer);
  void pairingAgentPeerDidFailToCompletePairing(const platform::Ref<LXPairingAgent>& agent,
                                                const platform::Ref<LXPeer>& peer,
                                                const platform::Ref<platform::Error>& error);
  void pairingAgentPeerDidUnpair(const platform::Ref<LXPairingAgent>& agent, const platform::Ref<LXPeer>& peer);

  // ---- Out-of-band operations for the server's connections (on dispatchQueue) ----
  void pairingGenerateOOBDataForPeer(const platform::Ref<LXPeer>& peer, LXConnection::OOBDataCompletion completion);
  void pairingSetOOBEnabled(bool enabled, const platform::Ref<LXPeer>& peer, LXConnection::PairingCompletion completion);

 private:
  static const LXSessionTraits kTraits;
  LXServer();

  void _encodeSession(platform::IpcValue&) const override {}
  void _clearHandlers() override;

  void _activate(LXSessionCompletion completion);
  void _startIfNeeded();
  void _handleConnectionInvalidated(const platform::Ref<LXConnection>& connection);
  void _invalidateServer();
  bool _onDispatchQueue(const char* operation) const;
  bool _tempLTKApplies() const;
  // The manager's pairing agent, with the server as its delegate when it had none.
  platform::Ref<LXPairingAgent> _pairingAgent();
  platform::Ref<LXConnection> _connectionForPeer(const platform::Ref<LXPeer>& peer) const;

  uint16_t bleListenPSM_ LX_GUARDED_BY(sessionLock_) = 0;
  uint16_t bleListeningPSM_ LX_GUARDED_BY(sessionLock_) = 0;
  std::optional<platform::Data> tempLTK_ LX_GUARDED_BY(sessionLock_);

  platform::Guarded<AcceptHandler> acceptHandler_;
  platform::Guarded<LXSessionHandler> configChangedHandler_;

  // ---- dispatchQueue only ----
  bool activateCalled_ = false;
  bool serverInvalidateCalled_ = false;
  bool tempLTKInstalled_ = false;
  LXSessionCompletion activateCompletion_;
  std::vector<platform::Ref<LXConnection>> connections_;
  platform::Ref<LXPeripheralManager> peripheralManager_;
  // The manager and the agent hold their delegates weakly; the server owns them.
  platform::Ref<LXPeripheralManagerDelegate> managerDelegate_;
  platform::Ref<LXPairingAgentDelegate> pairingDelegate_;
};
