#pragma once
// What every manager service shares: the common message ids (check-in to state query, the
// debug wrapper), the base queries, the per-peer messages, the pairing messages of the LE and
// classic services, and the argument keys they use. Ids and keys of a single service live in
// that role's own protocol header; the frame itself is core/LXManagerFrame.h.
#include <cstdint>
#include <optional>
#include <string_view>

#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/platform/log/LogHandles.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/tolvane/SecretKeys.h>

// The value under `key` of an argument dictionary; nil when absent.
inline const platform::Value& LXArg(const platform::Value::Dictionary& args, std::string_view key) {
  static const platform::Value nil;
  auto it = args.find(key);
  return it == args.end() ? nil : it->second;
}

// The bits of a daemon integer, signed or unsigned, if the value is one; a caller keeps the low
// bits its field has.
inline std::optional<uint64_t> LXIntegerBitsIfAny(const platform::Value& value) {
  if (auto u = value.asUInt64()) return *u;
  if (auto i = value.asInt64()) return static_cast<uint64_t>(*i);
  return std::nullopt;
}
// The same, 0 for a value that is no integer.
inline uint64_t LXIntegerBits(const platform::Value& value) { return LXIntegerBitsIfAny(value).value_or(0); }

// Common ids of every manager service.
inline constexpr uint16_t kLXMsgIdCheckIn = 1;           // to the daemon
inline constexpr uint16_t kLXMsgIdCheckOut = 2;          // to the daemon, no arguments
inline constexpr uint16_t kLXMsgIdConsentRequired = 3;   // from the daemon
inline constexpr uint16_t kLXMsgIdConsentDone = 4;       // to the daemon, empty arguments
inline constexpr uint16_t kLXMsgIdFinalized = 5;         // from the daemon
inline constexpr uint16_t kLXMsgIdStateUpdated = 6;      // from the daemon
inline constexpr uint16_t kLXMsgIdLocalStateQuery = 7;   // to the daemon, synchronous
inline constexpr uint16_t kLXMsgIdDebug = 215;           // to the daemon, wraps another message

// L2CAP channels: the LE and classic services carry the same ids.
inline constexpr uint16_t kLXMsgIdL2CAPChannelOpened = 27;  // from the daemon
inline constexpr uint16_t kLXMsgIdL2CAPChannelClosed = 28;  // from the daemon
inline constexpr uint16_t kLXMsgIdL2CAPOpen = 29;           // to the daemon
inline constexpr uint16_t kLXMsgIdL2CAPClose = 30;          // to the daemon
inline constexpr uint16_t kLXMsgIdL2CAPSendData = 31;       // to the daemon, with reply
inline constexpr uint16_t kLXMsgIdL2CAPDataReceived = 32;   // from the daemon

// Base queries and commands of every manager.
inline constexpr uint16_t kLXMsgIdErrorReport = 33;
inline constexpr uint16_t kLXMsgIdSupportedResources = 34;
inline constexpr uint16_t kLXMsgIdBluetoothStatus = 36;
inline constexpr uint16_t kLXMsgIdBundleSessionCount = 37;

// Per-peer messages; each names its peer by kLXMsgArgDeviceUUID.
inline constexpr uint16_t kLXMsgIdPeerMTUChanged = 171;
inline constexpr uint16_t kLXMsgIdPeerHostStateUpdated = 172;
inline constexpr uint16_t kLXMsgIdPeerLinkEncryptionChanged = 173;
inline constexpr uint16_t kLXMsgIdPeerTag = 175;
inline constexpr uint16_t kLXMsgIdPeerUntag = 176;
inline constexpr uint16_t kLXMsgIdPeerHasTag = 177;
inline constexpr uint16_t kLXMsgIdPeerGetTags = 178;
inline constexpr uint16_t kLXMsgIdPeerSetCustomProperty = 179;
inline constexpr uint16_t kLXMsgIdPeerGetCustomProperty = 180;
inline constexpr uint16_t kLXMsgIdPeerCustomPropertyNames = 181;

// Pairing messages of the LE attribute and classic services.
inline constexpr uint16_t kLXMsgIdPairingRegister = 10;
inline constexpr uint16_t kLXMsgIdPairingUnregister = 11;
inline constexpr uint16_t kLXMsgIdPairedPeers = 12;
inline constexpr uint16_t kLXMsgIdPairPeer = 13;
inline constexpr uint16_t kLXMsgIdPairingResponse = 14;
inline constexpr uint16_t kLXMsgIdUnpairPeer = 15;
inline constexpr uint16_t kLXMsgIdOOBMode = 16;
inline constexpr uint16_t kLXMsgIdOOBData = 17;
inline constexpr uint16_t kLXMsgIdPairingRequested = 18;
inline constexpr uint16_t kLXMsgIdPairingCompleted = 19;
inline constexpr uint16_t kLXMsgIdUnpaired = 20;
inline constexpr uint16_t kLXMsgIdSetTemporaryLTK = 21;
inline constexpr uint16_t kLXMsgIdRemoveTemporaryLTK = 22;
// Synchronous; the reply holds the device's pairing keys, so the link logs it only masked.
inline constexpr uint16_t kLXMsgIdRetrievePairingInfo = 118;

// Check-in.
inline constexpr const char* kLXMsgArgOptions = "kLXMsgArgOptions";
inline constexpr const char* kLXMsgArgName = "kLXMsgArgName";
inline constexpr const char* kLXMsgArgType = "kLXMsgArgType";
inline constexpr const char* kLXMsgArgVersion = "kLXMsgArgVersion";
// The protocol version every check-in carries.
inline constexpr uint32_t kLXCheckInVersion = 20161219;

// Consent and state.
inline constexpr const char* kLXMsgArgRequiresPRV = "kLXMsgArgRequiresPRV";
inline constexpr const char* kLXMsgArgState = "kLXMsgArgState";
inline constexpr const char* kLXMsgArgAddressString = "kLXMsgArgAddressString";

// Results and devices.
inline constexpr const char* kLXMsgArgResult = "kLXMsgArgResult";
// Extra values of results 168 (already paired) and 336 (connection limit of a use case).
inline constexpr const char* kLXMsgArgDeviceOriginalUUID = "kLXMsgArgDeviceOriginalUUID";
inline constexpr const char* kLXMsgArgNumberOfConnectedDevicesForUseCase = "kLXMsgArgNumberOfConnectedDevicesForUseCase";
inline constexpr const char* kLXMsgArgUseCase = "kLXMsgArgUseCase";
inline constexpr const char* kLXMsgArgDeviceUUID = "kLXMsgArgDeviceUUID";
inline constexpr const char* kLXMsgArgDevices = "kLXMsgArgDevices";
inline constexpr const char* kLXMsgArgData = "kLXMsgArgData";
inline constexpr const char* kLXMsgArgValue = "kLXMsgArgValue";

// L2CAP channels (the information dictionary of message 27, and the data messages).
inline constexpr const char* kLXMsgArgPSM = "kLXMsgArgPSM";
inline constexpr const char* kLXMsgArgCID = "kLXMsgArgCID";
inline constexpr const char* kLXMsgArgOutMTU = "kLXMsgArgOutMTU";
inline constexpr const char* kLXMsgArgIsIncoming = "kLXMsgArgIsIncoming";
inline constexpr const char* kLXMsgArgMaxQueuedPacketLength = "kLXMsgArgMaxQueuedPacketLength";
// The channel's socket: a descriptor object from the daemon, or -1 for packet mode.
inline constexpr const char* kLXMsgArgSocket = "kLXMsgArgSocket";
// The MTU of an RFCOMM opening.
inline constexpr const char* kLXMsgArgMTU = "kLXMsgArgMTU";
inline constexpr const char* kLXMsgArgDataLength = "kLXMsgArgDataLength";

// Base queries.
inline constexpr const char* kLXMsgArgReasonEnum = "kLXMsgArgReasonEnum";
inline constexpr const char* kLXMsgArgResourceKey = "kLXMsgArgResourceKey";
inline constexpr const char* kLXMsgArgResourceSubKey = "kLXMsgArgResourceSubKey";
inline constexpr const char* kLXMsgArgResourceTotalCount = "kLXMsgArgResourceTotalCount";
inline constexpr const char* kLXMsgArgResourceRemainingCount = "kLXMsgArgResourceRemainingCount";
inline constexpr const char* kLXMsgArgApplicationID = "kLXMsgArgApplicationID";
inline constexpr const char* kLXMsgArgCount = "kLXMsgArgCount";

// Relay connections.
inline constexpr const char* kLXMsgArgWhbRemoteDeviceUUID = "kLXMsgArgWhbRemoteDeviceUUID";
inline constexpr const char* kLXMsgArgWhbRemoteControllerId = "kLXMsgArgWhbRemoteControllerId";

// Peer information and peer messages.
inline constexpr const char* kLXMsgArgATTMTU = "kLXMsgArgATTMTU";
inline constexpr const char* kLXMsgArgPairingState = "kLXMsgArgPairingState";
inline constexpr const char* kLXMsgArgConnectionTransport = "kLXMsgArgConnectionTransport";
inline constexpr const char* kLXMsgArgCustomPropertyValue = "kLXMsgArgCustomPropertyValue";
inline constexpr const char* kLXMsgArgCustomPropertyNames = "kLXMsgArgCustomPropertyNames";

// Keys the LE and classic services both use: device lists and filters, signal strength,
// connection state and link, attribute and service UUIDs.
inline constexpr const char* kLXMsgArgUUID = "kLXMsgArgUUID";
inline constexpr const char* kLXMsgArgUUIDs = "kLXMsgArgUUIDs";
inline constexpr const char* kLXMsgArgServices = "kLXMsgArgServices";
inline constexpr const char* kLXMsgArgRssi = "kLXMsgArgRssi";
inline constexpr const char* kLXMsgArgConnectionState = "kLXMsgArgConnectionState";
inline constexpr const char* kLXMsgArgIsLinkEncrypted = "kLXMsgArgIsLinkEncrypted";

// Pairing.
inline constexpr const char* kLXMsgArgProgrammaticPairing = "kLXMsgArgProgrammaticPairing";
inline constexpr const char* kLXMsgArgPairingType = "kLXMsgArgPairingType";
inline constexpr const char* kLXMsgArgPairingPasskey = "kLXMsgArgPairingPasskey";  LX_SECRET_KEY(kLXMsgArgPairingPasskey);
inline constexpr const char* kLXMsgArgPairingData = "kLXMsgArgPairingData";  LX_SECRET_KEY(kLXMsgArgPairingData);
inline constexpr const char* kLXMsgArgPairingAccept = "kLXMsgArgPairingAccept";
inline constexpr const char* kLXMsgArgUseOOBPairing = "kLXMsgArgUseOOBPairing";
inline constexpr const char* kLXGlobalTemporaryLTK = "kLXGlobalTemporaryLTK";  LX_SECRET_KEY(kLXGlobalTemporaryLTK);
// The use case beside a temporary key (21); also an LE option key.
inline constexpr const char* kLXOptionUseCase = "kLXOptionUseCase";

// Advertising addresses reported by the LE services.
inline constexpr const char* kLXConnectableAdvertisingAddress = "kLXConnectableAdvertisingAddress";
inline constexpr const char* kLXConnectableAdvertisingAddressType = "kLXConnectableAdvertisingAddressType";
inline constexpr const char* kLXNonConnectableAdvertisingAddress = "kLXNonConnectableAdvertisingAddress";
inline constexpr const char* kLXNonConnectableAdvertisingAddressType = "kLXNonConnectableAdvertisingAddressType";
inline constexpr const char* kLXNonConnectableSecondaryAdvertisingAddress =
    "kLXNonConnectableSecondaryAdvertisingAddress";
inline constexpr const char* kLXNonConnectableSecondaryAdvertisingAddressType =
    "kLXNonConnectableSecondaryAdvertisingAddressType";

// Creation options the manager core itself reads or adds.
// Dropped from the link's kept options after the first check-in.
inline constexpr const char* kLXInitOptionShowPowerAlert = "kLXInitOptionShowPowerAlert";
inline constexpr const char* LXManagerPrivacySupported = "kLXManagerPrivacySupported";
inline constexpr const char* kLXManagerPrivacySupported = LXManagerPrivacySupported;
inline constexpr const char* LXManagerNeedsRestrictedStateOperation = "kLXManagerNeedsRestrictedStateOperation";
inline constexpr const char* kLXManagerNeedsRestrictedStateOperation = LXManagerNeedsRestrictedStateOperation;
