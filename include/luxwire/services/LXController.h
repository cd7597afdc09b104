#pragma once
// LXController: follows and steers the machine's Bluetooth controller through the daemon.
//
// A session of the session base: it reports the power state, the classic discoverable and
// inquiry states, relay messages other hosts send through the local controller and "Tipi"
// changes of devices, and makes its caller's controller assertions ("asrF"), which hold
// across a daemon restart: after an interruption it activates again and then re-sends the
// assertion. Direct mode is fixed when the controller is created (gLXDaemonServer set, test
// endpoint or not); a direct controller calls the server's LXControllerServer operations.
// No mock mode, no update message.
#include <cstdint>
#include <functional>
#include <string>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/records/LXFlagNames.h>
#include <luxwire/sessions/LXSessionBase.h>
#include <luxwire/sessions/LXSessionEvents.h>
#include <luxwire/tolvane/IpcCodec.h>

// Controller assertions (assertionFlags).
inline constexpr uint32_t LXControllerAssertionFlagSuppressBLEScans = 1u << 0;
inline constexpr uint32_t LXControllerAssertionFlagSuppressUIExtensions = 1u << 1;
inline constexpr const auto& kLXControllerAssertionFlagsNames = LXPackedFlagNames<kLXControllerAssertionFlagsRows>;

// Classic discoverable and inquiry states.
inline constexpr int32_t LXControllerClassicStateUnknown = 0;
inline constexpr int32_t LXControllerClassicStateOff = 1;
inline constexpr int32_t LXControllerClassicStateOn = 2;
LX_EXPORT const char* LXControllerClassicStateToString(int32_t state);

// Internal flags set at activation from the handlers present.
inline constexpr uint32_t kLXControllerInternalFlagRelayMessages = 0x40;
inline constexpr uint32_t kLXControllerInternalFlagTipiChanges = 0x200;

// Relay message types.
inline constexpr uint8_t LXRelayMessageTypeAudioArbitration = 1;

class LX_EXPORT LXController final : public LXSessionBase, public tolvane::TSIPCCodable, public LXRemotable {
 public:
  using RelayMessageHandler = std::function<void(const platform::Ref<LXDevice>& conduit,
                                                 const platform::Ref<LXDevice>& source, uint8_t type,
                                                 const platform::Data& data)>;
  using TipiChangedHandler = std::function<void(const platform::Ref<LXDevice>& device)>;

  static platform::Ref<LXController> init();
  // The daemon's side of the IPC form: "asrF", "cid", "intF" (0 to 4294967295) and "rmtD".
  static platform::Ref<LXController> initWithIPCObject(const platform::IpcValue& value,
                                                        platform::Ref<platform::Error>* error = nullptr);
  void encodeWithIPCObject(platform::IpcValue& dict) const override;

  // "LXController, CID 0x%X", ", AsrF <flags>" when set, ", Remote %@" when set.
  std::string description() const override { return descriptionWithLevel(50); }
  std::string descriptionWithLevel(int level) const;
  std::string className() const override { return "LXController"; }

  // Stores the flags on the dispatch queue and sends "CtrA" (or, direct, calls the server);
  // the reply's error goes to the completion, else to errorHandler.
  void activateAssertionWithFlags(uint32_t flags, LXSessionCompletion completion);

  // Whether the controller was created inside the daemon.
  bool direct() const { return createdDirect_; }

  int32_t discoverableState() const { return discoverableState_.load(); }
  int32_t inquiryState() const { return inquiryState_.load(); }
  uint32_t assertionFlags() const { return assertionFlags_.load(); }
  void setAssertionFlags(uint32_t flags) { assertionFlags_.store(flags); }

  platform::Ref<LXDevice> remoteDevice() const override;
  void setRemoteDevice(platform::Ref<LXDevice> device) override;
  std::string appID() const;
  void setAppID(std::string appID);

  LXSessionHandler discoverableStateChangedHandler() const { return discoverableStateChangedHandler_.read(); }
  void setDiscoverableStateChangedHandler(LXSessionHandler h) { discoverableStateChangedHandler_.write(std::move(h)); }
  LXSessionHandler inquiryStateChangedHandler() const { return inquiryStateChangedHandler_.read(); }
  void setInquiryStateChangedHandler(LXSessionHandler h) { inquiryStateChangedHandler_.write(std::move(h)); }
  RelayMessageHandler relayMessageHandler() const { return relayMessageHandler_.read(); }
  void setRelayMessageHandler(RelayMessageHandler h) { relayMessageHandler_.write(std::move(h)); }
  TipiChangedHandler tipiChangedHandler() const { return tipiChangedHandler_.read(); }
  void setTipiChangedHandler(TipiChangedHandler h) { tipiChangedHandler_.write(std::move(h)); }

  // Class operation: hands the parameters unchanged to the daemon's stack controller
  // (inside the daemon); elsewhere only logs.
  static void setOfflineAdvertisingParams(const platform::Value& params);

 private:
  static const LXSessionTraits kTraits;
  static const LXSessionEvent<LXController> kEventRows[];

  LXController();

  void _encodeSession(platform::IpcValue& dict) const override;
  platform::Ref<platform::Error> _readActivationReply(const platform::IpcValue& reply) override;
  std::string _activatedLogDetail() const override;
  bool _dispatchSessionEvent(std::string_view type, const platform::IpcValue& message) override;
  bool _directChosen() const override { return createdDirect_; }
  void _directActivate(LXDaemonServer& server, LXDaemonServer::Completion completion) override;
  void _directInvalidate(LXDaemonServer& server, std::function<void()> completion) override;
  void _interruptedAfterReactivate() override;
  uint32_t _activationInternalFlags() const override;
  void _clearHandlers() override;

  void _activateAssertion(LXSessionCompletion completion);
  void _activateAssertionWithFlagsIPC(LXSessionCompletion completion);
  void _reportAssertionResult(const LXSessionCompletion& completion, const platform::Ref<platform::Error>& error);
  void _ipcReceivedDiscoverableStateChanged(const platform::IpcValue& message);
  void _ipcReceivedInquiryStateChanged(const platform::IpcValue& message);
  void _ipcReceivedRelayMessage(const platform::IpcValue& message);
  void _ipcReceivedTipiChanged(const platform::IpcValue& message);

  const bool createdDirect_;
  std::atomic<bool> activateAssertionCalled_{false};
  std::atomic<uint32_t> assertionFlags_{0};
  std::atomic<int32_t> discoverableState_{0};
  std::atomic<int32_t> inquiryState_{0};
  platform::Ref<LXDevice> remoteDevice_ LX_GUARDED_BY(sessionLock_);
  std::string appID_ LX_GUARDED_BY(sessionLock_);

  platform::Guarded<LXSessionHandler> discoverableStateChangedHandler_;
  platform::Guarded<LXSessionHandler> inquiryStateChangedHandler_;
  platform::Guarded<RelayMessageHandler> relayMessageHandler_;
  platform::Guarded<TipiChangedHandler> tipiChangedHandler_;
};
