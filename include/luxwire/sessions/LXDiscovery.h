#pragma once
// LXDiscovery: the Bluetooth LE scan session. A caller sets what to discover and its
// handlers, activates it once, and gets the initial devices, then found, lost and buffered
// devices, power-state and system-override events on dispatchQueue. Later changes of the
// notifying properties go out as one coalesced update; after a daemon restart the session
// activates again (reporting every device lost first); finish ends it with a summary;
// invalidate ends it once.
//
// The same class is the record the daemon decodes: encodeWithIPCObject and
// initWithIPCObject are its IPC form.
//
// Lifetime: queued steps and the connection hold the session (see LXSessionBase), so a
// session the caller drops lives on until it is invalidated or its connection becomes
// invalid; release it by calling invalidate.
//
// Threads: setters and getters may be called from any thread; the configuration and the
// device map are guarded by the session's lock, each handler by its own.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/records/LXDiscoveryMatchView.h>
#include <luxwire/records/LXDiscoveryTypes.h>
#include <luxwire/records/LXOOBKeyInfo.h>
#include <luxwire/records/LXServiceUUIDParamInfo.h>
#include <luxwire/records/LXSoftwareUpdatePayloadInfo.h>
#include <luxwire/records/LXVantorPayloadTypeInfo.h>
#include <luxwire/sessions/LXDiscoverySummary.h>
#include <luxwire/sessions/LXSessionBase.h>
#include <luxwire/sessions/LXSessionEvents.h>
#include <luxwire/sessions/LXSpatialInteractionFilter.h>
#include <luxwire/tolvane/IpcCodec.h>

// Scan rates of the discovery and the spatial-interaction session.
using LXScanRate = int32_t;
inline constexpr LXScanRate LXScanRateDefault = 0;
inline constexpr LXScanRate LXScanRatePeriodic = 10;
inline constexpr LXScanRate LXScanRateBackground = 20;
inline constexpr LXScanRate LXScanRateLow = 30;
inline constexpr LXScanRate LXScanRateMediumLow = 35;
inline constexpr LXScanRate LXScanRateMedium = 40;
inline constexpr LXScanRate LXScanRateHigh = 50;
inline constexpr LXScanRate LXScanRateMax = 60;
// "Default", "Periodic", ... "Max"; "?" for other values.
LX_EXPORT const char* LXScanRateToString(LXScanRate rate);

// Device setup states kept on the daemon's decoded copy.
inline constexpr uint8_t LXDeviceSetupStateFrameworkUnavailable = 1;
inline constexpr uint8_t LXDeviceSetupStateNotStarted = 10;
inline constexpr uint8_t LXDeviceSetupStateComplete = 20;

class LXDiscovery final : public LXSessionBase,
                          public tolvane::TSIPCCodable,
                          public LXDeviceBuffering,
                          public LXDeviceReporting,
                          public LXRemotable,
                          public LXSystemOverridable,
                          public LXUseCaseable,
                          public LXDiscoveryMatchView {
 public:
  using FinishHandler =
      std::function<void(const platform::Ref<LXDiscoverySummary>& summary, const platform::Ref<platform::Error>& error)>;
  using DeviceMap = std::map<std::string, platform::Ref<LXDevice>>;
  template <class T>
  using RecordArray = std::optional<std::vector<platform::Ref<T>>>;
  using Strings = std::optional<std::vector<std::string>>;

  static platform::Ref<LXDiscovery> init();
  // Leaves the mock registry (a freed discovery is found there by its address).
  ~LXDiscovery() override;
  // The daemon's side of the IPC form. Null on failure: -6756 "IPC non-dict", or the
  // failing key's decoding error.
  static platform::Ref<LXDiscovery> initWithIPCObject(const platform::IpcValue& value,
                                                       platform::Ref<platform::Error>* error = nullptr);
  void encodeWithIPCObject(platform::IpcValue& dict) const override;
  static const tolvane::IpcFieldTable<LXDiscovery>& ipcFields();

  // One line, the same at every level.
  std::string description() const override { return descriptionWithLevel(50); }
  std::string descriptionWithLevel(int level) const;
  std::string className() const override { return "LXDiscovery"; }

  // ---- One-shot query of the daemon's current devices, without a session ----
  // Blocks until the reply. Null on failure: -6700 "No reply", -6700 "No devices", the
  // reply's error, or the first device's decoding error.
  static std::optional<std::vector<platform::Ref<LXDevice>>> devicesWithDiscoveryFlags(
      uint64_t flags, platform::Ref<platform::Error>* error);
  static std::optional<std::vector<platform::Ref<LXDevice>>> devicesWithDiscoveryFlagsEndpoint(
      uint64_t flags, const platform::Ref<platform::IpcEndpoint>& endpoint, platform::Ref<platform::Error>* error);

  // ---- Requests ----
  // Ends the scan: the daemon answers with a summary, finishHandler runs once, then the
  // session invalidates itself.
  void finish();
  // Asks the daemon to clear its duplicate filter for this session (only for type 19
  // "MiLo" and use case MicroLocation).
  void clearDuplicateFilterCache();
  // Called by the mock registry.
  void reportMockDeviceFound(const platform::Ref<LXDevice>& device);
  void reportMockDeviceLost(const platform::Ref<LXDevice>& device);

  // The devices of the map, empty without one. Any thread.
  std::vector<platform::Ref<LXDevice>> discoveredDevices() const;

  // ---- Handlers ----
  LXDeviceHandler deviceFoundHandler() const override { return deviceFoundHandler_.read(); }
  void setDeviceFoundHandler(LXDeviceHandler h) override { deviceFoundHandler_.write(std::move(h)); }
  LXDeviceHandler deviceLostHandler() const override { return deviceLostHandler_.read(); }
  void setDeviceLostHandler(LXDeviceHandler h) override { deviceLostHandler_.write(std::move(h)); }
  LXDevicesHandler devicesBufferedHandler() const override { return devicesBufferedHandler_.read(); }
  void setDevicesBufferedHandler(LXDevicesHandler h) override { devicesBufferedHandler_.write(std::move(h)); }
  LXSessionHandler systemOverrideHandler() const override { return systemOverrideHandler_.read(); }
  void setSystemOverrideHandler(LXSessionHandler h) override { systemOverrideHandler_.write(std::move(h)); }
  FinishHandler finishHandler() const { return finishHandler_.read(); }
  void setFinishHandler(FinishHandler h) { finishHandler_.write(std::move(h)); }

  // ---- Configuration that notifies (sent with the next update) ----
  uint64_t discoveryFlags() const override { return get(&LXDiscovery::discoveryFlags_); }
  void setDiscoveryFlags(uint64_t v) { notify(&LXDiscovery::discoveryFlags_, v); }
  uint64_t authFlags() const override { return get(&LXDiscovery::authFlags_); }
  void setAuthFlags(uint64_t v) { notify(&LXDiscovery::authFlags_, v); }
  uint64_t authFlagsExcluded() const override { return get(&LXDiscovery::authFlagsExcluded_); }
  void setAuthFlagsExcluded(uint64_t v) { notify(&LXDiscovery::authFlagsExcluded_, v); }
  LXScanRate bleScanRate() const { return get(&LXDiscovery::bleScanRate_); }
  void setBleScanRate(LXScanRate v) { notify(&LXDiscovery::bleScanRate_, v); }
  LXScanRate bleScanRateScreenOff() const { return get(&LXDiscovery::bleScanRateScreenOff_); }
  void setBleScanRateScreenOff(LXScanRate v) { notify(&LXDiscovery::bleScanRateScreenOff_, v); }
  uint32_t useCase() const override { return get(&LXDiscovery::useCase_); }
  void setUseCase(uint32_t v) override { notify(&LXDiscovery::useCase_, v); }
  Strings deviceFilter() const { return get(&LXDiscovery::deviceFilter_); }
  void setDeviceFilter(Strings v) { notify(&LXDiscovery::deviceFilter_, std::move(v)); }
  Strings useCaseClientIDs() const { return get(&LXDiscovery::useCaseClientIDs_); }
  void setUseCaseClientIDs(Strings v) { notify(&LXDiscovery::useCaseClientIDs_, std::move(v)); }
  RecordArray<LXOOBKeyInfo> oobKeys() const { return get(&LXDiscovery::oobKeys_); }
  void setOobKeys(RecordArray<LXOOBKeyInfo> v) { notifyRecords(&LXDiscovery::oobKeys_, std::move(v)); }
  RecordArray<LXServiceUUIDParamInfo> serviceUUIDs() const { return get(&LXDiscovery::serviceUUIDs_); }
  void setServiceUUIDs(RecordArray<LXServiceUUIDParamInfo> v) { notifyRecords(&LXDiscovery::serviceUUIDs_, std::move(v)); }
  RecordArray<LXSoftwareUpdatePayloadInfo> softwareUpdatePayloads() const {
    return get(&LXDiscovery::softwareUpdatePayloads_);
  }
  void setSoftwareUpdatePayloads(RecordArray<LXSoftwareUpdatePayloadInfo> v) {
    notifyRecords(&LXDiscovery::softwareUpdatePayloads_, std::move(v));
  }
  RecordArray<LXVantorPayloadTypeInfo> typeToRssiThresholds() const { return get(&LXDiscovery::typeToRssiThresholds_); }
  void setTypeToRssiThresholds(RecordArray<LXVantorPayloadTypeInfo> v) {
    notifyRecords(&LXDiscovery::typeToRssiThresholds_, std::move(v));
  }
  platform::Ref<LXSpatialInteractionFilter> spatialInteractionfilter() const {
    return get(&LXDiscovery::spatialInteractionfilter_);
  }
  // Notifies (stores a copy).
  void setSpatialInteractionFilter(const platform::Ref<LXSpatialInteractionFilter>& filter);
  // Only stores a copy.
  void setSpatialInteractionfilter(const platform::Ref<LXSpatialInteractionFilter>& filter);

  // Discovery types 1 to 43 (others change nothing).
  void addDiscoveryType(uint32_t type);
  void removeDiscoveryType(uint32_t type);
  void removeAllDiscoveryTypes();
  // The session's type set. Read it on dispatchQueue or while no setter runs; from other
  // threads use discoveryTypesForMatching.
  const LXDiscoveryTypesInternal* discoveryTypesInternalPtr() const { return &discoveryTypes_; }
  LXDiscoveryTypesInternal discoveryTypesForMatching() const override { return get(&LXDiscovery::discoveryTypes_); }
  bool discoveryTypesContainTypes(const LXDiscoveryTypesInternal* types) const;

  // ---- Configuration that only stores ----
  int8_t bleRSSIThresholdHint() const { return get(&LXDiscovery::bleRSSIThresholdHint_); }
  void setBleRSSIThresholdHint(int8_t v) { store(&LXDiscovery::bleRSSIThresholdHint_, v); }
  uint8_t bleRSSIThresholdOrder() const { return get(&LXDiscovery::bleRSSIThresholdOrder_); }
  void setBleRSSIThresholdOrder(uint8_t v) { store(&LXDiscovery::bleRSSIThresholdOrder_, v); }
  platform::Ref<LXDevice> remoteDevice() const override { return get(&LXDiscovery::remoteDevice_); }
  void setRemoteDevice(platform::Ref<LXDevice> v) override { store(&LXDiscovery::remoteDevice_, std::move(v)); }
  int8_t bleSensorRssiIncreaseScanThreshold() const { return get(&LXDiscovery::bleSensorRssiIncreaseScanThreshold_); }
  void setBleSensorRssiIncreaseScanThreshold(int8_t v) { store(&LXDiscovery::bleSensorRssiIncreaseScanThreshold_, v); }
  bool bleSensorEnableRssiIncreaseScan() const { return get(&LXDiscovery::bleSensorEnableRssiIncreaseScan_); }
  void setBleSensorEnableRssiIncreaseScan(bool v) { store(&LXDiscovery::bleSensorEnableRssiIncreaseScan_, v); }
  uint32_t bleSensorIncreaseScanRate() const { return get(&LXDiscovery::bleSensorIncreaseScanRate_); }
  void setBleSensorIncreaseScanRate(uint32_t v) { store(&LXDiscovery::bleSensorIncreaseScanRate_, v); }
  uint32_t bleSensorIncreaseScanTimeout() const { return get(&LXDiscovery::bleSensorIncreaseScanTimeout_); }
  void setBleSensorIncreaseScanTimeout(uint32_t v) { store(&LXDiscovery::bleSensorIncreaseScanTimeout_, v); }
  uint32_t bleSensorTimeoutBetweenIncreaseScan() const { return get(&LXDiscovery::bleSensorTimeoutBetweenIncreaseScan_); }
  void setBleSensorTimeoutBetweenIncreaseScan(uint32_t v) { store(&LXDiscovery::bleSensorTimeoutBetweenIncreaseScan_, v); }
  bool ipcReportCompleteDevice() const { return get(&LXDiscovery::ipcReportCompleteDevice_); }
  void setIpcReportCompleteDevice(bool v) { store(&LXDiscovery::ipcReportCompleteDevice_, v); }
  // Set by the "SyOC" event.
  int32_t bleScanRateOverride() const override { return get(&LXDiscovery::bleScanRateOverride_); }
  void setBleScanRateOverride(int32_t v) { store(&LXDiscovery::bleScanRateOverride_, v); }
  uint32_t systemOverrideFlags() const override { return get(&LXDiscovery::systemOverrideFlags_); }
  void setSystemOverrideFlags(uint32_t v) { store(&LXDiscovery::systemOverrideFlags_, v); }

  // ---- Kept by the daemon on its decoded copy (never sent by the session) ----
  std::optional<std::string> appID() const { return get(&LXDiscovery::appID_); }
  void setAppID(std::optional<std::string> v) { store(&LXDiscovery::appID_, std::move(v)); }
  uint64_t changeFlags() const { return get(&LXDiscovery::changeFlags_); }
  void setChangeFlags(uint64_t v) { store(&LXDiscovery::changeFlags_, v); }
  bool denyLowPowerModeScans() const { return get(&LXDiscovery::denyLowPowerModeScans_); }
  void setDenyLowPowerModeScans(bool v) { store(&LXDiscovery::denyLowPowerModeScans_, v); }
  bool denyScreenLockedScans() const { return get(&LXDiscovery::denyScreenLockedScans_); }
  void setDenyScreenLockedScans(bool v) { store(&LXDiscovery::denyScreenLockedScans_, v); }
  uint8_t deviceSetupState() const { return get(&LXDiscovery::deviceSetupState_); }
  void setDeviceSetupState(uint8_t v) { store(&LXDiscovery::deviceSetupState_, v); }
  bool disabledActive() const { return get(&LXDiscovery::disabledActive_); }
  void setDisabledActive(bool v) { store(&LXDiscovery::disabledActive_, v); }
  bool disabledPending() const { return get(&LXDiscovery::disabledPending_); }
  void setDisabledPending(bool v) { store(&LXDiscovery::disabledPending_, v); }
  uint64_t extraDiscoveryFlags() const { return get(&LXDiscovery::extraDiscoveryFlags_); }
  void setExtraDiscoveryFlags(uint64_t v) { store(&LXDiscovery::extraDiscoveryFlags_, v); }
  bool keepAlive() const { return get(&LXDiscovery::keepAlive_); }
  void setKeepAlive(bool v) { store(&LXDiscovery::keepAlive_, v); }
  uint32_t memoryPressureFlags() const { return get(&LXDiscovery::memoryPressureFlags_); }
  void setMemoryPressureFlags(uint32_t v) { store(&LXDiscovery::memoryPressureFlags_, v); }

 private:
  struct Fields;
  static const LXSessionTraits kTraits;

  LXDiscovery();

  // Guarded reads and writes of the configuration.
  // Arrays of records compare by content, element by element.
  template <class T>
  void notifyRecords(RecordArray<T> LXDiscovery::*field, RecordArray<T> value) {
    _updateIfNeededWithBlock([&]() LX_REQUIRES(sessionLock_) {
      if (recordsEqual(this->*field, value)) return false;
      std::swap(this->*field, value);
      return true;
    });
  }
  template <class T>
  static bool recordsEqual(const RecordArray<T>& a, const RecordArray<T>& b) {
    if (!a || !b) return !a && !b;
    if (a->size() != b->size()) return false;
    for (size_t i = 0; i < a->size(); ++i) {
      const auto& x = (*a)[i];
      const auto& y = (*b)[i];
      if (x == y) continue;
      if (!x || !y || !x->isEqual(*y)) return false;
    }
    return true;
  }

  // ---- Variation points ----
  void _encodeSession(platform::IpcValue& dict) const override { encodeWithIPCObject(dict); }
  platform::Ref<platform::Error> _readActivationReply(const platform::IpcValue& reply) override;
  std::string _activatedLogDetail() const override;
  void _didActivate() override;
  bool _dispatchSessionEvent(std::string_view type, const platform::IpcValue& message) override;
  void _directActivate(LXDaemonServer& server, LXDaemonServer::Completion completion) override;
  void _directActivated() override;
  void _directInvalidate(LXDaemonServer& server, std::function<void()> completion) override;
  void _interruptedExtra() override { _lostAllDevices(); }
  void _clearHandlers() override;
  void _mockRegister() override;
  void _mockUnregister() override;

  // ---- Events ----
  void _ipcReceivedDeviceFound(const platform::IpcValue& message);
  void _ipcReceivedDeviceLost(const platform::IpcValue& message);
  void _ipcReceivedDevicesBuffered(const platform::IpcValue& message);
  void _ipcReceivedSystemOverrideChanged(const platform::IpcValue& message);
  void _lostAllDevices();
  void _reportInitialDevices();
  void _finish();
  void _finishCompleted(const platform::IpcValue& reply, platform::Ref<platform::Error> error);
  void _clearDuplicateFilterCache();

  static const LXSessionEvent<LXDiscovery> kEventRows[];

  // ---- Configuration (guarded by the session's lock) ----
  uint64_t authFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  uint64_t authFlagsExcluded_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t bleRSSIThresholdOrder_ LX_GUARDED_BY(sessionLock_) = 0;
  int8_t bleRSSIThresholdHint_ LX_GUARDED_BY(sessionLock_) = 0;
  LXScanRate bleScanRate_ LX_GUARDED_BY(sessionLock_) = 0;
  LXScanRate bleScanRateScreenOff_ LX_GUARDED_BY(sessionLock_) = 0;
  Strings deviceFilter_ LX_GUARDED_BY(sessionLock_);
  uint64_t discoveryFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  LXDiscoveryTypesInternal discoveryTypes_ LX_GUARDED_BY(sessionLock_){};
  RecordArray<LXOOBKeyInfo> oobKeys_ LX_GUARDED_BY(sessionLock_);
  RecordArray<LXServiceUUIDParamInfo> serviceUUIDs_ LX_GUARDED_BY(sessionLock_);
  RecordArray<LXSoftwareUpdatePayloadInfo> softwareUpdatePayloads_ LX_GUARDED_BY(sessionLock_);
  platform::Ref<LXDevice> remoteDevice_ LX_GUARDED_BY(sessionLock_);
  uint32_t useCase_ LX_GUARDED_BY(sessionLock_) = 0;
  Strings useCaseClientIDs_ LX_GUARDED_BY(sessionLock_);
  int8_t bleSensorRssiIncreaseScanThreshold_ LX_GUARDED_BY(sessionLock_) = 0;
  bool bleSensorEnableRssiIncreaseScan_ LX_GUARDED_BY(sessionLock_) = false;
  uint32_t bleSensorIncreaseScanRate_ LX_GUARDED_BY(sessionLock_) = 0;
  uint32_t bleSensorIncreaseScanTimeout_ LX_GUARDED_BY(sessionLock_) = 0;
  uint32_t bleSensorTimeoutBetweenIncreaseScan_ LX_GUARDED_BY(sessionLock_) = 0;
  platform::Ref<LXSpatialInteractionFilter> spatialInteractionfilter_ LX_GUARDED_BY(sessionLock_);
  RecordArray<LXVantorPayloadTypeInfo> typeToRssiThresholds_ LX_GUARDED_BY(sessionLock_);
  bool ipcReportCompleteDevice_ LX_GUARDED_BY(sessionLock_) = false;
  int32_t bleScanRateOverride_ LX_GUARDED_BY(sessionLock_) = 0;
  uint32_t systemOverrideFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  std::optional<std::string> appID_ LX_GUARDED_BY(sessionLock_);
  uint64_t changeFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  bool denyLowPowerModeScans_ LX_GUARDED_BY(sessionLock_) = false;
  bool denyScreenLockedScans_ LX_GUARDED_BY(sessionLock_) = false;
  uint8_t deviceSetupState_ LX_GUARDED_BY(sessionLock_) = 0;
  bool disabledActive_ LX_GUARDED_BY(sessionLock_) = false;
  bool disabledPending_ LX_GUARDED_BY(sessionLock_) = false;
  uint64_t extraDiscoveryFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  bool keepAlive_ LX_GUARDED_BY(sessionLock_) = false;
  uint32_t memoryPressureFlags_ LX_GUARDED_BY(sessionLock_) = 0;

  std::optional<DeviceMap> deviceMap_ LX_GUARDED_BY(sessionLock_);
  platform::Guarded<LXDeviceHandler> deviceFoundHandler_;
  platform::Guarded<LXDeviceHandler> deviceLostHandler_;
  platform::Guarded<LXDevicesHandler> devicesBufferedHandler_;
  platform::Guarded<LXSessionHandler> systemOverrideHandler_;
  platform::Guarded<FinishHandler> finishHandler_;

  // On dispatchQueue.
  bool finishInFlight_ = false;
};
