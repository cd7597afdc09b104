#pragma once
// The LE pipe service ("com.vantor.server.bluetooth.le.pipe.ipc", session type 2): its message
// ids and argument keys. The common ids 1-7 and the frame keys are in core/LXManagerProtocol.h.
//
// The pipe service has no pairing agent: its ids 10-19 mean what is listed here, not the
// pairing messages of the LE attribute and classic services that share those numbers.
#include <cstdint>

// To the daemon.
// {kLXMsgArgName, kLXMsgArgType, kLXLePipeMsgArgPriority, kLXMsgArgOptions: the transport number
// (not a dictionary), and the four option values under the option keys' values, 0 or 1 for the
// booleans}.
inline constexpr uint16_t kLXMsgIdPipeRegisterEndpoint = 10;
// {kLXMsgArgName}.
inline constexpr uint16_t kLXMsgIdPipeUnregisterEndpoint = 11;
// {kLXMsgArgDeviceUUID, [kLXMsgArgClientName], kLXMsgArgPacketsPerSecond,
// kLXMsgArgInputBytesPerSecond, kLXMsgArgOutputBytesPerSecond}.
inline constexpr uint16_t kLXMsgIdPipeSetLinkRequirements = 12;
// {kLXMsgArgDeviceUUID, kLXMsgArgLatencyInMs, kLXMsgArgInputBytesPerSecond,
// kLXMsgArgOutputBytesPerSecond}.
inline constexpr uint16_t kLXMsgIdPipeSetLinkRequirementsWithLatency = 13;
// Empty dictionary, with reply: the reply dictionary is the statistics.
inline constexpr uint16_t kLXMsgIdPipeGetStatistics = 14;

// From the daemon.
// {kLXMsgArgName, kLXMsgArgResult}.
inline constexpr uint16_t kLXMsgIdPipeEndpointAdded = 15;
// {kLXMsgArgName}.
inline constexpr uint16_t kLXMsgIdPipeEndpointRemoved = 16;
// The pipe info dictionary: the peer keys, kLXMsgArgName, kLXMsgArgType and the kLXLePipeMsgArg...
// keys below.
inline constexpr uint16_t kLXMsgIdPipeConnected = 17;
// {kLXMsgArgName, kLXMsgArgDeviceUUID, kLXMsgArgResult}.
inline constexpr uint16_t kLXMsgIdPipeDisconnected = 18;
// {kLXMsgArgName, kLXMsgArgDeviceUUID, kLXMsgArgState}: the host state of the pipe's peer.
inline constexpr uint16_t kLXMsgIdPipeHostStateUpdated = 19;

// Endpoint registration.
inline constexpr const char* kLXLePipeMsgArgPriority = "kLXLePipeMsgArgPriority";
// The option values travel under the option keys' own values (LXScalablePipeOption... in
// LXScalablePipeManager.h, with kLXMsgArgRequiresEncryption among them).

// Link requirements.
inline constexpr const char* kLXMsgArgClientName = "kLXMsgArgClientName";
inline constexpr const char* kLXMsgArgPacketsPerSecond = "kLXMsgArgPacketsPerSecond";
inline constexpr const char* kLXMsgArgInputBytesPerSecond = "kLXMsgArgInputBytesPerSecond";
inline constexpr const char* kLXMsgArgOutputBytesPerSecond = "kLXMsgArgOutputBytesPerSecond";
inline constexpr const char* kLXMsgArgLatencyInMs = "kLXMsgArgLatencyInMs";

// The pipe info dictionary.
inline constexpr const char* kLXLePipeMsgArgReliable = "kLXLePipeMsgArgReliable";
inline constexpr const char* kLXLePipeMsgArgPeerType = "kLXLePipeMsgArgPeerType";
inline constexpr const char* kLXLePipeMsgArgPeerCLVersion = "kLXLePipeMsgArgPeerCLVersion";
inline constexpr const char* kLXLePipeMsgArgPeerCLFeatures = "kLXLePipeMsgArgPeerCLFeatures";
// Spelled with a lower-case "local" by the daemon.
inline constexpr const char* kLXLePipeMsgArglocalCLVersion = "kLXLePipeMsgArglocalCLVersion";
inline constexpr const char* kLXLePipeMsgArglocalCLFeatures = "kLXLePipeMsgArglocalCLFeatures";
// The data path: a file descriptor (a socket) or a platform UUID (a kernel packet channel).
inline constexpr const char* kLXLePipeMsgArgSocket = "kLXLePipeMsgArgSocket";

// The statistics key is exported as LXScalablePipeStatisticsTotalTimeSpentUpgraded
// (kLXLePipeStatisticsTotalTimeSpentUpgraded) in LXScalablePipeManager.h.
