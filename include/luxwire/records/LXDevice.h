#pragma once
// LXDevice: the session family's device record, one remote Bluetooth device as the daemon
// sees it (identity and addresses, names and product, flags and discovery types, radio
// readings, batteries and accessory state, one field group per advertisement payload, the
// nested controller information and the device-information dictionary).
//
// A plain value object: no queue, no lock, no link to the daemon; a caller that shares one
// record between threads serialises access itself. A copy is the record itself. Every field
// is a property of its own name; text and data fields hold their own copies. The fields
// marked read-only are set only by the record's own readers and parsers.
//
// IPC form: one field table (LXDevice.cpp) drives the writer and the reader. The writer
// puts integers and doubles that are not zero, texts and data that are present (empty ones
// included) and nested records; it always writes the two type sets ("dsTy", "chTy") and
// never "naEE". Data whose length a reader would refuse is left out (logged once per key).
// The reader fails the whole record on the first key of the wrong kind, out of range or of
// the wrong length.
//
// Nesting is bounded: "tpDv" devices may nest kLXDeviceMaxTipiNesting levels below a
// record and "dvIn" may hold kLXDeviceInfoMaxDepth levels of containers (itself counted).
// Past either, the reader fails with -6756 and the writer leaves the key out (logged once).
//
// Further forms, all built on the IPC form: the dictionary form (the IPC form as plain
// values), the secure archive form (the dictionary form under "devi") and two launch-event
// forms. Equality and hash are identity; a copy is the record itself.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/records/LXAudioLinkQualityInfo.h>
#include <luxwire/records/LXControllerInfo.h>
#include <luxwire/records/LXDeviceInfoKeys.h>
#include <luxwire/records/LXDiscoveryMatchView.h>
#include <luxwire/records/LXDiscoveryTypes.h>
#include <luxwire/records/LXRecord.h>
#include <luxwire/tolvane/IpcCodec.h>

// Bit of a description level that asks for the key material (printed masked).
inline constexpr int32_t kLXDeviceDescriptionKeyMaterial = 0x800000;

// Levels of "tpDv" devices below a record that the reader accepts and the writer writes.
inline constexpr int kLXDeviceMaxTipiNesting = 8;
// Levels of containers in "dvIn", the dictionary itself counted as one.
inline constexpr int kLXDeviceInfoMaxDepth = 16;

// The last call-management message of an accessory.
struct LX_EXPORT LXCallMgmtMsg {
  uint8_t version = 0;
  uint8_t endCallStatus = 0;
  uint8_t endCallConfig = 0;
  uint8_t muteControlStatus = 0;
  uint8_t muteControlConfig = 0;
  friend bool operator==(const LXCallMgmtMsg&, const LXCallMgmtMsg&) = default;
};

class LX_EXPORT LXDevice : public LXRecord<LXDevice, kLXRecordArchiveForm | kLXRecordEmptyDictionaryWhenNone> {
 public:
  using Text = std::optional<std::string>;
  using Bytes = std::optional<platform::Data>;
  using DeviceArray = std::vector<platform::Ref<LXDevice>>;
  using TimestampArray = std::vector<platform::Value>;

  static constexpr std::string_view kClassName = "LXDevice";
  // Archive key of the dictionary form, and the classes that dictionary may hold.
  static constexpr std::string_view kArchiveKey = "devi";
  static constexpr std::string_view kArchiveAllowedClasses[] = {
      platform::kArchiveClassNumber,      platform::kArchiveClassString, LXAudioLinkQualityInfo::kClassName,
      LXControllerInfo::kClassName,       platform::kArchiveClassArray,  platform::kArchiveClassDictionary,
      platform::kArchiveClassData,        platform::kArchiveClassError,  platform::kArchiveClassUuid};

  // Keys of the short launch-event form.
  static constexpr std::string_view kIPCEventAddressKey = "btAddress";
  static constexpr std::string_view kIPCEventIdentifierKey = "deviceID";
  static constexpr std::string_view kIPCEventDeviceClassKey = "deviceClass";

  // init gives an empty record: every number zero, every object absent, both type sets empty.
  // initWithIPCObject fails, with the error when asked for, with -6756 "IPC non-dict",
  // -6756 "Bad DeviceInfo IPC type", -6732 "IPC->Vx failed", -6756 "Bad DeviceInfo Ob type",
  // -6756 for nesting past the bounds above, or the failing key's decoding error.

  // The record's IPC fields, in the order they are read.
  static const tolvane::IpcFieldTable<LXDevice>& ipcFields();

  // Dictionary form (from the record base): dictionaryRepresentation gives the IPC form as
  // plain values, never none; initWithDictionary fails with -6700 "LXDevice convert IPC dict
  // failed" when the dictionary has no IPC form, else as initWithIPCObject. Archive form:
  // encodeWithCoder writes the dictionary form under "devi"; initWithCoder reads it with
  // kArchiveAllowedClasses and gives none, without an error of its own, when it is missing or
  // makes no record.

  // ---- Launch-event forms ----
  // The short form: "btAddress" (the address text, only when btAddressData is 6 bytes),
  // "deviceID" (when identifier is present), "deviceClass" (nearbyActionDeviceClass when not 0).
  platform::IpcValue ipcEventRepresentation() const;
  // The complete form: the IPC form, but its "dvIn" holds no key material (link key, IRK,
  // LTK): launch events go to the system's launch machinery, which may store or log them.
  platform::IpcValue ipcEventCompleteRepresentation() const;
  // Reads the short form: a record with at most btAddressData, identifier and
  // nearbyActionDeviceClass. Fails only when `value` is not a dictionary (-6756 "IPC
  // non-dict"); an address text that does not parse and values of other kinds are ignored.
  static platform::Ref<LXDevice> initWithIPCEventRepresentation(const platform::IpcValue& value,
                                                                platform::Ref<platform::Error>* error = nullptr);

  // ---- Description ----
  // One line: "LXDevice <identifier>" and every item that holds a value. The level's low byte
  // sets the detail (60 or more: identity only; below 31: also the internal flags; 20 or
  // less: a line break before the spatial timestamps); bit 23 adds the key material, masked.
  std::string descriptionWithLevel(int32_t level) const;
  std::string description() const override;  // level 50

  // ---- Discovery-type sets (six bytes each) ----
  LXDiscoveryTypesInternal* discoveryTypesInternalPtr() { return &discoveryTypesInternal_; }
  const LXDiscoveryTypesInternal* discoveryTypesInternalPtr() const { return &discoveryTypesInternal_; }
  LXDiscoveryTypesInternal* changedTypesInternalPtr() { return &changedTypesInternal_; }
  const LXDiscoveryTypesInternal* changedTypesInternalPtr() const { return &changedTypesInternal_; }

  // ---- Matching (LXDeviceMatching.cpp) ----
  // Compare flags of isEquivalentToLXDevice.
  static constexpr uint32_t kCompareAdvertisement = 0x1;  // advertisement and vendor data
  static constexpr uint32_t kCompareRadio = 0x4;          // bleRSSI, bleChannel, classicRSSI
  static constexpr uint32_t kCompareSameDevice = 0x8;     // address or identifier
  // True when every check of a set compare flag passes (no flag: true).
  bool isEquivalentToLXDevice(const LXDevice& other, uint32_t compareFlags) const;
  // Whether a discovery session wants this device: its authentication flags, then its
  // discovery flags, then its types.
  bool discoveryTypesContainLXDiscovery(const LXDiscoveryMatchView& discovery) const;
  // Whether what changed since changedTypesRemoveAll is of interest to the session.
  bool changedTypesContainLXDiscovery(const LXDiscoveryMatchView& discovery) const;
  // False for a type outside 1 to 43.
  bool discoveryTypesContainType(int32_t type) const;
  bool discoveryTypesContainTypes(const LXDiscoveryTypesInternal* types) const;
  bool changedTypesContainTypes(const LXDiscoveryTypesInternal* types) const;
  // Whether a change calls for identifying the device (resolving its identity).
  bool changedTypesNeedsIdentify() const;
  // Clears changeFlags, attributeInternalFlags and the changed types.
  void changedTypesRemoveAll();

  // ---- Derived values ----
  // (battery field bits 0-6) / 100: 0.0 to 1.27.
  float batteryLevelMain() const;
  float batteryLevelLeft() const;
  float batteryLevelRight() const;
  float batteryLevelCase() const;
  // Battery field bits 8-10.
  uint8_t batteryStateMain() const;
  uint8_t batteryStateLeft() const;
  uint8_t batteryStateRight() const;
  uint8_t batteryStateCase() const;
  // Bit 8 of colorInfo: set when the colour is to be shown.
  uint8_t colorFlags() const;
  // The colour code to show, by product (see LXDevice.cpp for the product groups).
  uint8_t colorCodeBest() const;
  // The low byte of bleRSSI as signed when bleRSSI is not zero, else classicRSSI.
  int8_t rssi() const;
  // rollcallDeviceID, else a 6-byte Dwellnet accessory id (second form, then first form)
  // as a hardware address, else none.
  Text stableIdentifier() const;
  // bleAdvertisementTimestamp as local time, "yyyy-MM-dd HH:mm:ss.SSS".
  std::string bleAdvertisementTimestampString() const;

  // The timestamp array of a spatial-interaction client, made (with the dictionary and the
  // order list, when either is missing) on first use; callers change it in place. No client
  // id gives null.
  TimestampArray* getSpatialInteractionDeviceTimestampArrayForClientID(std::optional<uint32_t> clientID);

  // ---- Device-information dictionary ----
  // The dictionary is made by the first setter that stores a value and then stays, also
  // when empty. Integer getters give 0 for a missing key or a value out of the property's
  // range, text and data getters none for another kind; numeric setters store 0 except
  // where the list says the key is removed on 0; absent texts and data remove their key.
#define LX_DEVICE_INFO_DECLARE(kind, getter, setter, key, zero, secrecy)                    \
  LXDeviceInfoTraits<LXDeviceInfoKind::kind>::Type getter() const;                 \
  void setter(const LXDeviceInfoTraits<LXDeviceInfoKind::kind>::Type& value);
#define LX_DEVICE_INFO_DECLARE_RO(kind, getter, setter, key, zero, secrecy) \
  LXDeviceInfoTraits<LXDeviceInfoKind::kind>::Type getter() const;
  LX_DEVICE_INFO_PROPERTIES(LX_DEVICE_INFO_DECLARE, LX_DEVICE_INFO_DECLARE_RO)
#undef LX_DEVICE_INFO_DECLARE
#undef LX_DEVICE_INFO_DECLARE_RO

 protected:
  LXDevice() = default;

 private:
  friend struct LXDeviceFields;

  // Stores `value` under `key` of deviceInfo, making the dictionary when a value is given;
  // nil removes the key (and makes no dictionary).
  void _setDeviceInfoKey(std::string_view key, platform::Value value);

  // Setters of the information dictionary that only the record's readers and parsers use.
#define LX_DEVICE_INFO_DECLARE_SETTER(kind, getter, setter, key, zero, secrecy) \
  void setter(const LXDeviceInfoTraits<LXDeviceInfoKind::kind>::Type& value);
#define LX_DEVICE_INFO_SKIP(kind, getter, setter, key, zero, secrecy)
  LX_DEVICE_INFO_PROPERTIES(LX_DEVICE_INFO_SKIP, LX_DEVICE_INFO_DECLARE_SETTER)
#undef LX_DEVICE_INFO_DECLARE_SETTER
#undef LX_DEVICE_INFO_SKIP

  LXDiscoveryTypesInternal discoveryTypesInternal_{};
  LXDiscoveryTypesInternal changedTypesInternal_{};

  // ---- Identity and addresses ----
  LX_RECORD_OBJECT(Text, identifier, setIdentifier)
  LX_RECORD_OBJECT(Text, accountID, setAccountID)
  LX_RECORD_OBJECT(Text, contactID, setContactID)
  LX_RECORD_OBJECT(Text, rollcallDeviceID, setRollcallDeviceID)
  // Classic address, LE address and the address seen over the air: 6 bytes each.
  LX_RECORD_OBJECT(Bytes, btAddressData, setBtAddressData)
  LX_RECORD_OBJECT(Bytes, bleAddressData, setBleAddressData)
  LX_RECORD_OBJECT(Bytes, txAddressData, setTxAddressData)
  LX_RECORD_OBJECT(Text, remoteHostID, setRemoteHostID)

  // ---- Names and product ----
  LX_RECORD_OBJECT(Text, name, setName)
  LX_RECORD_OBJECT(Text, leAdvName, setLeAdvName)
  LX_RECORD_OBJECT(Text, model, setModel)
  LX_RECORD_OBJECT(Text, productName, setProductName)
  LX_RECORD_SCALAR(uint32_t, productID, setProductID)
  LX_RECORD_SCALAR(uint16_t, vendorID, setVendorID)
  // 1 Bluetooth SIG company id, 2 USB vendor id.
  LX_RECORD_SCALAR(uint8_t, vendorIDSource, setVendorIDSource)
  LX_RECORD_SCALAR(uint8_t, deviceType, setDeviceType)
  LX_RECORD_OBJECT(Text, firmwareVersion, setFirmwareVersion)
  LX_RECORD_OBJECT(Text, caseVersion, setCaseVersion)
  LX_RECORD_OBJECT(Text, serialNumber, setSerialNumber)
  LX_RECORD_OBJECT(Text, serialNumberLeft, setSerialNumberLeft)
  LX_RECORD_OBJECT(Text, serialNumberRight, setSerialNumberRight)
  // Bits 0-7 the colour code, bit 8 the colour flag.
  LX_RECORD_SCALAR(uint16_t, colorInfo, setColorInfo)

  // ---- Flags ----
  LX_RECORD_SCALAR(uint64_t, deviceFlags, setDeviceFlags)
  LX_RECORD_SCALAR(uint64_t, discoveryFlags, setDiscoveryFlags)
  LX_RECORD_SCALAR(uint64_t, changeFlags, setChangeFlags)
  LX_RECORD_SCALAR(uint64_t, oldDiscoveryFlags, setOldDiscoveryFlags)
  LX_RECORD_SCALAR(uint32_t, internalFlags, setInternalFlags)
  LX_RECORD_SCALAR(uint32_t, attributeInternalFlags, setAttributeInternalFlags)
  LX_RECORD_SCALAR(uint32_t, connectedServices, setConnectedServices)
  LX_RECORD_SCALAR(uint32_t, supportedServices, setSupportedServices)

  // ---- Radio and time ----
  LX_RECORD_SCALAR(int32_t, bleRSSI, setBleRSSI)
  LX_RECORD_SCALAR(int32_t, bleChannel, setBleChannel)
  LX_RECORD_SCALAR(int8_t, classicRSSI, setClassicRSSI)
  LX_RECORD_SCALAR(uint16_t, interval, setInterval)
  // Seconds since 2001-01-01 00:00:00 UTC.
  LX_RECORD_SCALAR(double, bleAdvertisementTimestamp, setBleAdvertisementTimestamp)
  LX_RECORD_SCALAR(uint64_t, bleAdvertisementTimestampMachContinuous, setBleAdvertisementTimestampMachContinuous)
  LX_RECORD_SCALAR(uint64_t, lastSeenTicks, setLastSeenTicks)
  LX_RECORD_OBJECT(Bytes, bleAdvertisementData, setBleAdvertisementData)
  LX_RECORD_OBJECT(Bytes, bleVantorManufacturerData, setBleVantorManufacturerData)

  // ---- Batteries: bits 0-6 the level in percent, bits 8-10 the state ----
  LX_RECORD_SCALAR(uint16_t, batteryInfoMain, setBatteryInfoMain)
  LX_RECORD_SCALAR(uint16_t, batteryInfoLeft, setBatteryInfoLeft)
  LX_RECORD_SCALAR(uint16_t, batteryInfoRight, setBatteryInfoRight)
  LX_RECORD_SCALAR(uint16_t, batteryInfoCase, setBatteryInfoCase)

  // ---- Audio accessory capabilities, settings and status ----
  LX_RECORD_SCALAR(uint8_t, adaptiveVolumeCapability, setAdaptiveVolumeCapability)
  LX_RECORD_SCALAR(uint8_t, autoAncCapability, setAutoAncCapability)
  LX_RECORD_SCALAR(uint8_t, conversationDetectCapability, setConversationDetectCapability)
  LX_RECORD_SCALAR(uint8_t, endCallCapability, setEndCallCapability)
  LX_RECORD_SCALAR(uint8_t, muteControlCapability, setMuteControlCapability)
  LX_RECORD_SCALAR(uint8_t, selectiveSpeechListeningCapability, setSelectiveSpeechListeningCapability)
  LX_RECORD_SCALAR(int8_t, doubleTapActionLeft, setDoubleTapActionLeft)
  LX_RECORD_SCALAR(int8_t, doubleTapActionRight, setDoubleTapActionRight)
  LX_RECORD_SCALAR(int8_t, doubleTapCapability, setDoubleTapCapability)
  LX_RECORD_SCALAR(int8_t, microphoneMode, setMicrophoneMode)
  // 1 enabled, 2 disabled.
  LX_RECORD_SCALAR(int8_t, placementMode, setPlacementMode)
  LX_RECORD_SCALAR(int32_t, primaryPlacement, setPrimaryPlacement)
  LX_RECORD_SCALAR(int32_t, secondaryPlacement, setSecondaryPlacement)
  LX_RECORD_SCALAR(int8_t, smartRoutingMode, setSmartRoutingMode)
  LX_RECORD_SCALAR(int8_t, hearingAidSupport, setHearingAidSupport)
  LX_RECORD_SCALAR(int8_t, hearingTestSupport, setHearingTestSupport)
  // 1 idle, 2 A2DP, 3 SCO.
  LX_RECORD_SCALAR(int32_t, audioStreamState, setAudioStreamState)
  LX_RECORD_SCALAR(uint8_t, tipiConnectionStatus, setTipiConnectionStatus)
  LX_RECORD_SCALAR(uint8_t, tipiState, setTipiState)
  LX_RECORD_OBJECT(std::optional<DeviceArray>, tipiDevices, setTipiDevices)
  LX_RECORD_OBJECT(LXCallMgmtMsg, callMgmtMsg, setCallMgmtMsg)
  LX_RECORD_OBJECT(Bytes, leaVersion, setLeaVersion)

  // ---- Further fields ----
  LX_RECORD_OBJECT(platform::Ref<LXControllerInfo>, controllerInfo, setControllerInfo)
  // Made by the first information setter that stores a value, or read from "dvIn".
  LX_RECORD_OBJECT(std::optional<platform::Value::Dictionary>, deviceInfo, setDeviceInfo)
  // Read from the IPC form only (a boolean there); the writer never writes it.
  LX_RECORD_SCALAR(int8_t, enableEPAForLEAdvertisement, setEnableEPAForLEAdvertisement)
  using TimestampArrays = std::map<uint32_t, TimestampArray>;
  LX_RECORD_OBJECT(std::optional<TimestampArrays>, spatialInteractionDeviceTimestampArrayDictionary,
                   setSpatialInteractionDeviceTimestampArrayDictionary)
  LX_RECORD_OBJECT(std::optional<std::vector<uint32_t>>, spatialInteractionDeviceTimestampArrayClientIDs,
                   setSpatialInteractionDeviceTimestampArrayClientIDs)

  // ---- Quipsend ----
  LX_RECORD_SCALAR(uint8_t, quipsendFlags, setQuipsendFlags)
  LX_RECORD_OBJECT(Bytes, quipsendTempAuthTagData, setQuipsendTempAuthTagData)
  LX_RECORD_SCALAR(uint8_t, quipsendModel, setQuipsendModel)
  LX_RECORD_SCALAR(uint8_t, quipsendVersion, setQuipsendVersion)
  LX_RECORD_SCALAR(uint16_t, quipsendHash1, setQuipsendHash1)
  LX_RECORD_SCALAR(uint16_t, quipsendHash2, setQuipsendHash2)
  LX_RECORD_SCALAR(uint16_t, quipsendHash3, setQuipsendHash3)
  LX_RECORD_SCALAR(uint16_t, quipsendHash4, setQuipsendHash4)
  LX_RECORD_SCALAR(uint8_t, quipsendConfigData, setQuipsendConfigData)

  // ---- Castrelle source and target (UWB config and port live in deviceInfo) ----
  LX_RECORD_OBJECT(Bytes, castrelleSourceAuthTagData, setCastrelleSourceAuthTagData)
  LX_RECORD_SCALAR(uint8_t, castrelleSourceFlags, setCastrelleSourceFlags)
  LX_RECORD_SCALAR(uint8_t, castrelleTargetConfigSeed, setCastrelleTargetConfigSeed)
  // Bit 4: a port is present.
  LX_RECORD_SCALAR(uint8_t, castrelleTargetFlags, setCastrelleTargetFlags)
  LX_RECORD_SCALAR(uint32_t, castrelleTargetIPv4, setCastrelleTargetIPv4)

  // ---- Dwellnet accessories, first and second form ----
  LX_RECORD_SCALAR(uint16_t, dwellnetV1Category, setDwellnetV1Category)
  LX_RECORD_SCALAR(uint8_t, dwellnetV1CompatibleVersion, setDwellnetV1CompatibleVersion)
  LX_RECORD_SCALAR(uint8_t, dwellnetV1ConfigurationNumber, setDwellnetV1ConfigurationNumber)
  LX_RECORD_OBJECT(Bytes, dwellnetV1DeviceIDData, setDwellnetV1DeviceIDData)
  LX_RECORD_SCALAR(uint8_t, dwellnetV1Flags, setDwellnetV1Flags)
  LX_RECORD_SCALAR(uint16_t, dwellnetV1StateNumber, setDwellnetV1StateNumber)
  LX_RECORD_SCALAR(uint32_t, dwellnetV1SetupHash, setDwellnetV1SetupHash)
  LX_RECORD_OBJECT(Bytes, dwellnetV2AccessoryIDData, setDwellnetV2AccessoryIDData)
  LX_RECORD_OBJECT(Bytes, dwellnetV2AuthTagData, setDwellnetV2AuthTagData)
  LX_RECORD_SCALAR(uint16_t, dwellnetV2InstanceID, setDwellnetV2InstanceID)
  LX_RECORD_SCALAR(uint16_t, dwellnetV2StateNumber, setDwellnetV2StateNumber)
  LX_RECORD_SCALAR(uint64_t, dwellnetV2Value, setDwellnetV2Value)

  // ---- Nearby action ----
  LX_RECORD_SCALAR(uint32_t, nearbyActionFlags, setNearbyActionFlags)
  LX_RECORD_SCALAR(uint8_t, nearbyActionType, setNearbyActionType)
  LX_RECORD_OBJECT(Bytes, nearbyAuthTag, setNearbyAuthTag)
  LX_RECORD_OBJECT(Bytes, nearbyActionAuthTag, setNearbyActionAuthTag)
  LX_RECORD_OBJECT(Bytes, nearbyActionTargetAuthTag, setNearbyActionTargetAuthTag)

  // ---- Nearby info ----
  LX_RECORD_SCALAR(uint32_t, nearbyInfoFlags, setNearbyInfoFlags)
  LX_RECORD_SCALAR_RO(uint8_t, nearbyActivityLevel)
  LX_RECORD_OBJECT(Bytes, nearbyInfoAuthTag, setNearbyInfoAuthTag)
  LX_RECORD_SCALAR(uint8_t, nearbyInfoV2Flags, setNearbyInfoV2Flags)
  LX_RECORD_SCALAR(uint8_t, nearbyInfoV2EncryptedFlags, setNearbyInfoV2EncryptedFlags)
  LX_RECORD_SCALAR(uint8_t, nearbyInfoV2DecryptedFlags, setNearbyInfoV2DecryptedFlags)
  LX_RECORD_OBJECT(Bytes, nearbyInfoV2EncryptedData, setNearbyInfoV2EncryptedData)
  LX_RECORD_OBJECT(Bytes, nearbyInfoV2AuthTagData, setNearbyInfoV2AuthTagData)
  LX_RECORD_OBJECT(Bytes, nearbyInfoV2AuthIntegrityTagData, setNearbyInfoV2AuthIntegrityTagData)
  LX_RECORD_OBJECT_RO(Bytes, nearbyInfoV2TempAuthTagData)
  LX_RECORD_SCALAR_RO(uint8_t, nearbyInfoV2InvitationCounter)
  LX_RECORD_SCALAR_RO(uint8_t, nearbyInfoV2InvitationTypes)
  LX_RECORD_SCALAR_RO(uint8_t, nearbyInfoV2InvitationRouteType)

  // ---- Nearby action without wake ----
  // 1 precision finding.
  LX_RECORD_SCALAR(uint8_t, nearbyActionNoWakeType, setNearbyActionNoWakeType)
  LX_RECORD_SCALAR(uint8_t, nearbyActionNWPrecisionFindingStatus, setNearbyActionNWPrecisionFindingStatus)
  LX_RECORD_OBJECT(Bytes, nearbyActionNoWakeAuthTagData, setNearbyActionNoWakeAuthTagData)
  LX_RECORD_OBJECT(Bytes, nearbyActionNoWakeConfigData, setNearbyActionNoWakeConfigData)

  // ---- Object discovery and object setup ----
  // 0 high, 1 medium, 2 low, 3 critical.
  LX_RECORD_SCALAR(uint8_t, objectDiscoveryBatteryState, setObjectDiscoveryBatteryState)
  // 0 invalid, 1 near owner, 2 wild.
  LX_RECORD_SCALAR(uint8_t, objectDiscoveryMode, setObjectDiscoveryMode)
  LX_RECORD_OBJECT(Bytes, objectDiscoveryNearOwnerID, setObjectDiscoveryNearOwnerID)
  LX_RECORD_SCALAR(uint32_t, objectDiscoveryProductID, setObjectDiscoveryProductID)
  LX_RECORD_OBJECT(Bytes, objectDiscoveryPublicKeyData, setObjectDiscoveryPublicKeyData)
  LX_RECORD_SCALAR_RO(uint8_t, objectSetupBatteryPerformance)
  LX_RECORD_SCALAR_RO(uint8_t, objectSetupBatteryState)
  LX_RECORD_SCALAR_RO(uint8_t, objectSetupColorCode)
  LX_RECORD_SCALAR_RO(uint32_t, objectSetupFlags)
  LX_RECORD_OBJECT_RO(Text, objectSetupFontCode)
  LX_RECORD_OBJECT_RO(Text, objectSetupMessage)

  // ---- Proximity pairing ----
  LX_RECORD_SCALAR(uint32_t, proximityPairingProductID, setProximityPairingProductID)
  LX_RECORD_SCALAR(uint8_t, proximityPairingSubType, setProximityPairingSubType)
  LX_RECORD_SCALAR(uint32_t, proximityPairingOtherBudProductID, setProximityPairingOtherBudProductID)
  LX_RECORD_SCALAR(uint8_t, peerStatusFlag, setPeerStatusFlag)
  LX_RECORD_SCALAR(uint8_t, transmitPowerOne, setTransmitPowerOne)
  LX_RECORD_SCALAR(uint8_t, transmitPowerTwo, setTransmitPowerTwo)
  LX_RECORD_SCALAR(uint8_t, transmitPowerThree, setTransmitPowerThree)

  // ---- Proximity service (service data) ----
  LX_RECORD_SCALAR(uint8_t, proximityServiceCategory, setProximityServiceCategory)
  LX_RECORD_OBJECT(Bytes, proximityServiceClassicAddress, setProximityServiceClassicAddress)
  LX_RECORD_OBJECT(Bytes, proximityServiceData, setProximityServiceData)
  LX_RECORD_SCALAR(uint8_t, proximityServiceFlags, setProximityServiceFlags)
  LX_RECORD_SCALAR(int8_t, proximityServiceMeasuredPower, setProximityServiceMeasuredPower)
  LX_RECORD_SCALAR(uint32_t, proximityServiceProductID, setProximityServiceProductID)
  LX_RECORD_SCALAR(uint16_t, proximityServicePSM, setProximityServicePSM)
  LX_RECORD_OBJECT(Bytes, proximityServiceSetupHash, setProximityServiceSetupHash)
  LX_RECORD_SCALAR(uint8_t, proximityServiceSubType, setProximityServiceSubType)
  LX_RECORD_SCALAR(uint16_t, proximityServiceVendorID, setProximityServiceVendorID)
  LX_RECORD_SCALAR(uint8_t, proximityServiceVersion, setProximityServiceVersion)

  // ---- Safety alerts (joined from segments) ----
  LX_RECORD_OBJECT_RO(Bytes, safetyAlertsAlertData)
  LX_RECORD_OBJECT_RO(Bytes, safetyAlertsAlertID)
  LX_RECORD_OBJECT_RO(Bytes, safetyAlertsSignature)
  LX_RECORD_SCALAR_RO(uint8_t, safetyAlertsVersion)
  LX_RECORD_OBJECT(Bytes, safetyAlertsSegmentAlertData, setSafetyAlertsSegmentAlertData)
  LX_RECORD_SCALAR(uint8_t, safetyAlertsSegmentSegmentNumber, setSafetyAlertsSegmentSegmentNumber)
  LX_RECORD_SCALAR(uint8_t, safetyAlertsSegmentSegmentsTotal, setSafetyAlertsSegmentSegmentsTotal)
  LX_RECORD_OBJECT(Bytes, safetyAlertsSegmentServiceData, setSafetyAlertsSegmentServiceData)
  LX_RECORD_OBJECT(Bytes, safetyAlertsSegmentSignature, setSafetyAlertsSegmentSignature)

  // ---- Software update ----
  LX_RECORD_SCALAR(uint8_t, softwareUpdateActionType, setSoftwareUpdateActionType)
  LX_RECORD_OBJECT(Bytes, softwareUpdateData, setSoftwareUpdateData)

  // ---- Spatial interaction ----
  LX_RECORD_SCALAR(uint8_t, spatialInteractionFlags, setSpatialInteractionFlags)
  LX_RECORD_SCALAR(uint8_t, spatialInteractionConfigFlags, setSpatialInteractionConfigFlags)
  // 3 bytes each.
  LX_RECORD_OBJECT(std::optional<std::vector<platform::Data>>, spatialInteractionIdentifiers,
                   setSpatialInteractionIdentifiers)
  LX_RECORD_SCALAR(uint32_t, spatialInteractionPeerID, setSpatialInteractionPeerID)
  LX_RECORD_OBJECT(Bytes, spatialInteractionUWBConfigData, setSpatialInteractionUWBConfigData)
  LX_RECORD_OBJECT(Bytes, spatialInteractionPresenceConfigData, setSpatialInteractionPresenceConfigData)
  LX_RECORD_OBJECT(Bytes, spatialInteractionTokenData, setSpatialInteractionTokenData)
  LX_RECORD_OBJECT(std::optional<platform::Value::Dictionary>, spatialInteractionUserInfo,
                   setSpatialInteractionUserInfo)
  LX_RECORD_SCALAR(uint32_t, spatialInteractionUWBTokenFlags, setSpatialInteractionUWBTokenFlags)
};
