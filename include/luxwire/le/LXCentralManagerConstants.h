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

// ---- Controller-command option keys (inside "kLXMsgArgOptions"; read by the daemon) ----
// Most keys are "k" followed by the constant's own name; the macro writes that rule once, so a
// value cannot drift from its name.
#define LX_OWN_NAME_KEY(name) inline constexpr const char* name = "k" #name
// Tracking options: "kLXTrackingOption" followed by the suffix of the constant's name.
#define LX_TRACKING_OPTION_KEY(suffix) \
  inline constexpr const char* LXCentralManagerTrackingOption##suffix = "kLXTrackingOption" #suffix
// Connection-event keys: two constants of one value, "kLXConnectionEventMatchingOption" + suffix.
#define LX_CONNECTION_EVENT_KEY(matchingSuffix, setName)                                          \
  inline constexpr const char* LXConnectionEventMatchingOption##matchingSuffix =                  \
      "kLXConnectionEventMatchingOption" #matchingSuffix;                                         \
  inline constexpr const char* setName = LXConnectionEventMatchingOption##matchingSuffix

// RSSI statistics configuration and results (221), usage, PHY statistics, use cases, power
// control, channel sounding.
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionEnable);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionWindowConfiguration);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionAverageThresholdFurther);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionMaximumThresholdFurther);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionMedianThresholdFurther);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionAverageThresholdCloser);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionMaximumThresholdCloser);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionMedianThresholdCloser);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionVarThreshold1);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionVarThreshold2);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionMaskDecisionLogic);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionKZCheckLogic);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionKZ_AND_Mask);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionKZ_XOR_Mask);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionKZ_AND_Mask2);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionEnableDebugging);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionEnableIdlecorePath);
LX_OWN_NAME_KEY(LXRSSIStatisticAndDetectionTxPower);

LX_OWN_NAME_KEY(LXGetRssiStatisticsDetectionAverage);
LX_OWN_NAME_KEY(LXGetRssiStatisticsDetectionMedian);
LX_OWN_NAME_KEY(LXGetRssiStatisticsDetectionMaximum);
LX_OWN_NAME_KEY(LXGetRssiStatisticsDetectionMinimum);
LX_OWN_NAME_KEY(LXGetRssiStatisticsDetectionKinetraAndMask);
LX_OWN_NAME_KEY(LXGetRssiStatisticsDetectionKinetraAndMask2);
LX_OWN_NAME_KEY(LXGetRssiStatisticsDetectionKinetraXorMask);
LX_OWN_NAME_KEY(LXGetRssiStatisticsDetectionVariance);
LX_OWN_NAME_KEY(LXGetRssiStatisticsDetectionState);
LX_OWN_NAME_KEY(LXGetRssiStatisticsRawData);

LX_OWN_NAME_KEY(LXBluetoothUsageEnable);
LX_OWN_NAME_KEY(LXBluetoothUsageMaxPercent);
LX_OWN_NAME_KEY(LXBluetoothUsageMinPercent);
LX_OWN_NAME_KEY(LXBluetoothUsageDebuggingMode);

LX_OWN_NAME_KEY(LXPhyStatsConfigFrequencySubrate);

LX_OWN_NAME_KEY(LXOptionUseCaseList);

LX_OWN_NAME_KEY(LXLePowerControlCmd);
LX_OWN_NAME_KEY(LXlePowerControlWait4Result);
LX_OWN_NAME_KEY(LXLePHYType);
LX_OWN_NAME_KEY(LXLeHighThreshold);
LX_OWN_NAME_KEY(LXLeHighHysteresis);
LX_OWN_NAME_KEY(LXLeLowThreshold);
LX_OWN_NAME_KEY(LXLeLowHysteresis);
LX_OWN_NAME_KEY(LXLeMinTimeSpent);
LX_OWN_NAME_KEY(LXLePathLossReportingEnable);
LX_OWN_NAME_KEY(LXLePowerControlLocalEnable);
LX_OWN_NAME_KEY(LXLePowerControlRemoteEnable);

LX_OWN_NAME_KEY(LXCSCreateConfigConfigID);
LX_OWN_NAME_KEY(LXCSCreateConfigCreateContext);
LX_OWN_NAME_KEY(LXCSCreateConfigMainModeType);
LX_OWN_NAME_KEY(LXCSCreateConfigSubModeType);
LX_OWN_NAME_KEY(LXCSCreateConfigMainModeMinSteps);
LX_OWN_NAME_KEY(LXCSCreateConfigMainModeMaxSteps);
LX_OWN_NAME_KEY(LXCSCreateConfigMainModeRepetition);
LX_OWN_NAME_KEY(LXCSCreateConfigMode0Steps);
LX_OWN_NAME_KEY(LXCSCreateConfigRole);
LX_OWN_NAME_KEY(LXCSCreateConfigRTTTypes);
LX_OWN_NAME_KEY(LXCSCreateConfigCSSyncPHY);
LX_OWN_NAME_KEY(LXCSCreateConfigChannelMap);
LX_OWN_NAME_KEY(LXCSCreateConfigChannelMapRepetition);
LX_OWN_NAME_KEY(LXCSCreateConfigChannelSelectiontype);
LX_OWN_NAME_KEY(LXCSCreateConfigCh3cShape);
LX_OWN_NAME_KEY(LXCSCreateConfigCh3cJump);
LX_OWN_NAME_KEY(LXCSCreateConfigCompanionSignalEnable);

LX_OWN_NAME_KEY(LXCSWriteRemoteNumConfigSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteMaxConsecutiveProceduresSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteNumAntennaSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteMaxAntennaPathSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteRolesSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteOptionalModeSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteRTTCapability);
LX_OWN_NAME_KEY(LXCSWriteRemoteRttCoarseN);
LX_OWN_NAME_KEY(LXCSWriteRemoteRttSoundingN);
LX_OWN_NAME_KEY(LXCSWriteRemoteRttRandomPayloadN);
LX_OWN_NAME_KEY(LXCSWriteRemoteOptionalNadmSoundingCapability);
LX_OWN_NAME_KEY(LXCSWriteRemoteOptionalNadmRandomCapability);
LX_OWN_NAME_KEY(LXCSWriteRemoteOptionalCsSyncPhysSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteOptionalSubfeaturesSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteOptionalTIP1TimesSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteOptionalTIP2TimesSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteOptionalTFCSTimesSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteOptionalTPMTimesSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteTSWTimesSupported);
LX_OWN_NAME_KEY(LXCSWriteRemoteOptionalTxSNRCapability);

LX_OWN_NAME_KEY(LXCSSetMaxProcedureDuration);
LX_OWN_NAME_KEY(LXCSSetMinProcedureInterval);
LX_OWN_NAME_KEY(LXCSSetMaxProcedureInterval);
LX_OWN_NAME_KEY(LXCSSetMaxProcedureCount);
LX_OWN_NAME_KEY(LXCSSetMinSubeventLen);
LX_OWN_NAME_KEY(LXCSSetMaxSubeventLen);
LX_OWN_NAME_KEY(LXCSSetToneAntennaConfigSelection);
LX_OWN_NAME_KEY(LXCSSetPhy);
LX_OWN_NAME_KEY(LXCSSetTxPwrDelta);
LX_OWN_NAME_KEY(LXCSSetConfigID);
LX_OWN_NAME_KEY(LXCSSetProcedureEnable);
LX_OWN_NAME_KEY(LXCSSNRControlInitiator);
LX_OWN_NAME_KEY(LXCSSNRControlReflector);
// The one channel-sounding key whose value lacks the "Set" of its name.
inline constexpr const char* LXCSSetPreferredPeerAntenna = "kLXCSPreferredPeerAntenna";

LX_TRACKING_OPTION_KEY(Type);
LX_TRACKING_OPTION_KEY(TimeoutValue);
LX_TRACKING_OPTION_KEY(RssiThreshold);
LX_TRACKING_OPTION_KEY(RssiThresholdGone);
LX_TRACKING_OPTION_KEY(InvalidRssiHandling);
LX_TRACKING_OPTION_KEY(RssiPrecision);
LX_TRACKING_OPTION_KEY(EventConfiguration);
LX_TRACKING_OPTION_KEY(VseBuffering);
LX_TRACKING_OPTION_KEY(RssiIncreaseScanEnable);
LX_TRACKING_OPTION_KEY(RssiIncreaseScanThreshold);
LX_TRACKING_OPTION_KEY(RssiIncreaseScanWindow);
LX_TRACKING_OPTION_KEY(RssiIncreaseScanInterval);
LX_TRACKING_OPTION_KEY(RssiIncreaseScanTimeout);
LX_TRACKING_OPTION_KEY(SensorTimeoutBetweenIncreaseScan);

LX_CONNECTION_EVENT_KEY(ServiceUUIDs, LXSetConnectionEventOptionMatchServicesUUIDs);
LX_CONNECTION_EVENT_KEY(PeripheralUUIDs, LXSetConnectionEventOptionMatchPeripheralsUUIDs);
LX_CONNECTION_EVENT_KEY(AllPeripherals, LXSetConnectionEventOptionMatchAllPeripherals);

// Keys whose values follow no rule.
inline constexpr const char* LXCentralManagerMatchActionRulePeerAddress = "kLXMatchActionRulePeerAddress";
inline constexpr const char* LXCentralManagerMatchActionRuleLocalAddress = "kLXMatchActionRuleLocalToken";
inline constexpr const char* LXCentralManagerSetDataLengthMaxTxOctets = "kLXDataLengthMaxTxOctets";
inline constexpr const char* LXCentralManagerSetDataLengthMaxTxTime = "kLXDataLengthMaxTxTime";
inline constexpr const char* LXLESetPhyAllPhys = "kLXLeSetPhyAllPhys";
inline constexpr const char* LXLESetPhyTxPhys = "kLXLeSetPhyTxPhys";
inline constexpr const char* LXLESetPhyRxPhys = "kLXLeSetPhyRxPhys";
inline constexpr const char* LXLESetPhyPhyOptions = "kLXLeSetPhyRxPhyOptions";
inline constexpr const char* LXLeMRCAction = "kLXLEMRCAction";
inline constexpr const char* LXLeMRCEnable = "kLXLEMRCActionEnable";
inline constexpr const char* LXRetrieveBTDeviceCacheInfoOptionLastMinutes = "kLXMsgArgLastMinutes";
inline constexpr const char* LXRetrieveBTDeviceCacheInfoResultDeviceCount = "kLXMsgArgResultDeviceCount";

// ---- Restoration (the dictionary handed to willRestoreState) ----
inline constexpr const char* LXCentralManagerRestoredStatePeripheralsKey = "kLXRestoredPeripherals";
inline constexpr const char* LXCentralManagerRestoredStateScanServicesKey = "kLXRestoredScanServices";
inline constexpr const char* LXCentralManagerRestoredStateScanOptionsKey = "kLXRestoredScanOptions";
