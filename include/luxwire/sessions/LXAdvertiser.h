#pragma once
// LXAdvertiser: the Bluetooth LE advertising session. A caller activates it once; the
// daemon advertises for it and reports the addresses it advertises from, the largest
// software-update entry count it takes and the power state. Address changes arrive as
// "AdAC" events; later changes go out as one "AdvU" update (in every mode: a direct or mock
// advertiser opens the session connection on its first update); a daemon restart re-sends
// "AdvA".
//
// With a mock identifier the advertiser stays in process: the mock registry reports its
// mockDevice to the discoveries of the same identifier.
//
// Threads: setters and getters from any thread; fields guarded by the session's lock,
// handlers by their own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/sessions/LXSessionBase.h>
#include <luxwire/sessions/LXSessionEvents.h>
#include <luxwire/tolvane/IpcCodec.h>

// Advertising rates ("advR"), passed to the daemon unchanged.
using LXAdvertiseRate = int32_t;
struct LX_EXPORT LXAdvertiseRateInfo {
  LXAdvertiseRate value;
  const char* name;      // as the merge log prints it
  const char* interval;  // as the description prints it
};
inline constexpr LXAdvertiseRateInfo kLXAdvertiseRates[] = {
    {0, "Default", "(the daemon's default)"},
    {10, "Periodic", "2 seconds"},
    {15, "PeriodicHigh", "1022.5 ms"},
    {20, "Background", "350 ms"},
    {30, "Low", "270 ms"},
    {40, "Medium", "181.25 ms"},
    {42, "MediumMid", "120 ms"},
    {45, "MediumHigh", "60 ms"},
    {50, "High", "30 ms"},
    {60, "Max", "20 ms"},
};
// The row of `rate`, null for other values.
constexpr const LXAdvertiseRateInfo* LXAdvertiseRateFind(LXAdvertiseRate rate) {
  for (const auto& row : kLXAdvertiseRates) {
    if (row.value == rate) return &row;
  }
  return nullptr;
}

class LXAdvertiser final : public LXSessionBase,
                           public tolvane::TSIPCCodable,
                           public LXAdvertisingAddressReporting,
                           public LXRemotable,
                           public LXUseCaseable {
 public:
  using Bytes = std::optional<platform::Data>;
  using Strings = std::optional<std::vector<std::string>>;
  using DataArray = std::optional<std::vector<platform::Data>>;

  static platform::Ref<LXAdvertiser> init();
  ~LXAdvertiser() override;

  // "LXAdvertiser: CID 0x%X", then the items that are set.
  std::string description() const override;
  std::string className() const override { return "LXAdvertiser"; }

  // The advertiser's name for the base's test listener endpoint: connect there instead of
  // the named service; direct mode is then never chosen.
  platform::Ref<platform::IpcEndpoint> ipcListenerEndpoint() const { return testListenerEndpoint(); }
  void setIpcListenerEndpoint(platform::Ref<platform::IpcEndpoint> e) { setTestListenerEndpoint(std::move(e)); }

  // In mock mode, the device reported to the discoveries of the same mock identifier.
  platform::Ref<LXDevice> mockDevice() const;
  void setMockDevice(platform::Ref<LXDevice> device);

  // The daemon's advertising addresses (its encoding; no length is checked). Settable.
  Bytes advertisingAddressDataConnectable() const override;
  void setAdvertisingAddressDataConnectable(Bytes data);
  Bytes advertisingAddressDataNonConnectable() const override;
  void setAdvertisingAddressDataNonConnectable(Bytes data);
  Bytes advertisingAddressDataNonConnectableSecondary() const;
  void setAdvertisingAddressDataNonConnectableSecondary(Bytes data);
  // The largest software-update entry count the daemon takes ("aSuda", low 8 bits).
  uint8_t softwareUpdateDataArrayCountMaximumLimit() const;

  // After every "AdAC" event, on dispatchQueue.
  LXSessionHandler advertisingAddressChangedHandler() const override { return advertisingAddressChangedHandler_.read(); }
  void setAdvertisingAddressChangedHandler(LXSessionHandler h) override { advertisingAddressChangedHandler_.write(std::move(h)); }

  // ---- Payload ----
  // A notifying setter schedules an update once activated; a storing one (the "set" twins
  // with the other capitalisation, and the fields the daemon reads only at activation)
  // travels with the next update or re-activation. Setters accept any value; what the
  // reader would refuse is left out of the IPC form (see ipcFields).
  //
  // castrelleTargetIPv4 holds the address in network byte order in memory: its first byte
  // is the address's first byte (192.0.2.1 is 0x010200C0 on a little-endian machine).
  LXAdvertiseRate advertiseRate() const { return get(&LXAdvertiser::advertiseRate_); }
  void setAdvertiseRate(LXAdvertiseRate v) { notify(&LXAdvertiser::advertiseRate_, v); }
  platform::Ref<LXDevice> remoteDevice() const override { return get(&LXAdvertiser::remoteDevice_); }
  void setRemoteDevice(platform::Ref<LXDevice> v) override { store(&LXAdvertiser::remoteDevice_, std::move(v)); }
  uint32_t useCase() const override { return get(&LXAdvertiser::useCase_); }
  void setUseCase(uint32_t v) override { notify(&LXAdvertiser::useCase_, v); }
  Strings useCaseClientIDs() const { return get(&LXAdvertiser::useCaseClientIDs_); }
  void setUseCaseClientIDs(Strings v) { notify(&LXAdvertiser::useCaseClientIDs_, std::move(v)); }
  uint8_t quipsendFlags() const { return get(&LXAdvertiser::quipsendFlags_); }
  void setQuipsendFlags(uint8_t v) { notify(&LXAdvertiser::quipsendFlags_, v); }
  Bytes quipsendTempAuthTagData() const { return get(&LXAdvertiser::quipsendTempAuthTagData_); }
  void setQuipsendTempAuthTagData(Bytes v) { notify(&LXAdvertiser::quipsendTempAuthTagData_, std::move(v)); }
  uint8_t quipsendModel() const { return get(&LXAdvertiser::quipsendModel_); }
  void setModel(uint8_t v) { notify(&LXAdvertiser::quipsendModel_, v); }
  void setQuipsendModel(uint8_t v) { store(&LXAdvertiser::quipsendModel_, v); }
  uint8_t quipsendVersion() const { return get(&LXAdvertiser::quipsendVersion_); }
  void setQuipsendVersion(uint8_t v) { notify(&LXAdvertiser::quipsendVersion_, v); }
  uint16_t quipsendHash1() const { return get(&LXAdvertiser::quipsendHash1_); }
  void setQuipsendhash1(uint16_t v) { notify(&LXAdvertiser::quipsendHash1_, v); }
  void setQuipsendHash1(uint16_t v) { store(&LXAdvertiser::quipsendHash1_, v); }
  uint16_t quipsendHash2() const { return get(&LXAdvertiser::quipsendHash2_); }
  void setQuipsendhash2(uint16_t v) { notify(&LXAdvertiser::quipsendHash2_, v); }
  void setQuipsendHash2(uint16_t v) { store(&LXAdvertiser::quipsendHash2_, v); }
  uint16_t quipsendHash3() const { return get(&LXAdvertiser::quipsendHash3_); }
  void setQuipsendhash3(uint16_t v) { notify(&LXAdvertiser::quipsendHash3_, v); }
  void setQuipsendHash3(uint16_t v) { store(&LXAdvertiser::quipsendHash3_, v); }
  uint16_t quipsendHash4() const { return get(&LXAdvertiser::quipsendHash4_); }
  void setQuipsendhash4(uint16_t v) { notify(&LXAdvertiser::quipsendHash4_, v); }
  void setQuipsendHash4(uint16_t v) { store(&LXAdvertiser::quipsendHash4_, v); }
  uint8_t quipsendConfigData() const { return get(&LXAdvertiser::quipsendConfigData_); }
  void setQuipsendConfigData(uint8_t v) { notify(&LXAdvertiser::quipsendConfigData_, v); }
  Bytes castrelleSourceAuthTagData() const { return get(&LXAdvertiser::castrelleSourceAuthTagData_); }
  void setCastrelleSourceAuthTagData(Bytes v) { store(&LXAdvertiser::castrelleSourceAuthTagData_, std::move(v)); }
  uint8_t castrelleSourceFlags() const { return get(&LXAdvertiser::castrelleSourceFlags_); }
  void setCastrelleSourceFlags(uint8_t v) { notify(&LXAdvertiser::castrelleSourceFlags_, v); }
  Bytes castrelleSourceUWBConfigData() const { return get(&LXAdvertiser::castrelleSourceUWBConfigData_); }
  void setCastrelleSourceUWBConfigData(Bytes v) { notify(&LXAdvertiser::castrelleSourceUWBConfigData_, std::move(v)); }
  uint8_t castrelleTargetConfigSeed() const { return get(&LXAdvertiser::castrelleTargetConfigSeed_); }
  void setCastrelleTargetConfigSeed(uint8_t v) { notify(&LXAdvertiser::castrelleTargetConfigSeed_, v); }
  uint8_t castrelleTargetFlags() const { return get(&LXAdvertiser::castrelleTargetFlags_); }
  void setCastrelleTargetFlags(uint8_t v) { notify(&LXAdvertiser::castrelleTargetFlags_, v); }
  uint32_t castrelleTargetIPv4() const { return get(&LXAdvertiser::castrelleTargetIPv4_); }
  void setCastrelleTargetIPv4(uint32_t v) { notify(&LXAdvertiser::castrelleTargetIPv4_, v); }
  uint16_t castrelleTargetPort() const { return get(&LXAdvertiser::castrelleTargetPort_); }
  void setCastrelleTargetPort(uint16_t v) { notify(&LXAdvertiser::castrelleTargetPort_, v); }
  uint8_t dsActionFlags() const { return get(&LXAdvertiser::dsActionFlags_); }
  void setDsActionFlags(uint8_t v) { notify(&LXAdvertiser::dsActionFlags_, v); }
  int8_t dsActionMeasuredPower() const { return get(&LXAdvertiser::dsActionMeasuredPower_); }
  void setDsActionMeasuredPower(int8_t v) { notify(&LXAdvertiser::dsActionMeasuredPower_, v); }
  uint8_t dsActionTieBreaker() const { return get(&LXAdvertiser::dsActionTieBreaker_); }
  void setDsActionTieBreaker(uint8_t v) { notify(&LXAdvertiser::dsActionTieBreaker_, v); }
  uint8_t dsInfoVehicleConfidence() const { return get(&LXAdvertiser::dsInfoVehicleConfidence_); }
  void setDsInfoVehicleConfidence(uint8_t v) { notify(&LXAdvertiser::dsInfoVehicleConfidence_, v); }
  uint8_t dsInfoVehicleState() const { return get(&LXAdvertiser::dsInfoVehicleState_); }
  void setDsInfoVehicleState(uint8_t v) { notify(&LXAdvertiser::dsInfoVehicleState_, v); }
  int8_t enableEPAForLEAdvertisement() const { return get(&LXAdvertiser::enableEPAForLEAdvertisement_); }
  void setEpaTxPower(bool v) { notify(&LXAdvertiser::enableEPAForLEAdvertisement_, static_cast<int8_t>(v ? 1 : 0)); }
  void setEnableEPAForLEAdvertisement(int8_t v) { store(&LXAdvertiser::enableEPAForLEAdvertisement_, v); }
  Bytes fidoPayloadData() const { return get(&LXAdvertiser::fidoPayloadData_); }
  void setFidoPayloadData(Bytes v) { notify(&LXAdvertiser::fidoPayloadData_, std::move(v)); }
  uint8_t heyVocraConfidence() const { return get(&LXAdvertiser::heyVocraConfidence_); }
  void setHeyVocraConfidence(uint8_t v) { notify(&LXAdvertiser::heyVocraConfidence_, v); }
  uint16_t heyVocraDeviceClass() const { return get(&LXAdvertiser::heyVocraDeviceClass_); }
  void setHeyVocraDeviceClass(uint16_t v) { notify(&LXAdvertiser::heyVocraDeviceClass_, v); }
  uint16_t heyVocraPerceptualHash() const { return get(&LXAdvertiser::heyVocraPerceptualHash_); }
  void setHeyVocraPerceptualHash(uint16_t v) { notify(&LXAdvertiser::heyVocraPerceptualHash_, v); }
  uint8_t heyVocraProductType() const { return get(&LXAdvertiser::heyVocraProductType_); }
  void setHeyVocraProductType(uint8_t v) { notify(&LXAdvertiser::heyVocraProductType_, v); }
  uint8_t heyVocraRandom() const { return get(&LXAdvertiser::heyVocraRandom_); }
  void setHeyVocraRandom(uint8_t v) { notify(&LXAdvertiser::heyVocraRandom_, v); }
  uint8_t heyVocraSNR() const { return get(&LXAdvertiser::heyVocraSNR_); }
  void setHeyVocraSNR(uint8_t v) { notify(&LXAdvertiser::heyVocraSNR_, v); }
  Bytes nearbyActionAuthTagData() const { return get(&LXAdvertiser::nearbyActionAuthTagData_); }
  void setNearbyActionAuthTagData(Bytes v) { store(&LXAdvertiser::nearbyActionAuthTagData_, std::move(v)); }
  uint8_t nearbyActionColorCode() const { return get(&LXAdvertiser::nearbyActionColorCode_); }
  void setNearbyActionColorCode(uint8_t v) { notify(&LXAdvertiser::nearbyActionColorCode_, v); }
  Bytes nearbyActionExtraData() const { return get(&LXAdvertiser::nearbyActionExtraData_); }
  void setNearbyActionExtraData(Bytes v) { notify(&LXAdvertiser::nearbyActionExtraData_, std::move(v)); }
  uint32_t nearbyActionFlags() const { return get(&LXAdvertiser::nearbyActionFlags_); }
  void setNearbyActionFlags(uint32_t v) { store(&LXAdvertiser::nearbyActionFlags_, v); }
  Bytes nearbyActionTargetData() const { return get(&LXAdvertiser::nearbyActionTargetData_); }
  void setNearbyActionTargetData(Bytes v) { notify(&LXAdvertiser::nearbyActionTargetData_, std::move(v)); }
  uint8_t nearbyActionType() const { return get(&LXAdvertiser::nearbyActionType_); }
  void setNearbyActionType(uint8_t v) { store(&LXAdvertiser::nearbyActionType_, v); }
  uint32_t nearbyActionV2Flags() const { return get(&LXAdvertiser::nearbyActionV2Flags_); }
  void setNearbyActionV2Flags(uint32_t v) { store(&LXAdvertiser::nearbyActionV2Flags_, v); }
  Bytes nearbyActionV2TargetData() const { return get(&LXAdvertiser::nearbyActionV2TargetData_); }
  void setNearbyActionV2TargetData(Bytes v) { store(&LXAdvertiser::nearbyActionV2TargetData_, std::move(v)); }
  uint8_t nearbyActionV2Type() const { return get(&LXAdvertiser::nearbyActionV2Type_); }
  void setNearbyActionV2Type(uint8_t v) { store(&LXAdvertiser::nearbyActionV2Type_, v); }
  uint32_t nearbyInfoFlags() const { return get(&LXAdvertiser::nearbyInfoFlags_); }
  void setNearbyInfoFlags(uint32_t v) { notify(&LXAdvertiser::nearbyInfoFlags_, v); }
  double nearbyInfoStatusProgress() const { return get(&LXAdvertiser::nearbyInfoStatusProgress_); }
  void setNearbyInfoStatusProgress(double v) { notify(&LXAdvertiser::nearbyInfoStatusProgress_, v); }
  uint8_t nearbyInfoStatusTime() const { return get(&LXAdvertiser::nearbyInfoStatusTime_); }
  void setNearbyInfoStatusTime(uint8_t v) { notify(&LXAdvertiser::nearbyInfoStatusTime_, v); }
  uint8_t nearbyInfoStatusType() const { return get(&LXAdvertiser::nearbyInfoStatusType_); }
  void setNearbyInfoStatusType(uint8_t v) { notify(&LXAdvertiser::nearbyInfoStatusType_, v); }
  uint8_t nearbyInfoV2DecryptedFlags() const { return get(&LXAdvertiser::nearbyInfoV2DecryptedFlags_); }
  void setNearbyInfoV2DecryptedFlags(uint8_t v) { notify(&LXAdvertiser::nearbyInfoV2DecryptedFlags_, v); }
  uint8_t nearbyInfoV2Flags() const { return get(&LXAdvertiser::nearbyInfoV2Flags_); }
  void setNearbyInfoV2Flags(uint8_t v) { notify(&LXAdvertiser::nearbyInfoV2Flags_, v); }
  Bytes nearbyInfoV2AuthTagData() const { return get(&LXAdvertiser::nearbyInfoV2AuthTagData_); }
  void setNearbyInfoV2AuthTagData(Bytes v) { store(&LXAdvertiser::nearbyInfoV2AuthTagData_, std::move(v)); }
  Bytes nearbyInfoV2AuthIntegrityTagData() const { return get(&LXAdvertiser::nearbyInfoV2AuthIntegrityTagData_); }
  void setNearbyInfoV2AuthIntegrityTagData(Bytes v) { store(&LXAdvertiser::nearbyInfoV2AuthIntegrityTagData_, std::move(v)); }
  uint8_t nearbyInfoV2InvitationCounter() const { return get(&LXAdvertiser::nearbyInfoV2InvitationCounter_); }
  void setNearbyInfoV2InvitationCounter(uint8_t v) { notify(&LXAdvertiser::nearbyInfoV2InvitationCounter_, v); }
  uint8_t nearbyInfoV2InvitationTypes() const { return get(&LXAdvertiser::nearbyInfoV2InvitationTypes_); }
  void setNearbyInfoV2InvitationTypes(uint8_t v) { notify(&LXAdvertiser::nearbyInfoV2InvitationTypes_, v); }
  uint8_t nearbyInfoV2InvitationRouteType() const { return get(&LXAdvertiser::nearbyInfoV2InvitationRouteType_); }
  void setnearbyInfoV2InvitationRouteType(uint8_t v) { notify(&LXAdvertiser::nearbyInfoV2InvitationRouteType_, v); }
  void setNearbyInfoV2InvitationRouteType(uint8_t v) { store(&LXAdvertiser::nearbyInfoV2InvitationRouteType_, v); }
  Bytes safetyAlertsAlertData() const { return get(&LXAdvertiser::safetyAlertsAlertData_); }
  void setSafetyAlertsAlertData(Bytes v) { notify(&LXAdvertiser::safetyAlertsAlertData_, std::move(v)); }
  Bytes safetyAlertsAlertID() const { return get(&LXAdvertiser::safetyAlertsAlertID_); }
  void setSafetyAlertsAlertID(Bytes v) { notify(&LXAdvertiser::safetyAlertsAlertID_, std::move(v)); }
  Bytes safetyAlertsSignature() const { return get(&LXAdvertiser::safetyAlertsSignature_); }
  void setSafetyAlertsSignature(Bytes v) { notify(&LXAdvertiser::safetyAlertsSignature_, std::move(v)); }
  uint8_t safetyAlertsVersion() const { return get(&LXAdvertiser::safetyAlertsVersion_); }
  void setSafetyAlertsVersion(uint8_t v) { notify(&LXAdvertiser::safetyAlertsVersion_, v); }
  uint8_t softwareUpdateActionType() const { return get(&LXAdvertiser::softwareUpdateActionType_); }
  void setSoftwareUpdateActionType(uint8_t v) { notify(&LXAdvertiser::softwareUpdateActionType_, v); }
  DataArray softwareUpdateDataArray() const { return get(&LXAdvertiser::softwareUpdateDataArray_); }
  void setSoftwareUpdateDataArray(DataArray v) { notify(&LXAdvertiser::softwareUpdateDataArray_, std::move(v)); }
  Bytes wristelSetupData() const { return get(&LXAdvertiser::wristelSetupData_); }
  void setWristelSetupData(Bytes v) { notify(&LXAdvertiser::wristelSetupData_, std::move(v)); }
  uint8_t nearbyActionNoWakeType() const { return get(&LXAdvertiser::nearbyActionNoWakeType_); }
  void setNearbyActionNoWakeType(uint8_t v) { notify(&LXAdvertiser::nearbyActionNoWakeType_, v); }
  uint8_t nearbyActionNWPrecisionFindingStatus() const { return get(&LXAdvertiser::nearbyActionNWPrecisionFindingStatus_); }
  void setNearbyActionNWPrecisionFindingStatus(uint8_t v) { notify(&LXAdvertiser::nearbyActionNWPrecisionFindingStatus_, v); }
  Bytes nearbyActionNoWakeAuthTagData() const { return get(&LXAdvertiser::nearbyActionNoWakeAuthTagData_); }
  void setNearbyActionNoWakeAuthTagData(Bytes v) { notify(&LXAdvertiser::nearbyActionNoWakeAuthTagData_, std::move(v)); }
  Bytes nearbyActionNoWakeConfigData() const { return get(&LXAdvertiser::nearbyActionNoWakeConfigData_); }
  void setNearbyActionNoWakeConfigData(Bytes v) { notify(&LXAdvertiser::nearbyActionNoWakeConfigData_, std::move(v)); }

  // Never written to the IPC form, described or logged: key material.
  Bytes nearbyInfoV2TempAuthTagData() const { return get(&LXAdvertiser::nearbyInfoV2TempAuthTagData_); }
  void setNearbyInfoV2TempAuthTagData(Bytes v) { store(&LXAdvertiser::nearbyInfoV2TempAuthTagData_, std::move(v)); }
  Bytes nearbyInfoV2ConcordIRKData() const { return get(&LXAdvertiser::nearbyInfoV2ConcordIRKData_); }
  void setNearbyInfoV2ConcordIRKData(Bytes v) { store(&LXAdvertiser::nearbyInfoV2ConcordIRKData_, std::move(v)); }

  // ---- IPC form: the 66 keys of ipcFields, in order ----
  void encodeWithIPCObject(platform::IpcValue& dict) const override;
  // Null on failure: -6756 "IPC non-dict", -6743 for alert data over 28 bytes, or the
  // failing key's decoding error.
  static platform::Ref<LXAdvertiser> initWithIPCObject(const platform::IpcValue& value,
                                                        platform::Ref<platform::Error>* error = nullptr);
  static const tolvane::IpcFieldTable<LXAdvertiser>& ipcFields();

 private:
  LXAdvertiser();

  std::string _logIdentity() const override { return description(); }
  void _encodeSession(platform::IpcValue& dict) const override { encodeWithIPCObject(dict); }

  platform::Ref<platform::Error> _readActivationReply(const platform::IpcValue& reply) override;
  bool _dispatchSessionEvent(std::string_view type, const platform::IpcValue& message) override;
  void _mockRegister() override;
  void _mockUnregister() override;
  void _directActivate(LXDaemonServer& server, LXDaemonServer::Completion completion) override;
  void _directInvalidate(LXDaemonServer& server, std::function<void()> completion) override;
  bool _sendsUpdatesWhileDirect() const override { return true; }
  void _clearHandlers() override;

  void _ipcReceivedAddressChanged(const platform::IpcValue& message);
  // Reads the three address keys that hold data into the fields; returns what was read.
  struct Addresses {
    Bytes connectable, nonConnectable, nonConnectableSecondary;
  };
  Addresses _readAddresses(const platform::IpcValue& dict);

  struct Fields;
  static const LXSessionTraits kTraits;
  static const LXSessionEvent<LXAdvertiser> kEventRows[];

  platform::Ref<LXDevice> mockDevice_ LX_GUARDED_BY(sessionLock_);
  Bytes addressConnectable_ LX_GUARDED_BY(sessionLock_);
  Bytes addressNonConnectable_ LX_GUARDED_BY(sessionLock_);
  Bytes addressNonConnectableSecondary_ LX_GUARDED_BY(sessionLock_);
  uint8_t softwareUpdateLimit_ LX_GUARDED_BY(sessionLock_) = 0;

  // The payload, in the IPC form's order.
  LXAdvertiseRate advertiseRate_ LX_GUARDED_BY(sessionLock_) = 0;
  platform::Ref<LXDevice> remoteDevice_ LX_GUARDED_BY(sessionLock_);
  uint32_t useCase_ LX_GUARDED_BY(sessionLock_) = 0;
  Strings useCaseClientIDs_ LX_GUARDED_BY(sessionLock_);
  uint8_t quipsendFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  Bytes quipsendTempAuthTagData_ LX_GUARDED_BY(sessionLock_);
  uint8_t quipsendModel_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t quipsendVersion_ LX_GUARDED_BY(sessionLock_) = 0;
  uint16_t quipsendHash1_ LX_GUARDED_BY(sessionLock_) = 0;
  uint16_t quipsendHash2_ LX_GUARDED_BY(sessionLock_) = 0;
  uint16_t quipsendHash3_ LX_GUARDED_BY(sessionLock_) = 0;
  uint16_t quipsendHash4_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t quipsendConfigData_ LX_GUARDED_BY(sessionLock_) = 0;
  Bytes castrelleSourceAuthTagData_ LX_GUARDED_BY(sessionLock_);
  uint8_t castrelleSourceFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  Bytes castrelleSourceUWBConfigData_ LX_GUARDED_BY(sessionLock_);
  uint8_t castrelleTargetConfigSeed_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t castrelleTargetFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  uint32_t castrelleTargetIPv4_ LX_GUARDED_BY(sessionLock_) = 0;
  uint16_t castrelleTargetPort_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t dsActionFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  int8_t dsActionMeasuredPower_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t dsActionTieBreaker_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t dsInfoVehicleConfidence_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t dsInfoVehicleState_ LX_GUARDED_BY(sessionLock_) = 0;
  int8_t enableEPAForLEAdvertisement_ LX_GUARDED_BY(sessionLock_) = 0;
  Bytes fidoPayloadData_ LX_GUARDED_BY(sessionLock_);
  uint8_t heyVocraConfidence_ LX_GUARDED_BY(sessionLock_) = 0;
  uint16_t heyVocraDeviceClass_ LX_GUARDED_BY(sessionLock_) = 0;
  uint16_t heyVocraPerceptualHash_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t heyVocraProductType_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t heyVocraRandom_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t heyVocraSNR_ LX_GUARDED_BY(sessionLock_) = 0;
  Bytes nearbyActionAuthTagData_ LX_GUARDED_BY(sessionLock_);
  uint8_t nearbyActionColorCode_ LX_GUARDED_BY(sessionLock_) = 0;
  Bytes nearbyActionExtraData_ LX_GUARDED_BY(sessionLock_);
  uint32_t nearbyActionFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  Bytes nearbyActionTargetData_ LX_GUARDED_BY(sessionLock_);
  uint8_t nearbyActionType_ LX_GUARDED_BY(sessionLock_) = 0;
  uint32_t nearbyActionV2Flags_ LX_GUARDED_BY(sessionLock_) = 0;
  Bytes nearbyActionV2TargetData_ LX_GUARDED_BY(sessionLock_);
  uint8_t nearbyActionV2Type_ LX_GUARDED_BY(sessionLock_) = 0;
  uint32_t nearbyInfoFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  double nearbyInfoStatusProgress_ LX_GUARDED_BY(sessionLock_) = 0.0;
  uint8_t nearbyInfoStatusTime_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t nearbyInfoStatusType_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t nearbyInfoV2DecryptedFlags_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t nearbyInfoV2Flags_ LX_GUARDED_BY(sessionLock_) = 0;
  Bytes nearbyInfoV2AuthTagData_ LX_GUARDED_BY(sessionLock_);
  Bytes nearbyInfoV2AuthIntegrityTagData_ LX_GUARDED_BY(sessionLock_);
  uint8_t nearbyInfoV2InvitationCounter_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t nearbyInfoV2InvitationTypes_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t nearbyInfoV2InvitationRouteType_ LX_GUARDED_BY(sessionLock_) = 0;
  Bytes safetyAlertsAlertData_ LX_GUARDED_BY(sessionLock_);
  Bytes safetyAlertsAlertID_ LX_GUARDED_BY(sessionLock_);
  Bytes safetyAlertsSignature_ LX_GUARDED_BY(sessionLock_);
  uint8_t safetyAlertsVersion_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t softwareUpdateActionType_ LX_GUARDED_BY(sessionLock_) = 0;
  DataArray softwareUpdateDataArray_ LX_GUARDED_BY(sessionLock_);
  Bytes wristelSetupData_ LX_GUARDED_BY(sessionLock_);
  uint8_t nearbyActionNoWakeType_ LX_GUARDED_BY(sessionLock_) = 0;
  uint8_t nearbyActionNWPrecisionFindingStatus_ LX_GUARDED_BY(sessionLock_) = 0;
  Bytes nearbyActionNoWakeAuthTagData_ LX_GUARDED_BY(sessionLock_);
  Bytes nearbyActionNoWakeConfigData_ LX_GUARDED_BY(sessionLock_);
  Bytes nearbyInfoV2TempAuthTagData_ LX_GUARDED_BY(sessionLock_);
  Bytes nearbyInfoV2ConcordIRKData_ LX_GUARDED_BY(sessionLock_);

  platform::Guarded<LXSessionHandler> advertisingAddressChangedHandler_;
};
