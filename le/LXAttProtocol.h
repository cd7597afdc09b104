#pragma once
// Message ids and argument keys of the LE attribute service ("com.vantor.server.bluetooth.le.att.ipc"),
// which carries both the central role (session type 0) and the peripheral role (session type 1).
// An id both roles receive has one constant with one meaning. The ids and keys every manager
// service shares live in core/LXManagerProtocol.h.
#include <cstdint>

#include <luxwire/core/LXManagerProtocol.h>

// ---- Central role: requests ----
inline constexpr uint16_t kLXMsgIdScanStart = 77;
inline constexpr uint16_t kLXMsgIdScanStop = 78;
inline constexpr uint16_t kLXMsgIdConnectPeripheral = 79;
inline constexpr uint16_t kLXMsgIdCancelPeripheralConnection = 80;
inline constexpr uint16_t kLXMsgIdStopTracking = 213;

// ---- Central role: retrievals (synchronous or with a reply) ----
inline constexpr uint16_t kLXMsgIdRetrievePeripherals = 69;
inline constexpr uint16_t kLXMsgIdRetrieveConnectionHandle = 70;
inline constexpr uint16_t kLXMsgIdRetrievePeripheralsWithTags = 71;
inline constexpr uint16_t kLXMsgIdRetrievePeripheralsWithCustomProperties = 72;
inline constexpr uint16_t kLXMsgIdRetrieveConnectedPeripherals = 73;
inline constexpr uint16_t kLXMsgIdRetrieveConnectingPeripherals = 74;
inline constexpr uint16_t kLXMsgIdRetrievePeripheralsWithTrovaraSerialNumbers = 75;
inline constexpr uint16_t kLXMsgIdRetrievePeripheralsWithTrovaraIds = 76;
inline constexpr uint16_t kLXMsgIdRetrievePeripheralWithAddress = 81;
inline constexpr uint16_t kLXMsgIdCreatePeripheralWithAddress = 82;
inline constexpr uint16_t kLXMsgIdCreatePeripheralFromIdentifier = 83;
inline constexpr uint16_t kLXMsgIdDeleteDevice = 139;
inline constexpr uint16_t kLXMsgIdRetrieveAddress = 224;

// ---- Central role: relay routes ----
// With a reply: {kLXMsgArgWhbStableIdentifier} -> kLXMsgArgWhbRemoteControllerId, optionally
// kLXMsgArgWhbRemoteDeviceUUID, and kLXMsgArgResult when it fails.
inline constexpr uint16_t kLXMsgIdWhbRouteRequest = 152;
// Synchronous: {kLXMsgArgWhbStableIdentifier} -> kLXMsgArgDeviceUUID of a device known here.
inline constexpr uint16_t kLXMsgIdWhbRetrievePeripheral = 153;
// The remote controller identifier of a route that stays on this host.
inline constexpr const char* kLXWhbLocalHostID = "LXLocalHostID";

// ---- Remote peripheral: requests ----
inline constexpr uint16_t kLXMsgIdDiscoverServices = 183;
inline constexpr uint16_t kLXMsgIdDiscoverIncludedServices = 194;
inline constexpr uint16_t kLXMsgIdDiscoverCharacteristics = 195;
inline constexpr uint16_t kLXMsgIdReadCharacteristicValue = 198;
inline constexpr uint16_t kLXMsgIdDiscoverDescriptors = 202;
inline constexpr uint16_t kLXMsgIdReadDescriptorValue = 208;
inline constexpr uint16_t kLXMsgIdReadRSSI = 182;
inline constexpr uint16_t kLXMsgIdGetTimeSyncData = 184;
inline constexpr uint16_t kLXMsgIdSetPeripheralName = 190;
inline constexpr uint16_t kLXMsgIdSetHighPriorityStream = 191;
inline constexpr uint16_t kLXMsgIdEnableFastLeConnection = 193;
inline constexpr uint16_t kLXMsgIdWriteCharacteristicValue = 199;
inline constexpr uint16_t kLXMsgIdSetBroadcastValue = 200;
inline constexpr uint16_t kLXMsgIdSetNotifyValue = 201;
inline constexpr uint16_t kLXMsgIdWriteDescriptorValue = 209;

// ---- Events of both roles ----
// 27, 28, 32 (L2CAP channels), 35, 62, 65, 174, 217 and 228 below, 170 (a request) further down.

// ---- Central role: events from the daemon ----
inline constexpr uint16_t kLXMsgIdSupportedFeatures = 35;
inline constexpr uint16_t kLXMsgIdReadyForUpdates = 62;
inline constexpr uint16_t kLXMsgIdAdvertisingAddressChanged = 65;
inline constexpr uint16_t kLXMsgIdPeripheralDiscovered = 91;
inline constexpr uint16_t kLXMsgIdPeripheralConnectionCompleted = 92;
inline constexpr uint16_t kLXMsgIdPeripheralCLReady = 93;
inline constexpr uint16_t kLXMsgIdPeripheralDisconnectionCompleted = 94;
inline constexpr uint16_t kLXMsgIdPeripheralConnectionStateUpdated = 95;
inline constexpr uint16_t kLXMsgIdPeripheralTrackingUpdated = 96;
inline constexpr uint16_t kLXMsgIdZoneLost = 97;
inline constexpr uint16_t kLXMsgIdApplicationActivityEvent = 98;
inline constexpr uint16_t kLXMsgIdRestoringState = 99;
inline constexpr uint16_t kLXMsgIdApplicationConnectionEvent = 101;
inline constexpr uint16_t kLXMsgIdTidingsAuthChanged = 117;
inline constexpr uint16_t kLXMsgIdScanFailedToStart = 136;
inline constexpr uint16_t kLXMsgIdScanComplete = 140;
inline constexpr uint16_t kLXMsgIdScanParamsUpdated = 141;
inline constexpr uint16_t kLXMsgIdTrovaraDevicesUpdated = 142;
inline constexpr uint16_t kLXMsgIdPeripheralInvalidated = 143;
inline constexpr uint16_t kLXMsgIdDidSendBytesToPeripheral = 145;
inline constexpr uint16_t kLXMsgIdDidReceiveDataFromPeripheral = 146;
inline constexpr uint16_t kLXMsgIdConnectionParametersUpdated = 174;
inline constexpr uint16_t kLXMsgIdControllerBTClockUpdated = 217;
inline constexpr uint16_t kLXMsgIdUsageNotificationForPeripheral = 220;
inline constexpr uint16_t kLXMsgIdRssiDetectionUpdate = 221;
inline constexpr uint16_t kLXMsgIdBluetoothUsageEvent = 222;
inline constexpr uint16_t kLXMsgIdBluetoothPhyStatisticEvent = 223;
inline constexpr uint16_t kLXMsgIdCSProcedureEvent = 228;

// ---- Remote peripheral: events from the daemon, routed by kLXMsgArgDeviceUUID ----
inline constexpr uint16_t kLXMsgIdPeripheralNameUpdated = 185;
inline constexpr uint16_t kLXMsgIdPeripheralServicesChanged = 186;
inline constexpr uint16_t kLXMsgIdPeripheralRSSIUpdated = 187;
inline constexpr uint16_t kLXMsgIdPeripheralServicesDiscovered = 188;
inline constexpr uint16_t kLXMsgIdPeripheralTimeSyncResponse = 189;
inline constexpr uint16_t kLXMsgIdPeripheralVisibilityChanged = 192;
inline constexpr uint16_t kLXMsgIdIncludedServicesDiscovered = 196;
inline constexpr uint16_t kLXMsgIdCharacteristicsDiscovered = 197;
inline constexpr uint16_t kLXMsgIdCharacteristicValueUpdated = 203;
inline constexpr uint16_t kLXMsgIdCharacteristicValueWritten = 204;
inline constexpr uint16_t kLXMsgIdCharacteristicValueBroadcasted = 205;
inline constexpr uint16_t kLXMsgIdCharacteristicValueNotifying = 206;
inline constexpr uint16_t kLXMsgIdDescriptorsDiscovered = 207;
inline constexpr uint16_t kLXMsgIdDescriptorValueUpdated = 210;
inline constexpr uint16_t kLXMsgIdDescriptorValueWritten = 211;

// ---- Scanning ----
inline constexpr const char* kLXMsgArgHasCompletionBlock = "kLXMsgArgHasCompletionBlock";
inline constexpr const char* kLXMsgArgAdvertisementData = "kLXMsgArgAdvertisementData";
inline constexpr const char* kLXMsgArgAdvertisingIsFromADVBuff = "kLXMsgArgAdvertisingIsFromADVBuff";
inline constexpr const char* kLXMsgArgAdvertisingMoreAvailable = "kLXMsgArgAdvertisingMoreAvailable";
// Key of the peripheral in an entry of a batch of buffered reports.
inline constexpr const char* kLXMsgArgAdvertisementPeripheral = "kLXMsgArgAdvertisementPeripheral";
inline constexpr const char* kLXScanOptionTotalRXTimeMS = "kLXScanOptionTotalRXTimeMS";

// ---- Peripheral information ----
inline constexpr const char* kLXMsgArgVisibleInSettings = "kLXMsgArgVisibleInSettings";
inline constexpr const char* kLXMsgArgTidingsAuthorization = "kLXMsgArgTidingsAuthorization";
inline constexpr const char* kLXMsgArgWhbStableIdentifier = "kLXMsgArgWhbStableIdentifier";
inline constexpr const char* kLXMsgArgConnectionRole = "kLXMsgArgConnectionRole";
inline constexpr const char* kLXMsgArgTrovaraGroupMembers = "kLXMsgArgTrovaraGroupMembers";
inline constexpr const char* kLXMsgArgTrovaraSerialNumberString = "kLXMsgArgTrovaraSerialNumberString";
inline constexpr const char* kLXMsgArgTrovaraPartNumber = "kLXMsgArgTrovaraPartNumber";
inline constexpr const char* kLXMsgArgTrovaraManaged = "kLXMsgArgTrovaraManaged";
inline constexpr const char* kLXMsgArgTrovaraBeaconID = "kLXMsgArgTrovaraBeaconID";
inline constexpr const char* kLXMsgArgTrovaraUserID = "kLXMsgArgTrovaraUserID";
// GAP appearance inside the advertisement dictionary of a peripheral's information.
inline constexpr const char* kLXAdvDataAppearance = "kLXAdvDataAppearance";

// ---- Attributes ----
inline constexpr const char* kLXMsgArgServiceStartHandle = "kLXMsgArgServiceStartHandle";
inline constexpr const char* kLXMsgArgServiceEndHandle = "kLXMsgArgServiceEndHandle";
inline constexpr const char* kLXMsgArgCharacteristicProperties = "kLXMsgArgCharacteristicProperties";
inline constexpr const char* kLXMsgArgCharacteristicHandle = "kLXMsgArgCharacteristicHandle";
inline constexpr const char* kLXMsgArgCharacteristicValueHandle = "kLXMsgArgCharacteristicValueHandle";
inline constexpr const char* kLXMsgArgDescriptorHandle = "kLXMsgArgDescriptorHandle";
inline constexpr const char* kLXMsgArgIncludedServices = "kLXMsgArgIncludedServices";
inline constexpr const char* kLXMsgArgCharacteristics = "kLXMsgArgCharacteristics";
inline constexpr const char* kLXMsgArgDescriptors = "kLXMsgArgDescriptors";
// Restoration (99 and 63): the notifying handles of a restored peripheral (numbers), or the
// subscriptions of restored centrals (dictionaries).
inline constexpr const char* kLXMsgArgSubscribedHandles = "kLXMsgArgSubscribedHandles";
inline constexpr const char* kLXMsgArgTimestamp = "kLXMsgArgTimestamp";

// ---- Connections and retrievals ----
inline constexpr const char* kLXMsgArgConnectionHandle = "kLXMsgArgConnectionHandle";
inline constexpr const char* kLXMsgArgTags = "kLXMsgArgTags";
inline constexpr const char* kLXMsgArgCustomProperties = "kLXMsgArgCustomProperties";
inline constexpr const char* kLXAdvOptionInstanceRandomAddressBytes = "kLXAdvOptionInstanceRandomAddressBytes";
inline constexpr const char* kLXDisconnectInfoTimestamp = "kLXDisconnectInfoTimestamp";
inline constexpr const char* kLXDisconnectInfoIsReconnecting = "kLXDisconnectInfoIsReconnecting";

// ---- Central-manager events ----
inline constexpr const char* kLXTrackingOptionType = "kLXTrackingOptionType";
inline constexpr const char* kLXTrackingOptionState = "kLXTrackingOptionState";
inline constexpr const char* kLXMsgArgLeZone = "kLXMsgArgLeZone";
inline constexpr const char* kLXMsgArgLeZoneMask = "kLXMsgArgLeZoneMask";
inline constexpr const char* kLXMsgArgConnectionEvent = "kLXMsgArgConnectionEvent";
inline constexpr const char* kLXMsgArgBytesSent = "kLXMsgArgBytesSent";
inline constexpr const char* kLXMsgArgObjectDiscoveryData = "kLXMsgArgObjectDiscoveryData";
inline constexpr const char* kLXMsgArgConnectionInterval = "kLXMsgArgConnectionInterval";
inline constexpr const char* kLXMsgArgConnectionLatency = "kLXMsgArgConnectionLatency";
inline constexpr const char* kLXMsgArgSupervisionTimeout = "kLXMsgArgSupervisionTimeout";

// ---- GATT client requests ----
inline constexpr const char* kLXMsgArgSetHighPriorityStream = "kLXMsgArgSetHighPriorityStream";
inline constexpr const char* kLXMsgArgHighPriorityStreamDuration = "kLXMsgArgHighPriorityStreamDuration";
inline constexpr const char* kLXMsgArgEnable = "kLXMsgArgEnable";
inline constexpr const char* kLXFastLeConnectionInfoData = "kLXFastLeConnectionInfoData";

// ---- L2CAP channel options (inside kLXMsgArgOptions of message 29) ----
inline constexpr const char* kLXL2CAPChannelPriority = "kLXL2CAPChannelPriority";
inline constexpr const char* kLXManagerRequiresPacketBasedLEL2CAPInterface =
    "kLXManagerRequiresPacketBasedLEL2CAPInterface";
inline constexpr const char* kLXL2CAPChannelMaxIncomingPayloadSize = "kLXL2CAPChannelMaxIncomingPayloadSize";

// ---- Time sync ----
inline constexpr const char* kLXMsgArgTimeOfDay = "kLXMsgArgTimeOfDay";
inline constexpr const char* kLXMsgArgLocalRefTime = "kLXMsgArgLocalRefTime";
inline constexpr const char* kLXMsgArgRemoteRefTime = "kLXMsgArgRemoteRefTime";
inline constexpr const char* kLXMsgArgTimeToSend = "kLXMsgArgTimeToSend";
inline constexpr const char* kLXMsgArgGMTDelta = "kLXMsgArgGMTDelta";

// ---- Central role: controller commands ----
// Inner id of the debug message 215 that carries the host state.
inline constexpr uint16_t kLXMsgIdDebugSetHostState = 1;
inline constexpr uint16_t kLXMsgIdEnablePrivateMode = 48;
inline constexpr uint16_t kLXMsgIdIsApplicationConnectedToAnyPeripherals = 84;  // synchronous
inline constexpr uint16_t kLXMsgIdCreateOfflineLEPairing = 85;
inline constexpr uint16_t kLXMsgIdCreateOfflineLEDevices = 86;
inline constexpr uint16_t kLXMsgIdRetrieveMaxConnectionForUsecase = 87;  // synchronous
inline constexpr uint16_t kLXMsgIdUpdatePeripheral = 88;
inline constexpr uint16_t kLXMsgIdReadLocalFastLeConnectionCachedControllerInfo = 89;  // with reply
inline constexpr uint16_t kLXMsgIdRetrieveBTDeviceCacheInfo = 90;                      // with reply
inline constexpr uint16_t kLXMsgIdRegisterForConnectionEvents = 100;
inline constexpr uint16_t kLXMsgIdPauseLeConnectionManager = 102;
inline constexpr uint16_t kLXMsgIdResumeLeConnectionManager = 103;
inline constexpr uint16_t kLXMsgIdPauseScans = 104;
inline constexpr uint16_t kLXMsgIdResumeScans = 105;
inline constexpr uint16_t kLXMsgIdRandomizeAFHMap = 106;
inline constexpr uint16_t kLXMsgIdSetLeAFHMap = 107;
inline constexpr uint16_t kLXMsgIdWipeDuplicateFilterList = 108;
inline constexpr uint16_t kLXMsgIdRemoveSingleEntryDuplicateFilter = 109;
inline constexpr uint16_t kLXMsgIdRemoveMultipleEntriesDuplicateFilter = 110;
inline constexpr uint16_t kLXMsgIdClearDuplicateFilterCache = 111;
inline constexpr uint16_t kLXMsgIdAdvancedMatchingRules = 112;  // synchronous
inline constexpr uint16_t kLXMsgIdSetEnhancedScanEnable = 113;
inline constexpr uint16_t kLXMsgIdSetEnhancedScanParametersMultiCore = 114;
inline constexpr uint16_t kLXMsgIdAddAdvancedMatchingRule = 115;
inline constexpr uint16_t kLXMsgIdRemoveAdvancedMatchingRule = 116;
inline constexpr uint16_t kLXMsgIdSetMatchActionRules = 119;
inline constexpr uint16_t kLXMsgIdSetDataLengthChange = 120;
inline constexpr uint16_t kLXMsgIdCSReadLocalSupportedCapabilities = 121;  // synchronous
inline constexpr uint16_t kLXMsgIdCSReadRemoteSupportedCapabilities = 122;
inline constexpr uint16_t kLXMsgIdCSWriteCachedRemoteSupportedCapabilities = 123;
inline constexpr uint16_t kLXMsgIdCSSecurityEnable = 124;
inline constexpr uint16_t kLXMsgIdCSTest = 125;
inline constexpr uint16_t kLXMsgIdCSCreateConfig = 126;
inline constexpr uint16_t kLXMsgIdCSRemoveConfig = 127;
inline constexpr uint16_t kLXMsgIdCSProcedureEnable = 128;
inline constexpr uint16_t kLXMsgIdCSSetProcedureParams = 129;
inline constexpr uint16_t kLXMsgIdCSSetAfh = 130;
inline constexpr uint16_t kLXMsgIdCSSetDefaultSettings = 131;
inline constexpr uint16_t kLXMsgIdCSReadLocalFAETable = 132;  // synchronous
inline constexpr uint16_t kLXMsgIdCSReadRemoteFAETable = 133;
inline constexpr uint16_t kLXMsgIdCSWriteRemoteFAETable = 134;
inline constexpr uint16_t kLXMsgIdSetLESetPhy = 135;
inline constexpr uint16_t kLXMsgIdAddIRKWithAddress = 137;
inline constexpr uint16_t kLXMsgIdRemoveIRKWithAddress = 138;
inline constexpr uint16_t kLXMsgIdSendDataToPeripheral = 144;
inline constexpr uint16_t kLXMsgIdStartConnectionEventCounter = 147;  // synchronous
inline constexpr uint16_t kLXMsgIdStopConnectionEventCounter = 148;   // synchronous
inline constexpr uint16_t kLXMsgIdSetRSSIStatisticsDetection = 149;
inline constexpr uint16_t kLXMsgIdSetBluetoothUsageNotifications = 150;
inline constexpr uint16_t kLXMsgIdSetBluetoothPhyStatisticsNotifications = 151;
inline constexpr uint16_t kLXMsgIdStartTracking = 212;
inline constexpr uint16_t kLXMsgIdRetrieveState = 214;  // synchronous
inline constexpr uint16_t kLXMsgIdGetLPEMData = 218;    // synchronous
inline constexpr uint16_t kLXMsgIdSetLePowerControl = 226;  // with reply
inline constexpr uint16_t kLXMsgIdEnableMrc = 227;

inline constexpr const char* kLXMsgArgPrivateModeTimeout = "kLXMsgArgPrivateModeTimeout";
inline constexpr const char* kLXMsgArgPrivateModeSessionIdentifier = "kLXMsgArgPrivateModeSessionIdentifier";
inline constexpr const char* kLXMsgArgAnyConnectedPeripheralsPerApp = "kLXMsgArgAnyConnectedPeripheralsPerApp";
inline constexpr const char* kLXMsgArgFakeLeDeviceIgnoreMaxLimit = "kLXMsgArgFakeLeDeviceIgnoreMaxLimit";
inline constexpr const char* kLXMsgArgFakeLeDeviceSynced = "kLXMsgArgFakeLeDeviceSynced";
inline constexpr const char* kLXMsgArgUsecaseCount = "kLXMsgArgUsecaseCount";
inline constexpr const char* kLXMsgArgLeAFHMap = "kLXMsgArgLeAFHMap";
inline constexpr const char* kLXScanOptionTotalAdvMatchingRules = "kLXScanOptionTotalAdvMatchingRules";
inline constexpr const char* kLXScanOptionRemainingAdvMatchingRules = "kLXScanOptionRemainingAdvMatchingRules";
inline constexpr const char* kLXMsgArgRules = "kLXMsgArgRules";
inline constexpr const char* kLXSetIRKForAddressPublicAddress = "kLXSetIRKForAddressPublicAddress";
inline constexpr const char* kLXMsgArgLPEMData = "kLXMsgArgLPEMData";

// ---- Peripheral role: requests ----
inline constexpr uint16_t kLXMsgIdPublishL2CAPChannel = 23;
inline constexpr uint16_t kLXMsgIdUnpublishL2CAPChannel = 24;
inline constexpr uint16_t kLXMsgIdStartAdvertising = 38;
inline constexpr uint16_t kLXMsgIdStopAdvertising = 39;
inline constexpr uint16_t kLXMsgIdStartPeriodicAdvertising = 40;
inline constexpr uint16_t kLXMsgIdStopPeriodicAdvertising = 41;
inline constexpr uint16_t kLXMsgIdAddService = 42;
inline constexpr uint16_t kLXMsgIdRemoveService = 43;
inline constexpr uint16_t kLXMsgIdRemoveAllServices = 44;
inline constexpr uint16_t kLXMsgIdRespondToRequest = 45;
inline constexpr uint16_t kLXMsgIdUpdateValue = 46;
inline constexpr uint16_t kLXMsgIdMultipleAdvertisingSupport = 47;  // synchronous
inline constexpr uint16_t kLXMsgIdIncomingAddress = 50;
inline constexpr uint16_t kLXMsgIdRequestStableAddress = 51;  // with reply
inline constexpr uint16_t kLXMsgIdAddressRotationState = 52;  // with reply
inline constexpr uint16_t kLXMsgIdOverrideLocalAddress = 66;
inline constexpr uint16_t kLXMsgIdRefreshNonConnectableIdentity = 168;
inline constexpr uint16_t kLXMsgIdGetNonConnectableIdentity = 169;  // synchronous
inline constexpr uint16_t kLXMsgIdSetDesiredConnectionLatency = 170;
inline constexpr uint16_t kLXMsgIdUsageStatistics = 225;  // with reply

// ---- Peripheral role: events from the daemon ----
inline constexpr uint16_t kLXMsgIdL2CAPChannelPublished = 25;
inline constexpr uint16_t kLXMsgIdL2CAPChannelUnpublished = 26;
inline constexpr uint16_t kLXMsgIdAdvertisingStarted = 53;
inline constexpr uint16_t kLXMsgIdAdvertisingStopped = 54;
inline constexpr uint16_t kLXMsgIdPeriodicAdvertisingStarted = 55;
inline constexpr uint16_t kLXMsgIdPeriodicAdvertisingStopped = 56;
inline constexpr uint16_t kLXMsgIdServiceAdded = 57;
inline constexpr uint16_t kLXMsgIdReadRequest = 58;
inline constexpr uint16_t kLXMsgIdWriteRequests = 59;
inline constexpr uint16_t kLXMsgIdCentralSubscribed = 60;
inline constexpr uint16_t kLXMsgIdCentralUnsubscribed = 61;
inline constexpr uint16_t kLXMsgIdRestoreState = 63;
inline constexpr uint16_t kLXMsgIdCentralConnectedWithServices = 64;
inline constexpr uint16_t kLXMsgIdTidingsAuthorizationChanged = 67;
inline constexpr uint16_t kLXMsgIdOfflineAdvPayloadRequested = 68;
inline constexpr uint16_t kLXMsgIdIncomingCISRequest = 164;

// ---- Local attribute database ----
inline constexpr const char* kLXMsgArgAttributeID = "kLXMsgArgAttributeID";
inline constexpr const char* kLXMsgArgAttributeIDs = "kLXMsgArgAttributeIDs";
inline constexpr const char* kLXMsgArgAttributePermissions = "kLXMsgArgAttributePermissions";

// ---- Requests from centrals ----
inline constexpr const char* kLXMsgArgTransactionID = "kLXMsgArgTransactionID";
inline constexpr const char* kLXMsgArgOffset = "kLXMsgArgOffset";
inline constexpr const char* kLXMsgArgATTWrites = "kLXMsgArgATTWrites";
inline constexpr const char* kLXMsgArgIgnoreResponse = "kLXMsgArgIgnoreResponse";

// ---- Connection parameters, controller clock, channel sounding, LE audio ----
inline constexpr const char* kLXGetControllerBTClockSeconds = "kLXGetControllerBTClockSeconds";
inline constexpr const char* kLXGetControllerBTClockMicroSeconds = "kLXGetControllerBTClockMicroSeconds";
inline constexpr const char* kLXGetControllerBTClockEventType = "kLXGetControllerBTClockEventType";
inline constexpr const char* kLXGetControllerBTLocalClock = "kLXGetControllerBTLocalClock";
inline constexpr const char* kLXGetControllerBTRemoteClock = "kLXGetControllerBTRemoteClock";
inline constexpr const char* kLXLEAudioArgCigId = "kLXLEAudioArgCigId";
inline constexpr const char* kLXLEAudioArgCisId = "kLXLEAudioArgCisId";

// ---- Usage statistics (reply of 225) and IPC timestamp tracking ----
inline constexpr const char* kLXUsageStatsLePercent = "kLXUsageStatsLePercent";
inline constexpr const char* kLXUsageStatsClPercent = "kLXUsageStatsClPercent";
inline constexpr const char* kLXUsageStatsIsAudioStreaming = "kLXUsageStatsIsAudioStreaming";
inline constexpr const char* kLXUsageStatsTimeStampNsMonotonic = "kLXUsageStatsTimeStampNsMonotonic";
inline constexpr const char* kLXMsgArgTimeIpcTimestampsTracking = "kLXMsgArgTimeIpcTimestampsTracking";

// ---- Identities ----
inline constexpr const char* kLXSetIRKForAddressIRK = "kLXSetIRKForAddressIRK";  LX_SECRET_KEY(kLXSetIRKForAddressIRK);
inline constexpr const char* kLXMsgArgIdentityIRK = "kLXMsgArgIdentityIRK";  LX_SECRET_KEY(kLXMsgArgIdentityIRK);
inline constexpr const char* kLXMsgArgIdentityAddress = "kLXMsgArgIdentityAddress";

// ---- Advertising and local addresses ----
inline constexpr const char* kLXOptionUseCaseOptions = "kLXOptionUseCaseOptions";
inline constexpr const char* kLXMsgArgReason = "kLXMsgArgReason";
inline constexpr const char* kLXMsgArgAddressBytes = "kLXMsgArgAddressBytes";
