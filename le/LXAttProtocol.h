#pragma once
// Message ids and argument keys of the LE attribute service ("com.vantor.server.bluetooth.le.att.ipc")
// as the central role speaks it. The ids and keys every manager service shares live in
// core/LXManagerProtocol.h.
#include <cstdint>

#include "core/LXManagerProtocol.h"

// ---- Central role: requests ----
inline constexpr uint16_t kLXMsgIdPairingUnregister = 11;
inline constexpr uint16_t kLXMsgIdScanStart = 77;
inline constexpr uint16_t kLXMsgIdScanStop = 78;
inline constexpr uint16_t kLXMsgIdConnectPeripheral = 79;
inline constexpr uint16_t kLXMsgIdCancelPeripheralConnection = 80;
inline constexpr uint16_t kLXMsgIdStopTracking = 213;

// ---- Remote peripheral: requests ----
inline constexpr uint16_t kLXMsgIdDiscoverServices = 183;
inline constexpr uint16_t kLXMsgIdDiscoverIncludedServices = 194;
inline constexpr uint16_t kLXMsgIdDiscoverCharacteristics = 195;
inline constexpr uint16_t kLXMsgIdReadCharacteristicValue = 198;
inline constexpr uint16_t kLXMsgIdDiscoverDescriptors = 202;
inline constexpr uint16_t kLXMsgIdReadDescriptorValue = 208;

// ---- Central role: events from the daemon ----
inline constexpr uint16_t kLXMsgIdL2CAPChannelOpened = 27;
inline constexpr uint16_t kLXMsgIdL2CAPChannelClosed = 28;
inline constexpr uint16_t kLXMsgIdL2CAPChannelDataReceived = 32;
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
inline constexpr uint16_t kLXMsgIdControllerBTClockUpdate = 217;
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
inline constexpr const char* kLXMsgArgUUIDs = "kLXMsgArgUUIDs";
inline constexpr const char* kLXMsgArgHasCompletionBlock = "kLXMsgArgHasCompletionBlock";
inline constexpr const char* kLXMsgArgAdvertisementData = "kLXMsgArgAdvertisementData";
inline constexpr const char* kLXMsgArgRssi = "kLXMsgArgRssi";
inline constexpr const char* kLXMsgArgAdvertisingIsFromADVBuff = "kLXMsgArgAdvertisingIsFromADVBuff";
inline constexpr const char* kLXMsgArgAdvertisingMoreAvailable = "kLXMsgArgAdvertisingMoreAvailable";
// Key of the peripheral in an entry of a batch of buffered reports.
inline constexpr const char* kLXMsgArgAdvertisementPeripheral = "kLXMsgArgAdvertisementPeripheral";
inline constexpr const char* kLXScanOptionTotalRXTimeMS = "kLXScanOptionTotalRXTimeMS";

// ---- Peripheral information ----
inline constexpr const char* kLXMsgArgVisibleInSettings = "kLXMsgArgVisibleInSettings";
inline constexpr const char* kLXMsgArgTidingsAuthorization = "kLXMsgArgTidingsAuthorization";
inline constexpr const char* kLXMsgArgConnectionState = "kLXMsgArgConnectionState";
inline constexpr const char* kLXMsgArgWhbStableIdentifier = "kLXMsgArgWhbStableIdentifier";
inline constexpr const char* kLXMsgArgIsLinkEncrypted = "kLXMsgArgIsLinkEncrypted";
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
inline constexpr const char* kLXMsgArgUUID = "kLXMsgArgUUID";
inline constexpr const char* kLXMsgArgServiceStartHandle = "kLXMsgArgServiceStartHandle";
inline constexpr const char* kLXMsgArgServiceEndHandle = "kLXMsgArgServiceEndHandle";
inline constexpr const char* kLXMsgArgCharacteristicProperties = "kLXMsgArgCharacteristicProperties";
inline constexpr const char* kLXMsgArgCharacteristicHandle = "kLXMsgArgCharacteristicHandle";
inline constexpr const char* kLXMsgArgCharacteristicValueHandle = "kLXMsgArgCharacteristicValueHandle";
inline constexpr const char* kLXMsgArgDescriptorHandle = "kLXMsgArgDescriptorHandle";
inline constexpr const char* kLXMsgArgServices = "kLXMsgArgServices";
inline constexpr const char* kLXMsgArgIncludedServices = "kLXMsgArgIncludedServices";
inline constexpr const char* kLXMsgArgCharacteristics = "kLXMsgArgCharacteristics";
inline constexpr const char* kLXMsgArgDescriptors = "kLXMsgArgDescriptors";
inline constexpr const char* kLXMsgArgTimestamp = "kLXMsgArgTimestamp";

// ---- Time sync ----
inline constexpr const char* kLXMsgArgTimeOfDay = "kLXMsgArgTimeOfDay";
inline constexpr const char* kLXMsgArgLocalRefTime = "kLXMsgArgLocalRefTime";
inline constexpr const char* kLXMsgArgRemoteRefTime = "kLXMsgArgRemoteRefTime";
inline constexpr const char* kLXMsgArgTimeToSend = "kLXMsgArgTimeToSend";
inline constexpr const char* kLXMsgArgGMTDelta = "kLXMsgArgGMTDelta";

// ---- Identities ----
inline constexpr const char* kLXSetIRKForAddressIRK = "kLXSetIRKForAddressIRK";  LX_SECRET_KEY(kLXSetIRKForAddressIRK);
inline constexpr const char* kLXMsgArgIdentityIRK = "kLXMsgArgIdentityIRK";  LX_SECRET_KEY(kLXMsgArgIdentityIRK);
