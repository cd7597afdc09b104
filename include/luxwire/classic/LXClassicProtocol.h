#pragma once
// Message ids and argument keys of the classic service ("com.vantor.server.bluetooth.classic.ipc").
// The ids and keys every manager service shares (check-in to state query, pairing, the
// channel keys both roles use) live in core/LXManagerProtocol.h. The classic service gives
// 33, 34, 36 and 37 meanings of its own: these are not the base queries of the same numbers.
#include <cstdint>

#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/tolvane/SecretKeys.h>

// ---- Manager requests ----
inline constexpr uint16_t kLXMsgIdClassicSetPowerState = 33;
inline constexpr uint16_t kLXMsgIdClassicSetConnectable = 34;
inline constexpr uint16_t kLXMsgIdClassicSetDiscoverable = 35;
inline constexpr uint16_t kLXMsgIdClassicStartInquiry = 36;
inline constexpr uint16_t kLXMsgIdClassicAddService = 37;  // gated, or synchronous with record data
inline constexpr uint16_t kLXMsgIdClassicRemoveService = 38;
inline constexpr uint16_t kLXMsgIdClassicRemoveAllServices = 39;
inline constexpr uint16_t kLXMsgIdClassicInquiryListAdd = 40;
inline constexpr uint16_t kLXMsgIdClassicInquiryListRemove = 41;
inline constexpr uint16_t kLXMsgIdClassicInquiryListRemoveAll = 42;
inline constexpr uint16_t kLXMsgIdClassicRetrievePeers = 43;          // synchronous
inline constexpr uint16_t kLXMsgIdClassicRetrievePeerByAddress = 44;  // synchronous
inline constexpr uint16_t kLXMsgIdClassicConnectPeer = 45;
inline constexpr uint16_t kLXMsgIdClassicCancelPeerConnection = 46;
inline constexpr uint16_t kLXMsgIdClassicGetPeerState = 47;  // synchronous
inline constexpr uint16_t kLXMsgIdClassicSetTestMode = 49;
inline constexpr uint16_t kLXMsgIdClassicStopInquiry = 58;
inline constexpr uint16_t kLXMsgIdClassicGetLocalSDPDatabase = 65;  // synchronous
inline constexpr uint16_t kLXMsgIdClassicSecureBluetooth = 66;
inline constexpr uint16_t kLXMsgIdClassicAlertUserNotificationIsReady = 67;

// ---- Peer requests ----
// L2CAP channels: 29 opens and 30 closes (kLXMsgIdL2CAPOpen / kLXMsgIdL2CAPClose of the core).
inline constexpr uint16_t kLXMsgIdClassicPeerSetting = 48;
inline constexpr uint16_t kLXMsgIdClassicOpenRFCOMMChannel = 59;
inline constexpr uint16_t kLXMsgIdClassicCloseRFCOMMChannel = 60;
inline constexpr uint16_t kLXMsgIdClassicConfigureRFCOMMChannel = 61;
inline constexpr uint16_t kLXMsgIdClassicGetConnectedServices = 64;  // synchronous

// ---- Events from the daemon ----
// 27 and 28 are kLXMsgIdL2CAPChannelOpened / kLXMsgIdL2CAPChannelClosed of the core.
inline constexpr uint16_t kLXMsgIdClassicInquiryResult = 50;
inline constexpr uint16_t kLXMsgIdClassicPeerUpdated = 51;
inline constexpr uint16_t kLXMsgIdClassicServiceAdded = 52;
inline constexpr uint16_t kLXMsgIdClassicSDPRecordAdded = 53;
inline constexpr uint16_t kLXMsgIdClassicInquiryServiceAdded = 54;
inline constexpr uint16_t kLXMsgIdClassicConnectionCompleted = 55;
inline constexpr uint16_t kLXMsgIdClassicDisconnectionCompleted = 56;
inline constexpr uint16_t kLXMsgIdClassicConnectionStateUpdated = 57;
inline constexpr uint16_t kLXMsgIdClassicRFCOMMChannelOpened = 62;
inline constexpr uint16_t kLXMsgIdClassicRFCOMMChannelClosed = 63;

// ---- Local controller ----
inline constexpr const char* kLXMsgArgBTPowerState = "kLXMsgArgBTPowerState";
inline constexpr const char* kLXMsgArgConnectableState = "kLXMsgArgConnectableState";
inline constexpr const char* kLXMsgArgDiscoverableState = "kLXMsgArgDiscoverableState";
inline constexpr const char* kLXMsgArgInquiryState = "kLXMsgArgInquiryState";

// ---- Inquiry ----
inline constexpr const char* kLXMsgArgInquiryLength = "kLXMsgArgInquiryLength";
inline constexpr const char* kLXMsgArgInquiryInfinite = "kLXMsgArgInquiryInfinite";
inline constexpr const char* kLXMsgArgInquiryReportDuplicates = "kLXMsgArgInquiryReportDuplicates";
inline constexpr const char* kLXMsgArgServiceUUIDs = "kLXMsgArgServiceUUIDs";

// ---- SDP records and inquiry list ----
inline constexpr const char* kLXMsgArgServiceUUID = "kLXMsgArgServiceUUID";
inline constexpr const char* kLXMsgArgSDPRecordData = "kLXMsgArgSDPRecordData";
inline constexpr const char* kLXMsgArgServiceHandle = "kLXMsgArgServiceHandle";
inline constexpr const char* kLXMsgArgSecureBluetoothMode = "kLXMsgArgSecureBluetoothMode";
// Authentication material: the link's logs print it masked.
inline constexpr const char* kLXMsgArgSecureBluetoothData = "kLXMsgArgSecureBluetoothData";  LX_SECRET_KEY(kLXMsgArgSecureBluetoothData);

// ---- Connections ----
inline constexpr const char* kLXMsgArgInternalState = "kLXMsgArgInternalState";
inline constexpr const char* kLXMsgArgConnectionHandle = "kLXMsgArgConnectionHandle";
inline constexpr const char* kLXMsgArgConnectedServices = "kLXMsgArgConnectedServices";
// The cancel option (the central manager's LXCancelPeripheralConnectionOptionForce has the same value).
inline constexpr const char* kLXCancelConnectOptionForce = "kLXCancelConnectOptionForce";

// ---- Peer fields ----
inline constexpr const char* kLXMsgArgDeviceType = "kLXMsgArgDeviceType";
inline constexpr const char* kLXMsgArgPID = "kLXMsgArgPID";
inline constexpr const char* kLXMsgArgVID = "kLXMsgArgVID";
inline constexpr const char* kLXMsgArgVIDSource = "kLXMsgArgVIDSource";
// kLXMsgArgVersion (the product version) is the check-in's key of core/LXManagerProtocol.h.
inline constexpr const char* kLXMsgArgIsDevFused = "kLXMsgArgIsDevFused";
inline constexpr const char* kLXMsgArgColorID = "kLXMsgArgColorID";
inline constexpr const char* kLXMsgArgModelIdentifier = "kLXMsgArgModelIdentifier";
inline constexpr const char* kLXMsgArgIsConnectedOverUSB = "kLXMsgArgIsConnectedOverUSB";
inline constexpr const char* kLXMsgArgBatteryPercent = "kLXMsgArgBatteryPercent";
inline constexpr const char* kLXMsgArgBatteryPercentLeft = "kLXMsgArgBatteryPercentLeft";
inline constexpr const char* kLXMsgArgBatteryPercentRight = "kLXMsgArgBatteryPercentRight";
inline constexpr const char* kLXMsgArgBatteryPercentCase = "kLXMsgArgBatteryPercentCase";
inline constexpr const char* kLXMsgArgBatteryPercentCombined = "kLXMsgArgBatteryPercentCombined";
inline constexpr const char* kLXMsgArgRemotePANStatus = "kLXMsgArgRemotePANStatus";
inline constexpr const char* kLXMsgArgFileBrowsingStatus = "kLXMsgArgFileBrowsingStatus";
inline constexpr const char* kLXMsgArgObjectPushStatus = "kLXMsgArgObjectPushStatus";
inline constexpr const char* kLXMsgArgDoubleTapCapability = "kLXMsgArgDoubleTapCapability";
inline constexpr const char* kLXMsgArgPrimaryInEarStatus = "kLXMsgArgPrimaryInEarStatus";
inline constexpr const char* kLXMsgArgSecondaryInEarStatus = "kLXMsgArgSecondaryInEarStatus";
inline constexpr const char* kLXMsgArgKAPSELCapabilityBits = "kLXMsgArgKAPSELCapabilityBits";
inline constexpr const char* kLXMsgArgVantorFeatureBitMask = "kLXMsgArgVantorFeatureBitMask";
inline constexpr const char* kLXMsgArgExtendedVantorFeatureBitMask = "kLXMsgArgExtendedVantorFeatureBitMask";
inline constexpr const char* kLXMsgArgTrustedUID = "kLXMsgArgTrustedUID";
inline constexpr const char* kLXMsgArgSerialNumber = "kLXMsgArgSerialNumber";
inline constexpr const char* kLXMsgArgModesSupported = "kLXMsgArgModesSupported";
inline constexpr const char* kLXMsgArgRFCOMMChannelID = "kLXMsgArgRFCOMMChannelID";

// ---- Accessory settings (message 48 and peer updates) ----
inline constexpr const char* kLXMsgArgListeningMode = "kLXMsgArgListeningMode";
inline constexpr const char* kLXMsgArgListeningConfigs = "kLXMsgArgListeningConfigs";
inline constexpr const char* kLXMsgArgLRDetectionModeEnabled = "kLXMsgArgLRDetectionModeEnabled";
inline constexpr const char* kLXMsgArgEQModeEnabled = "kLXMsgArgEQModeEnabled";
inline constexpr const char* kLXMsgArgEQTreble = "kLXMsgArgEQTreble";
inline constexpr const char* kLXMsgArgEQMid = "kLXMsgArgEQMid";
inline constexpr const char* kLXMsgArgEQBass = "kLXMsgArgEQBass";
inline constexpr const char* kLXMsgArgAutoAnswerCalls = "kLXMsgArgAutoAnswerCalls";
inline constexpr const char* kLXMsgArgCrownRotationDirection = "kLXMsgArgCrownRotationDirection";
inline constexpr const char* kLXMsgArgSingleClickMode = "kLXMsgArgSingleClickMode";
inline constexpr const char* kLXMsgArgDoubleClickMode = "kLXMsgArgDoubleClickMode";
inline constexpr const char* kLXMsgArgClickHoldMode = "kLXMsgArgClickHoldMode";
inline constexpr const char* kLXMsgArgDoubleClickInterval = "kLXMsgArgDoubleClickInterval";
inline constexpr const char* kLXMsgArgClickHoldInterval = "kLXMsgArgClickHoldInterval";
inline constexpr const char* kLXMsgArgOneBudANCMode = "kLXMsgArgOneBudANCMode";
inline constexpr const char* kLXMsgArgSwitchControlMode = "kLXMsgArgSwitchControlMode";
inline constexpr const char* kLXMsgArgDoubleTapAction = "kLXMsgArgDoubleTapAction";
inline constexpr const char* kLXMsgArgDoubleTapActionEx = "kLXMsgArgDoubleTapActionEx";
inline constexpr const char* kLXMsgArgMicMode = "kLXMsgArgMicMode";
inline constexpr const char* kLXMsgArgInEarDetectionEnabled = "kLXMsgArgInEarDetectionEnabled";
inline constexpr const char* kLXMsgArgSmartRoutingSupported = "kLXMsgArgSmartRoutingSupported";
inline constexpr const char* kLXMsgArgSmartRoutingEnabled = "kLXMsgArgSmartRoutingEnabled";
inline constexpr const char* kLXMsgArgRemoteTimeSyncEnabled = "kLXMsgArgRemoteTimeSyncEnabled";

// ---- RFCOMM channels ----
inline constexpr const char* kLXMsgArgRFCOMMBaudRate = "kLXMsgArgRFCOMMBaudRate";
inline constexpr const char* kLXMsgArgRFCOMMDataBit = "kLXMsgArgRFCOMMDataBit";
inline constexpr const char* kLXMsgArgRFCOMMParityBit = "kLXMsgArgRFCOMMParityBit";
inline constexpr const char* kLXMsgArgRFCOMMStopBit = "kLXMsgArgRFCOMMStopBit";
