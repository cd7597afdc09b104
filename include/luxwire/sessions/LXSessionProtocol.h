#pragma once
// The session-service protocol: the service name, the message-type key, the keys every
// session shares and the discovery's message types. A session message is an IPC dictionary
// whose "mTyp" entry holds a four-character type.
#include <string_view>

inline constexpr const char* kLXSessionServiceName = "com.vantor.bluetooth.ipc";

// Keys every session uses.
inline constexpr std::string_view kLXSessionKeyMessageType = "mTyp";
inline constexpr std::string_view kLXSessionKeyClientID = "cid";
inline constexpr std::string_view kLXSessionKeyInternalFlags = "intF";
inline constexpr std::string_view kLXSessionKeyPowerState = "pwrS";
inline constexpr std::string_view kLXSessionKeyDevices = "devA";

// Event common to the sessions: the power state changed.
inline constexpr std::string_view kLXSessionMsgPowerChanged = "PwrC";

// Discovery: activation, update, finish, duplicate-filter clear and the one-shot query.
inline constexpr std::string_view kLXDiscoveryMsgActivate = "DscA";
inline constexpr std::string_view kLXDiscoveryMsgUpdate = "DscU";
inline constexpr std::string_view kLXDiscoveryMsgFinish = "DscF";
inline constexpr std::string_view kLXDiscoveryMsgClearDuplicateFilter = "DsCD";
inline constexpr std::string_view kLXDiscoveryMsgGetDevices = "DsGD";
// Discovery events.
inline constexpr std::string_view kLXDiscoveryMsgDeviceFound = "DvFo";
inline constexpr std::string_view kLXDiscoveryMsgDeviceLost = "DvLo";
inline constexpr std::string_view kLXDiscoveryMsgDevicesBuffered = "DsBf";
inline constexpr std::string_view kLXDiscoveryMsgSystemOverrideChanged = "SyOC";
// Keys of the discovery's replies and events.
inline constexpr std::string_view kLXDiscoveryKeySummary = "dsSm";
inline constexpr std::string_view kLXDiscoveryKeyDiscoveryFlags = "dsFl";
inline constexpr std::string_view kLXDiscoveryKeyScanRateOverride = "scRO";
inline constexpr std::string_view kLXDiscoveryKeySystemOverrideFlags = "syOF";

// Connection: activation, disconnect, forwarding and the classic pairing action; its events.
inline constexpr std::string_view kLXConnectionMsgActivate = "CnxA";
inline constexpr std::string_view kLXConnectionMsgDisconnect = "CnxD";
inline constexpr std::string_view kLXConnectionMsgForward = "CnxF";
inline constexpr std::string_view kLXConnectionMsgPairingAction = "CnPC";
inline constexpr std::string_view kLXConnectionMsgPairingCompleted = "PrCm";
inline constexpr std::string_view kLXConnectionMsgPairingPrompt = "PrPm";

// Advertiser: activation and update; events.
inline constexpr std::string_view kLXAdvertiserMsgActivate = "AdvA";
inline constexpr std::string_view kLXAdvertiserMsgUpdate = "AdvU";
inline constexpr std::string_view kLXAdvertiserMsgAddressChanged = "AdAC";
// Keys of the advertiser's activation reply and address events.
inline constexpr std::string_view kLXAdvertiserKeyAddressConnectable = "aaCN";
inline constexpr std::string_view kLXAdvertiserKeyAddressNonConnectable = "aaNC";
inline constexpr std::string_view kLXAdvertiserKeyAddressNonConnectableSecondary = "aaNC2";
inline constexpr std::string_view kLXAdvertiserKeySoftwareUpdateLimit = "aSuda";

// Controller session.
inline constexpr std::string_view kLXControllerMsgActivate = "CtrA";
inline constexpr std::string_view kLXControllerMsgDiscoverableChanged = "DscC";
inline constexpr std::string_view kLXControllerMsgInquiryChanged = "InqC";
inline constexpr std::string_view kLXControllerMsgRelayMessage = "RlMR";
inline constexpr std::string_view kLXControllerMsgTipiChanged = "TpiC";
inline constexpr std::string_view kLXControllerKeyAssertionFlags = "asrF";
inline constexpr std::string_view kLXControllerKeyRemoteDevice = "rmtD";
inline constexpr std::string_view kLXControllerKeyDiscoverableState = "dsSt";
inline constexpr std::string_view kLXControllerKeyInquiryState = "inqS";
inline constexpr std::string_view kLXControllerKeyConduitDevice = "cduD";
inline constexpr std::string_view kLXControllerKeySourceDevice = "srcD";
inline constexpr std::string_view kLXControllerKeyRelayMessageType = "rlMT";
inline constexpr std::string_view kLXControllerKeyRelayMessageData = "rlMD";
inline constexpr std::string_view kLXControllerKeyDevice = "devi";
