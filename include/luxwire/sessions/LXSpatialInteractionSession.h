#pragma once
// LXSpatialInteractionSession: ranging with nearby peers. The caller sets how the daemon
// advertises and scans for it, activates once, gets its own token, registers peers' tokens
// and is told of the devices the daemon finds for it: matched to a registered peer, or
// admitted by a relationship bit of controlFlags. Coprocessor data, address changes and a
// time-limited advertise rate come on top. Inside the daemon (gLXDaemonServer set) it is
// always direct; its updates and token messages still go over its own connection.
//
// Threads: setters from any thread; events, replies, token operations and the rate timer
// run on dispatchQueue. The session lock guards the configuration, the device map and the
// timer; the peer map is touched only on dispatchQueue.
//
// Tokens and keys (tokenData, peer tokens, irkData, clientIrkData, clientIdentifierData) are
// printed only masked.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/queue/Timer.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/sessions/LXAdvertiser.h>
#include <luxwire/sessions/LXSessionBase.h>
#include <luxwire/sessions/LXSessionEvents.h>
#include <luxwire/sessions/LXSpatialInteractionFilter.h>
#include <luxwire/sessions/LXSpatialInteractionPeerInfoClient.h>
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/SecretKeys.h>

// Session messages and keys of its own (the device and override events are the discovery's,
// "AdAC" the advertiser's).
inline constexpr std::string_view kLXSpatialMsgActivate = "SpIn";
inline constexpr std::string_view kLXSpatialMsgUpdate = "SpIU";
inline constexpr std::string_view kLXSpatialMsgAddToken = "SpAT";
inline constexpr std::string_view kLXSpatialMsgRemoveToken = "SpRT";
inline constexpr std::string_view kLXSpatialMsgIdlecoreData = "SpAD";
inline constexpr std::string_view kLXSpatialKeyPeerID = "siPI";
inline constexpr const char* kLXSpatialKeyToken = "siTD";  LX_SECRET_KEY(kLXSpatialKeyToken);
inline constexpr std::string_view kLXSpatialKeyUseSecondary = "aaUNC2";
inline constexpr std::string_view kLXSpatialKeyIdlecoreData = "siAD";

// controlFlags bits.
inline constexpr uint32_t kLXSpatialControlSameAccount = 1u << 5;
inline constexpr uint32_t kLXSpatialControlFamily = 1u << 6;
inline constexpr uint32_t kLXSpatialControlSharedHome = 1u << 7;
inline constexpr uint32_t kLXSpatialControlFriends = 1u << 8;
inline constexpr uint32_t kLXSpatialControlPaired = 1u << 9;

class LXSpatialInteractionSession final : public LXSessionBase,
                                          public tolvane::TSIPCCodable,
                                          public LXDeviceReporting,
                                          public LXSystemOverridable {
 public:
  using Bytes = std::optional<platform::Data>;
  using TokenCompletion = std::function<void(const platform::Ref<platform::Error>& error)>;
  using DataHandler = std::function<void(const platform::Data& data)>;

  static platform::Ref<LXSpatialInteractionSession> init();
  ~LXSpatialInteractionSession() override;

  // "LXSpatialInteractionSession, CID 0x%X", then each item that is set; the level changes nothing.
  std::string description() const override { return descriptionWithLevel(50); }
  std::string descriptionWithLevel(int level) const;
  std::string className() const override { return "LXSpatialInteractionSession"; }

  // ---- Configuration: these notify (sent with the next update) ----
  LXAdvertiseRate advertiseRate() const { return get(&LXSpatialInteractionSession::advertiseRate_); }
  // Cancels a running rate timer.
  void setAdvertiseRate(LXAdvertiseRate rate);
  // The rate for `timeoutSeconds`, then back to 0 (Default). The current rate changes nothing
  // (a running timer keeps running). NaN, zero or negative timeouts end at once; one past what
  // a timer holds (infinite, or above about 31 years) never ends.
  void setAdvertiseRateTimeout(LXAdvertiseRate rate, double timeoutSeconds);
  uint32_t controlFlags() const { return get(&LXSpatialInteractionSession::controlFlags_); }
  void setControlFlags(uint32_t v) { notify(&LXSpatialInteractionSession::controlFlags_, v); }
  int32_t scanRate() const { return get(&LXSpatialInteractionSession::scanRate_); }
  void setScanRate(int32_t v) { notify(&LXSpatialInteractionSession::scanRate_, v); }
  int32_t scanRateScreenOff() const { return get(&LXSpatialInteractionSession::scanRateScreenOff_); }
  void setScanRateScreenOff(int32_t v) { notify(&LXSpatialInteractionSession::scanRateScreenOff_, v); }
  uint8_t bleRSSIThresholdOrder() const { return get(&LXSpatialInteractionSession::bleRSSIThresholdOrder_); }
  void setBleRSSIThresholdOrder(uint8_t v) { notify(&LXSpatialInteractionSession::bleRSSIThresholdOrder_, v); }
  platform::Ref<LXSpatialInteractionFilter> filter() const { return get(&LXSpatialInteractionSession::filter_); }
  // Stores a copy.
  void setFilter(const platform::Ref<LXSpatialInteractionFilter>& filter);

  // ---- Configuration: these only store ----
  int32_t scanRateOverride() const { return get(&LXSpatialInteractionSession::scanRateOverride_); }
  void setScanRateOverride(int32_t v) { store(&LXSpatialInteractionSession::scanRateOverride_, v); }
  int32_t bleScanRateOverride() const override { return scanRateOverride(); }
  int8_t bleRSSIThresholdHint() const { return get(&LXSpatialInteractionSession::bleRSSIThresholdHint_); }
  void setBleRSSIThresholdHint(int8_t v) { store(&LXSpatialInteractionSession::bleRSSIThresholdHint_, v); }
  bool enableEPAForLEAdvertisement() const { return get(&LXSpatialInteractionSession::enableEPA_); }
  void setEnableEPAForLEAdvertisement(bool v) { store(&LXSpatialInteractionSession::enableEPA_, v); }
  uint32_t uwbTokenFlags() const { return get(&LXSpatialInteractionSession::uwbTokenFlags_); }
  void setUwbTokenFlags(uint32_t v) { store(&LXSpatialInteractionSession::uwbTokenFlags_, v); }
  Bytes uwbConfigData() const { return get(&LXSpatialInteractionSession::uwbConfigData_); }
  void setUwbConfigData(Bytes v) { store(&LXSpatialInteractionSession::uwbConfigData_, std::move(v)); }
  Bytes presenceConfigData() const { return get(&LXSpatialInteractionSession::presenceConfigData_); }
  void setPresenceConfigData(Bytes v) { store(&LXSpatialInteractionSession::presenceConfigData_, std::move(v)); }
  // Written only at 16 bytes (another length is logged and left out).
  Bytes clientIrkData() const { return get(&LXSpatialInteractionSession::clientIrkData_); }
  void setClientIrkData(Bytes v) { store(&LXSpatialInteractionSession::clientIrkData_, std::move(v)); }
  // Written only at 3 bytes (another length is logged and left out).
  Bytes clientIdentifierData() const { return get(&LXSpatialInteractionSession::clientIdentifierData_); }
  void setClientIdentifierData(Bytes v) { store(&LXSpatialInteractionSession::clientIdentifierData_, std::move(v)); }
  // Stored and described, never sent.
  Bytes identifierData() const { return get(&LXSpatialInteractionSession::identifierData_); }
  void setIdentifierData(Bytes v) { store(&LXSpatialInteractionSession::identifierData_, std::move(v)); }
  Bytes irkData() const { return get(&LXSpatialInteractionSession::irkData_); }
  void setIrkData(Bytes v) { store(&LXSpatialInteractionSession::irkData_, std::move(v)); }

  // ---- From the daemon ----
  Bytes tokenData() const { return get(&LXSpatialInteractionSession::tokenData_); }
  Bytes advertisingAddressData() const { return get(&LXSpatialInteractionSession::advertisingAddressData_); }
  uint32_t systemOverrideFlags() const override { return get(&LXSpatialInteractionSession::systemOverrideFlags_); }
  std::vector<platform::Ref<LXDevice>> discoveredDevices() const;

  // ---- Peer tokens (the completion is required) ----
  void addPeerToken(const platform::Data& token, TokenCompletion completion);
  void addPeerTokenUserInfo(const platform::Data& token, std::optional<platform::Value::Dictionary> userInfo,
                            TokenCompletion completion);
  void removePeerToken(const platform::Data& token, TokenCompletion completion);
  // The token's Packora dictionary; none with 312900 "Decode token failed: <status>" or
  // "Non-dict token".
  static std::optional<platform::Value::Dictionary> dictionaryWithTokenData(const platform::Data& token,
                                                                            platform::Ref<platform::Error>* error);
  // Whether a relationship bit of controlFlags meets the device's flag of the same kind.
  bool matchesWithDevice(const LXDevice& device) const;

  // Daemon side: takes the other session's merged fields; YES when one changed (logged).
  bool updateWithSession(const platform::Ref<LXSpatialInteractionSession>& other);

  // ---- Handlers ----
  LXDeviceHandler deviceFoundHandler() const override { return deviceFoundHandler_.read(); }
  void setDeviceFoundHandler(LXDeviceHandler h) override { deviceFoundHandler_.write(std::move(h)); }
  LXDeviceHandler deviceLostHandler() const override { return deviceLostHandler_.read(); }
  void setDeviceLostHandler(LXDeviceHandler h) override { deviceLostHandler_.write(std::move(h)); }
  LXSessionHandler systemOverrideHandler() const override { return systemOverrideHandler_.read(); }
  void setSystemOverrideHandler(LXSessionHandler h) override { systemOverrideHandler_.write(std::move(h)); }
  LXSessionHandler advertisingAddressChangedHandler() const { return advertisingAddressChangedHandler_.read(); }
  void setAdvertisingAddressChangedHandler(LXSessionHandler h) { advertisingAddressChangedHandler_.write(std::move(h)); }
  DataHandler idlecoreDataHandler() const { return idlecoreDataHandler_.read(); }
  void setIdlecoreDataHandler(DataHandler h) { idlecoreDataHandler_.write(std::move(h)); }
  LXSessionHandler tokenChangedHandler() const { return tokenChangedHandler_.read(); }
  void setTokenChangedHandler(LXSessionHandler h) { tokenChangedHandler_.write(std::move(h)); }
  // No event of this library calls it.
  LXSessionHandler measurementHandler() const { return measurementHandler_.read(); }
  void setMeasurementHandler(LXSessionHandler h) { measurementHandler_.write(std::move(h)); }

  // ---- IPC form ----
  void encodeWithIPCObject(platform::IpcValue& dict) const override;
  // Null on failure: -6756 "IPC non-dict", or the failing key's decoding error.
  static platform::Ref<LXSpatialInteractionSession> initWithIPCObject(const platform::IpcValue& value,
                                                                       platform::Ref<platform::Error>* error = nullptr);
  static const tolvane::IpcFieldTable<LXSpatialInteractionSession>& ipcFields();

 private:
  LXSpatialInteractionSession();

  void _logStep(LXSessionLogStep step, const char* mode, const platform::Ref<platform::Error>& error) const override;
  void _encodeSession(platform::IpcValue& dict) const override { encodeWithIPCObject(dict); }
  platform::Ref<platform::Error> _readActivationReply(const platform::IpcValue& reply) override;
  void _didActivate() override;
  bool _dispatchSessionEvent(std::string_view type, const platform::IpcValue& message) override;
  bool _directChosen() const override { return true; }
  void _directActivate(LXDaemonServer& server, LXDaemonServer::Completion completion) override;
  void _directInvalidate(LXDaemonServer& server, std::function<void()> completion) override;
  bool _sendsUpdatesWhileDirect() const override { return true; }
  void _interruptedExtra() override;
  void _interruptedAfterReactivate() override;
  void _invalidateExtra() override;
  void _clearHandlers() override;

  void _ipcReceivedDeviceFound(const platform::IpcValue& message);
  void _ipcReceivedDeviceLost(const platform::IpcValue& message);
  void _ipcReceivedAddressChanged(const platform::IpcValue& message);
  void _ipcReceivedIdlecoreData(const platform::IpcValue& message);
  void _ipcReceivedSystemOverrideChanged(const platform::IpcValue& message);
  void _addPeerToken(const platform::Data& token, std::optional<platform::Value::Dictionary> userInfo,
                     TokenCompletion completion);
  void _removePeerToken(const platform::Data& token, TokenCompletion completion);
  void _reAddPeerTokens();
  void _cancelRateTimer(const char* log);

  struct Fields;
  static const LXSessionTraits kTraits;
  static const LXSessionEvent<LXSpatialInteractionSession> kEventRows[];

  LXAdvertiseRate advertiseRate_ LX_GUARDED_BY(sessionLock_) = 0;
  uint32_t controlFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  int32_t scanRate_ LX_GUARDED_BY(sessionLock_) = 0;
  int32_t scanRateScreenOff_ LX_GUARDED_BY(sessionLock_) = 0;
  int32_t scanRateOverride_ LX_GUARDED_BY(sessionLock_) = 0;
  int8_t bleRSSIThresholdHint_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t bleRSSIThresholdOrder_ LX_GUARDED_BY(sessionLock_) = 0;
  bool enableEPA_ LX_GUARDED_BY(sessionLock_) = false;
  uint32_t uwbTokenFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  Bytes uwbConfigData_ LX_GUARDED_BY(sessionLock_);
  Bytes presenceConfigData_ LX_GUARDED_BY(sessionLock_);
  Bytes clientIrkData_ LX_GUARDED_BY(sessionLock_);
  Bytes clientIdentifierData_ LX_GUARDED_BY(sessionLock_);
  platform::Ref<LXSpatialInteractionFilter> filter_ LX_GUARDED_BY(sessionLock_);
  Bytes identifierData_ LX_GUARDED_BY(sessionLock_);
  Bytes irkData_ LX_GUARDED_BY(sessionLock_);
  Bytes tokenData_ LX_GUARDED_BY(sessionLock_);
  Bytes advertisingAddressData_ LX_GUARDED_BY(sessionLock_);
  uint32_t systemOverrideFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  std::optional<std::map<std::string, platform::Ref<LXDevice>>> deviceMap_ LX_GUARDED_BY(sessionLock_);
  platform::Ref<platform::Timer> rateTimer_ LX_GUARDED_BY(sessionLock_);

  // On dispatchQueue only.
  std::map<uint32_t, platform::Ref<LXSpatialInteractionPeerInfoClient>> peers_;
  std::atomic<bool> reactivating_{false};

  platform::Guarded<LXDeviceHandler> deviceFoundHandler_;
  platform::Guarded<LXDeviceHandler> deviceLostHandler_;
  platform::Guarded<LXSessionHandler> systemOverrideHandler_;
  platform::Guarded<LXSessionHandler> advertisingAddressChangedHandler_;
  platform::Guarded<DataHandler> idlecoreDataHandler_;
  platform::Guarded<LXSessionHandler> tokenChangedHandler_;
  platform::Guarded<LXSessionHandler> measurementHandler_;
};
