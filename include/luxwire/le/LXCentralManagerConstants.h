#pragma once
// Option and key constants of the central role: creation options, scan options, enhanced-scan
// and duplicate-filter keys, scan-parameter keys, cancel options and the keys of the
// advertisement dictionary handed to the delegate. Each value is the key string the daemon
// and the delegate see. Keys whose values are key material carry LX_SECRET_KEY beside them.
#include <luxwire/tolvane/SecretKeys.h>

// ---- Creation options (sent inside the check-in options) ----
inline constexpr const char* LXCentralManagerOptionShowPowerAlertKey = "kLXInitOptionShowPowerAlert";
inline constexpr const char* LXCentralManagerOptionRestoreIdentifierKey = "kLXInitOptionRestoreIdentifier";
inline constexpr const char* LXCentralManagerOptionReceiveSystemEvents = "kLXInitOptionReceiveSystemEvents";
inline constexpr const char* LXCentralManagerOptionReceiveApplicationActivityEvents =
    "kLXInitOptionReceiveApplicationActivityEvents";
inline constexpr const char* LXCentralManagerOptionPowerModule = "kLXInitOptionPowerModule";
inline constexpr const char* LXCentralManagerOptionReceiveIncomingObjectDiscoveryData =
    "kLXInitOptionsReceiveObjectDiscoveryData";
inline constexpr const char* LXCentralManagerOptionDeviceAccessForMedia = "kLXInitOptionsDeviceAccessForMedia";
inline constexpr const char* LXCentralManagerOptionEnableTrovara = "kLXCentralManagerOptionEnableTrovara";
inline constexpr const char* LXCentralManagerOptionInitLeProfilesManagerWithOptions =
    "kLXCentralManagerOptionInitLeProfilesManagerWithOptions";

// ---- Scan options (inside "kLXMsgArgOptions" of the scan request) ----
inline constexpr const char* LXCentralManagerScanOptionAllowDuplicatesKey = "kLXScanOptionAllowDuplicates";
inline constexpr const char* LXCentralManagerScanOptionSolicitedServiceUUIDsKey = "kLXScanOptionSolicitedServiceUUIDs";
inline constexpr const char* LXCentralManagerScanOptionHWObjectDiscovery = "kLXScanOptionHWObjectDiscovery";
inline constexpr const char* LXCentralManagerScanOptionHWObjectDiscoveryNearOwner =
    "kLXScanOptionHWObjectDiscoveryNearOwner";
inline constexpr const char* LXCentralManagerScanOptionHWObjectDiscoveryWild = "kLXScanOptionHWObjectDiscoveryWild";
inline constexpr const char* LXCentralManagerScanOptionFilterIdentifier = "kLXScanOptionFilterIdentifier";
inline constexpr const char* LXCentralManagerScanOptionFilterIdentifierString = "kLXScanOptionFilterIdentifierString";
inline constexpr const char* LXCentralManagerScanOptionScanWindow = "kLXScanOptionScanWindow";
inline constexpr const char* LXCentralManagerScanOptionScanInterval = "kLXScanOptionScanInterval";
inline constexpr const char* LXCentralManagerScanOptionScanIntervalBackground = "kLXScanOptionScanIntervalBackground";
inline constexpr const char* LXCentralManagerScanOptionProximityThresholdKey = "kLXScanOptionProximityThreshold";
inline constexpr const char* LXCentralManagerScanOptionPeersKey = "kLXScanOptionPeers";
inline constexpr const char* LXCentralManagerScanOptionCacheResults = "kLXScanOptionCacheResults";
inline constexpr const char* LXCentralManagerScanOptionLatencyCritical = "kLXScanOptionLatencyCritical";
inline constexpr const char* LXCentralManagerScanOptionReloadMigratableItems = "kLXScanOptionReloadMigratableItems";
inline constexpr const char* LXCentralManagerScanOptionRequiresActive = "kLXScanOptionRequiresActive";
inline constexpr const char* LXCentralManagerScanOptionTDS = "kLXScanOptionTDS";
inline constexpr const char* LXCentralManagerScanOptionScanningPhys = "kLXScanOptionScanningPhys";
inline constexpr const char* LXCentralManagerScanOptionRange = "kLXScanOptionRange";
inline constexpr const char* LXCentralManagerScanOptionPriorityCritical = "kLXScanOptionPriorityCritical";
inline constexpr const char* LXCentralManagerScanOptionContactTracing = "kLXScanOptionContactTracing";
inline constexpr const char* LXCentralManagerScanOptionScanRxDuration = "kLXScanOptionScanRxDuration";
inline constexpr const char* LXCentralManagerScanOptionReadADVBuffersNow = "kLXScanOptionReadADVBuffersNow";
inline constexpr const char* LXCentralManagerScanOptionScanRequestedAtNsec = "kLXScanOptionScanRequestedAtNsec";
inline constexpr const char* LXCentralManagerScanOptionScanProcessedAtNsec = "kLXScanOptionScanProcessedAtNsec";
// Passed to the daemon unchanged. It is a request, not a credential: the daemon decides
// privilege from the connecting peer's own credentials and never from this option.
inline constexpr const char* LXCentralManagerScanOptionIsPrivilegedDaemonKey = "kLXMsgArgIsPrivilegedDaemon";
inline constexpr const char* LXCentralManagerScanOptionZonesKey = "kLXScanOptionZone";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleKey = "kLXScanOptionVantorFilter";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleTypeKey = "kLXScanOptionVantorFilterPuckType";
inline constexpr const char* LXCentralManagerScanOptionMatchingRulePayloadKey = "kLXScanOptionVantorFilterPayload";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleMaskKey = "kLXScanOptionVantorFilterPayloadMask";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleRSSIKey = "kLXScanOptionVantorFilterRssi";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleForceDupes = "kLXScanOptionVantorFilterForceDups";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleAddress = "kLXScanOptionVantorFilterAddress";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleAddressType = "kLXScanOptionVantorFilterAddressType";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleBypassFilterDuplicate =
    "kLXScanOptionVantorFilterBypassFilterDuplicate";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleTargetCore = "kLXScanOptionVantorFilterTargetCore";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleRSSIThresholdOrder =
    "kLXScanOptionVantorFilterRSSIThresholdOrder";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleServiceUUID = "kLXScanOptionFilterServiceUUID";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleNameMatchString = "kLXScanOptionFilterNameMatchString";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleNameMatchOption = "kLXScanOptionFilterNameMatchOption";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleNameMatchOptionStartsWith =
    "kLXScanOptionFilterNameMatchOptionStartsWith";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleNameMatchOptionEndsWith =
    "kLXScanOptionFilterNameMatchOptionEndsWith";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleNameMatchOptionContains =
    "kLXScanOptionFilterNameMatchOptionContains";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleNameObStringCompareOptions =
    "kLXScanOptionFilterNameMatchObStringCompareOptions";
inline constexpr const char* LXCentralManagerScanOptionMatchingRuleManufacturerID = "kLXScanOptionFilterManufacturerID";
inline constexpr const char* LXCentralManagerScanOptionActive = "kLXScanOptionActiveScan";
inline constexpr const char* LXCentralManagerScanOptionAllowedInPaused = "kLXScanOptionAllowedWhenPaused";
inline constexpr const char* LXCentralManagerScanOptionRetainDuplicates = "kLXScanOptionRetainDuplicatesOnStart";
inline constexpr const char* LXCentralManagerScanOptionUsecase = "kLXOptionUseCase";
inline constexpr const char* LXCentralManagerScanOptionReport127dBm = "kLXScanOption127dBmReport";
inline constexpr const char* LXCentralManagerScanOptionReport27dBm = "kLXScanOption27dBmReport";
inline constexpr const char* LXCentralManagerScanOptionReceiveDebugScanParamUpdates =
    "kLXCentralManagerScanOptionReceiveDebugScanParamUpdates";

// ---- Enhanced-scan and duplicate-filter keys ----
// The Period key's value names a scan duration and the Duration key's value a scan period.
inline constexpr const char* LXCentralManagerEnhancedScanEnable = "kLXScanEnableOptionVantorFilterEnable";
inline constexpr const char* LXCentralManagerEnhancedScanType = "kLXScanEnableOptionVantorFilterType";
inline constexpr const char* LXCentralManagerEnhancedScanPeriod = "kLXScanEnableOptionVantorFilterScanDuration";
inline constexpr const char* LXCentralManagerEnhancedScanDuration = "kLXScanEnableOptionVantorFilterScanPeriod";
inline constexpr const char* LXCentralManagerRemoveMultipleDupFilterEntryUUIDs =
    "kLXScanOptionRemoveMultipleDupFilterEntryUUIDs";
inline constexpr const char* LXCentralManagerRemoveMultipleDupFilterEntryPacketType =
    "kLXScanOptionRemoveMultipleDupFilterEntryPacketType";

// ---- Scan-parameter keys ----
inline constexpr const char* LXCentralManagerScanParametersOptionOwnAddress = "kLXSetScanParameterOwnAddress";
inline constexpr const char* LXCentralManagerScanParametersOptionScanningFilterPolicy =
    "kLXSetScanParameterScanningFilterPolicy";
inline constexpr const char* LXCentralManagerScanParametersOptionScanPHY = "kLXSetScanParameterScanPHY";
inline constexpr const char* LXCentralManagerScanParametersOptionScanIsLegacy = "kLXSetScanParameterScanIsLegacy";
inline constexpr const char* LXCentralManagerScanParametersOptionScanTargetCore = "kLXSetScanParameterScanTargetCore";
inline constexpr const char* LXCentralManagerScanParametersOptionScanTypePHY0 = "kLXSetScanParameterScanTypeLE1M";
inline constexpr const char* LXCentralManagerScanParametersOptionScanTypePHY1 = "kLXSetScanParameterScanTypeLE2M";
inline constexpr const char* LXCentralManagerScanParametersOptionScanTypePHY2 = "kLXSetScanParameterScanTypeLECoded";
inline constexpr const char* LXCentralManagerScanParametersOptionScanIntervalPHY0 = "kLXSetScanParameterScanIntervalLE1M";
inline constexpr const char* LXCentralManagerScanParametersOptionScanIntervalPHY1 = "kLXSetScanParameterScanIntervalLE2M";
inline constexpr const char* LXCentralManagerScanParametersOptionScanIntervalPHY2 =
    "kLXSetScanParameterScanIntervalLECoded";
inline constexpr const char* LXCentralManagerScanParametersOptionScanWindowPHY0 = "kLXSetScanParameterScanWindowLE1M";
inline constexpr const char* LXCentralManagerScanParametersOptionScanWindowPHY1 = "kLXSetScanParameterScanWindowLE2M";
inline constexpr const char* LXCentralManagerScanParametersOptionScanWindowPHY2 = "kLXSetScanParameterScanWindowLECoded";
inline constexpr const char* LXCentralManagerScanParametersOptionScanMaxWindowPHY0 =
    "kLXSetScanParameterScanMaxWindowLE1M";
inline constexpr const char* LXCentralManagerScanParametersOptionScanMaxWindowPHY1 =
    "kLXSetScanParameterScanMaxWindowLE2M";
inline constexpr const char* LXCentralManagerScanParametersOptionScanMaxWindowPHY2 =
    "kLXSetScanParameterScanMaxWindowLECoded";
inline constexpr const char* LXCentralManagerScanParametersOptionScanWithPowerAssertion =
    "kLXScanOptionScanWithPowerAssert";
inline constexpr const char* LXCentralManagerScanParametersOptionObjectLocator =
    "kLXScanOptionRespondToObjectLocatorWithThisType";
// Internal to the library: not one of the keys offered to callers.
inline constexpr const char* LXCentralManagerScanParametersOptionScanPriorityConfiguration =
    "kLXSetScanParameterPriorityConfiguration";

// ---- Connect options (inside "kLXMsgArgOptions" of a connect request) ----
// By rule: "kLXConnectOption" followed by the name's suffix without a final "Key".
inline constexpr const char* LXConnectPeripheralOptionNotifyOnConnectionKey = "kLXConnectOptionNotifyOnConnection";
inline constexpr const char* LXConnectPeripheralOptionNotifyOnDisconnectionKey = "kLXConnectOptionNotifyOnDisconnection";
inline constexpr const char* LXConnectPeripheralOptionNotifyOnNotificationKey = "kLXConnectOptionNotifyOnNotification";
inline constexpr const char* LXConnectPeripheralOptionStartDelayKey = "kLXConnectOptionStartDelay";
inline constexpr const char* LXConnectPeripheralOptionEnableTransportBridgingKey =
    "kLXConnectOptionEnableTransportBridging";
inline constexpr const char* LXConnectPeripheralOptionRequiresTidings = "kLXConnectOptionRequiresTidings";
inline constexpr const char* LXConnectPeripheralOptionHideFromBTSettings = "kLXConnectOptionHideFromBTSettings";
inline constexpr const char* LXConnectPeripheralOptionInitPHYs = "kLXConnectOptionInitPHYs";
inline constexpr const char* LXConnectPeripheralOptionPHYOptions = "kLXConnectOptionPHYOptions";
inline constexpr const char* LXConnectPeripheralOptionFirstApproachEnable = "kLXConnectOptionFirstApproachEnable";
inline constexpr const char* LXConnectPeripheralOptionMaxAllowedConnectionDelay =
    "kLXConnectOptionMaxAllowedConnectionDelay";
// Passed to the daemon unchanged. They describe, they do not authenticate: the daemon takes
// the client's identity from the connecting peer's own credentials, never from these.
inline constexpr const char* LXConnectPeripheralOptionClientBundleID = "kLXConnectOptionClientBundleID";
inline constexpr const char* LXConnectPeripheralOptionClientProcessID = "kLXConnectOptionClientProcessID";
inline constexpr const char* LXConnectPeripheralOptionLatencyCritical = "kLXConnectOptionLatencyCritical";
inline constexpr const char* LXConnectPeripheralOptionFixedChannels = "kLXConnectOptionFixedChannels";
inline constexpr const char* LXConnectPeripheralOptionEnableScanCore = "kLXConnectOptionEnableScanCore";
inline constexpr const char* LXConnectPeripheralOptionCtkdTransport = "kLXConnectOptionCtkdTransport";
// The connection goes through another host's controller when the relay says so.
inline constexpr const char* LXConnectPeripheralOptionUseWHB = "kLXConnectOptionUseWHB";
// Values outside the rule.
inline constexpr const char* LXConnectPeripheralOptionUseTempLTK = "kLXConnectOptionsTemporaryLTK";
LX_SECRET_KEY(LXConnectPeripheralOptionUseTempLTK);
inline constexpr const char* LXConnectPeripheralOptionDisableLeGATT = "kLXConnectOptionsDisableLeGATT";
inline constexpr const char* LXConnectPeripheralOptionEnableControllerBTClockUpdates =
    "kLXConnectOptionGetControllerBTClock";
inline constexpr const char* LXConnectPeripheralOptionConnectionUseCase = "kLXOptionUseCase";
inline constexpr const char* LXConnectPeripheralOptionEnableAutoReconnect = "kLXConnectOptionAutoReconnect";
inline constexpr const char* LXConnectPeripheralOptionSetConnectScanDutyCycle = "kLXConnectOptionConnectionScanDutyCycle";
inline constexpr const char* LXConnectPeripheralOptionSetScreenOffConnectScanDutyCycle =
    "kLXConnectOptionScreenOffConnectionScanDutyCycle";
inline constexpr const char* LXConnectPeripheralOptionDoNotDisconnectOnEncryptionFailure =
    "kLXConnectOptionDoNoDisconnectOnEncryptionFailure";
inline constexpr const char* LXConnectPeripheralOptionMinRSSIForConnection = "kLXConnectOptionMinRSSILevelForConnect";
inline constexpr const char* LXConnectPeripheralOptionConnectionCompleteAfterPoll =
    "kLXConnectOptionConnectionCompleteOnPoll";
inline constexpr const char* LXConnectPeripheralOptionTemporaryIdentityAddress =
    "kLXConnectOptionConnectionOptionTemporaryIdentityAddress";
inline constexpr const char* LXConnectPeripheralOptionTemporaryIRKValue =
    "kLXConnectOptionConnectionOptionTemporaryIRKValue";
LX_SECRET_KEY(LXConnectPeripheralOptionTemporaryIRKValue);
inline constexpr const char* LXConnectPeripheralOptionResetDisconnectionHistory =
    "kLXConnectOptionConnectionOptionResetDisconnectionHistory";
inline constexpr const char* LXConnectPeripheralOptionOpportunistic = "@kLXConnectOptionOpportunistic";

// ---- Controller clock report keys (message 217) ----
inline constexpr const char* LXCentralManagerControllerBTCLockSeconds = "kLXGetControllerBTClockSeconds";
inline constexpr const char* LXCentralManagerControllerBTClockMicroSeconds = "kLXGetControllerBTClockMicroSeconds";
inline constexpr const char* LXCentralManagerControllerBTClockEventType = "kLXGetControllerBTClockEventType";
inline constexpr const char* LXCentralManagerControllerBTLocalClock = "kLXGetControllerBTLocalClock";
inline constexpr const char* LXCentralManagerControllerBTRemoteClock = "kLXGetControllerBTRemoteClock";
// Exported for callers; the library itself never reads it.
inline constexpr const char* LXCentralManagerControllerBTClockEventCounter = "kLXGetControllerBTClockEventCounter";

// ---- Cancel options (inside "kLXMsgArgOptions" of a cancel request) ----
inline constexpr const char* LXCancelPeripheralConnectionOptionForce = "kLXCancelConnectOptionForce";
inline constexpr const char* LXCancelPeripheralConnectionOptionDoNotAutoConnectBuiltInServices =
    "kLXCancelConnectOptionDoNotAutoConnectBuiltInServices";

// ---- Advertisement-data keys ----
inline constexpr const char* LXAdvertisementDataIsConnectable = "kLXAdvDataIsConnectable";
inline constexpr const char* LXAdvertisementDataIsObjectDiscovery = "kLXAdvDataIsObjectDiscovery";
inline constexpr const char* LXAdvertisementDataIsExtended = "kLXAdvDataIsExtended";
inline constexpr const char* LXAdvertisementDataIsExtendedConnectable = "kLXAdvDataIsExtendedConnectable";
inline constexpr const char* LXAdvertisementDataIsNonConnectableSecondary = "kLXAdvDataIsNonConnectableSecondary";
inline constexpr const char* LXAdvertisementDataIsTDS = "kLXAdvDataIsTDS";
inline constexpr const char* LXAdvertisementDataIsContact = "kLXAdvDataIsContact";
// Arrays of LXUUID in the delegate's dictionary (byte data on the wire).
inline constexpr const char* LXAdvertisementDataServiceUUIDsKey = "kLXAdvDataServiceUUIDs";
inline constexpr const char* LXAdvertisementDataSolicitedServiceUUIDsKey = "kLXAdvDataSolicitedServiceUUIDs";
inline constexpr const char* LXAdvertisementDataOverflowServiceUUIDsKey = "kLXAdvDataHashedServiceUUIDs";
inline constexpr const char* LXAdvertisementDataLocalNameKey = "kLXAdvDataLocalName";
inline constexpr const char* LXAdvertisementDataManufacturerDataKey = "kLXAdvDataManufacturerData";
inline constexpr const char* LXAdvertisementDataTxPowerLevelKey = "kLXAdvDataTxPowerLevel";
// An LXUUIDKeyedDictionary (service UUID to data) in the delegate's dictionary; a flat array
// alternating UUID bytes and data on the wire.
inline constexpr const char* LXAdvertisementDataServiceDataKey = "kLXAdvDataServiceData";
inline constexpr const char* LXAdvertisementDataLeBluetoothDeviceAddressKey = "kLXAdvDataLeBluetoothDeviceAddress";
inline constexpr const char* LXAdvertisementDataVantorMfgData = "kLXAdvDataVantorMfgData";
inline constexpr const char* LXAdvertisementDataChannel = "kLXAdvDataChannel";
inline constexpr const char* LXAdvertisementDataDeviceAddress = "kLXAdvDataDeviceAddress";
inline constexpr const char* LXAdvertisementDataDeviceAddressType = "kLXAdvDataDeviceAddressType";
inline constexpr const char* LXAdvertisementDataProximityLevelKey = "kLXAdvDataProximityLevel";
inline constexpr const char* LXAdvertisementDataAccessoryStatusDecrypted = "kLXAdvDataAccessoryStatusDecrypted";
inline constexpr const char* LXAdvertisementDataProximityPairingStatusDecrypted =
    "kLXAdvDataProximityPairingStatusDecrypted";
inline constexpr const char* LXAdvertisementDataHostWakeEvent = "kLXAdvDataHostWakeEvent";
inline constexpr const char* LXAdvertisementDataTimestamp = "kLXAdvDataTimestamp";
inline constexpr const char* LXAdvertisementDataTDSData = "kLXAdvDataTDSData";
inline constexpr const char* LXAdvertisementDataVantorBeaconKey = "kLXAdvDataVantorBeaconKey";
inline constexpr const char* LXAdvertisementDataNonVantorMfgKey = "kLXAdvDataNonVantorMfgData";
inline constexpr const char* LXAdvertisementDataWlanOn = "kLXAdvDataWlanRSSI";
inline constexpr const char* LXAdvertisementDataSaturated = "kLXAdvDataWSaturated";
inline constexpr const char* LXAdvertisementVantorMfgTypeKey = "kLXAdvVantorMfgTypeKey";
inline constexpr const char* LXAdvertisementTDSTypeKey = "kLXAdvertisementTDSTypeKey";
inline constexpr const char* LXAdvertisementRawBytesData = "kLXAdvDataRawBytesData";
inline constexpr const char* LXAdvertisementRawBytesDataAdvInd = "kLXAdvDataRawBytesDataAdvInd";
inline constexpr const char* LXAdvertisementRawBytesDataScanRsp = "kLXAdvDataRawBytesDataScanRsp";
// Internal to the library: not one of the keys offered to callers.
inline constexpr const char* LXAdditionalVantorMfgAdvertisements = "kLXAdditionalVantorMfgAdvertisements";
