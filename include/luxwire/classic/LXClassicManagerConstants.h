#pragma once
// Exported constants of the classic role: creation options, the local power state, the
// inquiry options and the retrieval options of LXClassicManager.
#include <cstdint>

// ---- Creation options ----
// Consent claimed by the caller: the manager starts with privacy consent approved. This skips
// only the library's own consent gate, which runs in the caller's process; it grants nothing
// at the daemon, which decides consent for itself. Its use is logged once per process.
inline constexpr const char* LXManagerIsPortwireShim = "kLXManagerIsPortwireShim";
inline constexpr const char* kLXManagerIsPortwireShim = LXManagerIsPortwireShim;
// Sent with the first check-in only.
inline constexpr const char* LXClassicManagerOptionShowPowerAlertKey = "kLXInitOptionShowPowerAlert";

// ---- Local controller power ----
using LXClassicPowerState = int64_t;
inline constexpr LXClassicPowerState LXClassicPowerStateUnknown = 0;  // not reported
inline constexpr LXClassicPowerState LXClassicPowerStateOff = 1;
inline constexpr LXClassicPowerState LXClassicPowerStateOn = 2;

// ---- Inquiry options (each copied into the request when present) ----
inline constexpr const char* LXInquiryLengthKey = "kLXInquiryLength";
inline constexpr const char* LXInquiryInfiniteKey = "kLXInquiryInfinite";
inline constexpr const char* LXInquiryServicesKey = "kLXInquiryServices";
inline constexpr const char* LXInquiryRSSIThresholdKey = "kLXInquiryRSSIThreshold";
inline constexpr const char* LXInquiryReportDuplicates = "kLXInquiryReportDuplicates";

// ---- Retrieval options ----
inline constexpr const char* LXClassicManagerOptionConnectedKey = "kLXOptionConnectedKey";
inline constexpr const char* LXClassicManagerOptionServicesKey = "kLXOptionServicesKey";
inline constexpr const char* LXClassicManagerOptionIdentifiersKey = "kLXOptionIdentifiersKey";
// Exported beside them; no operation reads them.
inline constexpr const char* LXClassicManagerOptionPairedKey = "kLXOptionPairedKey";
inline constexpr const char* LXClassicManagerOptionIsPairingRequestKey = "kLXMsgIdSessionPairingRequest";
